#!/usr/bin/env bash
# The install script's wait for apt's locks, against lock files of the test's own: free locks pass
# at once; a held lock is waited for until its holder lets go; one still held when the time is up
# fails, naming its holder and not the processes that wait for it. Each kind of lock is tried: the
# fcntl lock that apt and dpkg take, and flock's.
set -euo pipefail
. "$(dirname "$0")/../../scripts/apt_locks.sh"

tmp=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$tmp"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
# Hang guard: waits until the command succeeds, for at most a minute.
eventually() {
  for _ in $(seq 600); do
    "$@" && return 0
    sleep 0.1
  done
  fail "never: $*"
}
holds() { apt_lock_holders "$1" | grep -q "by process $2 "; }

lock=$tmp/lock-frontend
: >"$lock"

out=$(wait_for_apt_locks 0 "$lock" "$tmp/missing" 2>&1) || fail "free locks refused: $out"
[ -z "$out" ] || fail "free locks said: $out"

# Takes the lock on FILE with python's fcntl.lockf (the fcntl lock apt and dpkg take) or
# fcntl.flock, waiting for it if need be, and keeps it until killed.
lock_and_keep() {
  exec python3 -c 'import fcntl, sys, time
f = open(sys.argv[1], "w")
getattr(fcntl, sys.argv[2])(f, fcntl.LOCK_EX)
time.sleep(600)' "$1" "$2"
}

for kind in lockf flock; do
  echo "lock kind: $kind"
  lock_and_keep "$lock" "$kind" &
  holder=$!
  pids+=("$holder")
  eventually holds "$lock" "$holder"
  lock_and_keep "$lock" "$kind" &  # waits behind the holder: not named
  waiter=$!
  pids+=("$waiter")
  eventually grep -q -- "-> .* $waiter " /proc/locks

  if out=$(wait_for_apt_locks 1 "$lock" 2>&1); then fail "a held lock passed: $out"; fi
  grep -q "after 1 s the package manager's lock is still held" <<<"$out" || fail "no time-out said: $out"
  grep -q "$lock by process $holder (.*python3 -c .*$kind)" <<<"$out" || fail "holder $holder not named: $out"
  [ "$(grep -c 'by process' <<<"$out")" -eq 2 ] || fail "more than the holder named: $out"

  kill "$waiter"
  wait_for_apt_locks 300 "$lock" 2>"$tmp/waited" &
  wait_pid=$!
  eventually grep -q "waiting up to 300 s" "$tmp/waited"
  kill "$holder"
  wait "$wait_pid" || fail "the wait did not end when the holder let go: $(cat "$tmp/waited")"
done
echo "ok"
