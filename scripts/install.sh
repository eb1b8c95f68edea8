#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine for building and testing Zephrin. Idempotent: does nothing when
# everything is already in place. Uses sudo only when not run as root. Apt packages named as
# arguments are installed too (scripts/build_clang.sh asks for clang-16 that way).
set -euo pipefail
cd "$(dirname "$0")/.."

APT_PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config git lld
  libboost1.81-dev libboost-url1.81-dev nlohmann-json3-dev libtomlplusplus-dev libcli11-dev
  libfmt-dev libre2-dev libssl-dev libcurl4-openssl-dev zlib1g-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libicu-dev nodejs npm clangd python3-jsonschema clang-format-16
  librust-serde-dev librust-serde-json-dev librust-tokio-dev librust-tokio-macros-dev
  "$@"
)

as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }

# Another package manager may hold apt's locks (a fresh machine updating itself): wait this long.
. scripts/apt_locks.sh
apt_lock_wait=600

# apt-get, which waits for dpkg's lock itself too (it may be taken again between our wait and its
# start); a failure says who holds a lock, if anyone does.
apt_get() {
  as_root env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout="$apt_lock_wait" "$@" && return 0
  local status=$? holders
  holders=$(apt_lock_holders "${APT_LOCKS[@]}")
  if [ -n "$holders" ]; then
    echo "install: apt-get $1 failed while the package manager's lock is held:" >&2
    echo "$holders" | sed 's/^/install:   /' >&2
  fi
  exit "$status"
}

missing=()
for p in "${APT_PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# npm may come with the machine's own Node.js rather than Debian's package.
if command -v npm >/dev/null 2>&1; then
  missing=("${missing[@]/npm}"); missing=("${missing[@]/nodejs}")
  read -r -a missing <<<"${missing[*]}"
fi
if [ ${#missing[@]} -gt 0 ]; then
  echo "install: apt packages: ${missing[*]}"
  wait_for_apt_locks "$apt_lock_wait" "${APT_LOCKS[@]}" || exit 1
  apt_get update -qq
  apt_get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The Rust toolchain of the machine (cargo, rustc, rustfmt, clippy) is used as it is.
export PATH="$HOME/.cargo/bin:$PATH"
for tool in cargo rustc rustfmt cargo-clippy; do
  command -v "$tool" >/dev/null 2>&1 || { echo "install: $tool not found on PATH" >&2; exit 1; }
done

# npm packages: parser sources and protocol clients, as package-lock.json pins them.
if ! npm ls --depth=0 >/dev/null 2>&1; then
  echo "install: npm ci"
  npm ci --ignore-scripts --no-audit --no-fund
fi
