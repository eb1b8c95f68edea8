# Waiting for apt's and dpkg's locks, sourced by install.sh. A fresh machine often updates itself at
# its first boot; apt-get then fails at once ("Could not get lock") unless we wait for the other
# package manager to finish. The holders are read from /proc/locks, which shows both the fcntl locks
# apt and dpkg take and flock locks, for every process, without root and without fuser or lsof.

APT_LOCKS=(/var/lib/dpkg/lock-frontend /var/lib/dpkg/lock /var/lib/apt/lists/lock /var/cache/apt/archives/lock)

# Prints "LOCK by process PID (COMMAND LINE)" for each process that holds one of the given lock
# files now; prints nothing when none does (or a file is missing).
apt_lock_holders() {
  [ -r /proc/locks ] || return 0
  local lock key pid command
  for lock in "$@"; do
    [ -e "$lock" ] || continue
    # /proc/locks names a file by its device (major:minor in hex) and inode.
    key=$(stat -L -c '%Hd %Ld %i' "$lock" | { read -r major minor inode; printf '%02x:%02x:%s' "$major" "$minor" "$inode"; })
    # Fields: id, kind, mode, access, pid, file; a waiter's line has "->" after the id.
    for pid in $(awk -v key="$key" '$2 != "->" && $6 == key { print $5 }' /proc/locks | sort -un); do
      command=""
      # On one line, and not past 200 characters.
      [ -r "/proc/$pid/cmdline" ] && command=$(tr '\0\n' '  ' <"/proc/$pid/cmdline" | cut -c1-200 | sed 's/ *$//')
      echo "$lock by process $pid${command:+ ($command)}"
    done
  done
}

# Waits up to SECONDS for the given lock files to be free. Says once whom it waits for; when the
# time is up, says who still holds them and fails.
wait_for_apt_locks() {
  local seconds=$1 waited=0 holders
  shift
  holders=$(apt_lock_holders "$@")
  [ -z "$holders" ] && return 0
  echo "install: waiting up to ${seconds} s for another package manager to finish:" >&2
  echo "$holders" | sed 's/^/install:   /' >&2
  while [ -n "$holders" ]; do
    if [ "$waited" -ge "$seconds" ]; then
      echo "install: after ${seconds} s the package manager's lock is still held:" >&2
      echo "$holders" | sed 's/^/install:   /' >&2
      return 1
    fi
    sleep 2
    waited=$((waited + 2))
    holders=$(apt_lock_holders "$@")
  done
}
