#!/usr/bin/env bash
# Installs what is missing, builds the program and starts its window.
#
# With the service's hosts configured (given here as -DPELMATIC_PRIMARY_HOST=... and
# -DPELMATIC_SECONDARY_HOST=..., in the environment variables of those names, or kept in
# build/CMakeCache.txt from before), it builds in build/ and starts the window against them;
# the sandbox is never started. Without them it builds the sandbox configuration in
# build/sandbox/ (the accepted endpoints are the local sandbox's loopback ports, and its https
# one is trusted through the sandbox's own authority in that build only), starts
# pelmatic-sandbox, then the window, and stops the sandbox when the window closes or the script
# is interrupted. Other arguments go to the window.
#
# It installs only what the window and the sandbox need (scripts/setup.sh window) and builds only
# those two programs; the build's output goes to a log file in the build directory, which it
# names, and the terminal shows a line of progress.
set -euo pipefail
cd "$(dirname "$0")/.."

cmake_args=()
window_args=()
for argument in "$@"; do
  case $argument in
    -D*) cmake_args+=("$argument") ;;
    *) window_args+=("$argument") ;;
  esac
done
for name in PELMATIC_PRIMARY_HOST PELMATIC_SECONDARY_HOST; do
  [ -n "${!name:-}" ] && cmake_args=("-D$name=${!name}" "${cmake_args[@]}")
done

# A cache variable's value: the last given here, else what the build directory $2 keeps.
setting() {
  local value="" argument
  for argument in "${cmake_args[@]}"; do
    case $argument in -D"$1"=* | -D"$1":*=*) value=${argument#*=} ;; esac
  done
  if [ -z "$value" ] && [ -f "$2/CMakeCache.txt" ]; then
    value=$(sed -n "s/^$1:[A-Z]*=//p" "$2/CMakeCache.txt")
  fi
  printf '%s' "$value"
}
# Configured means a host of one's own: the defaults end in .example, which never resolves.
configured() { [ -n "$1" ] && [[ $1 != *.example ]]; }

# Configures the preset $1 in the directory $2 with the cache arguments, then builds the
# targets that follow, into $2/start.log; shows the build's progress in quarters, and the log's
# end when a step fails.
build_programs() {
  local preset=$1 dir=$2 log=$2/start.log began=$SECONDS
  shift 2
  mkdir -p "$dir"
  printf 'Pelmatic: building %s in %s (log: %s):' "$*" "$dir" "$log"
  if ! cmake --preset "$preset" "${cmake_args[@]}" >"$log" 2>&1; then
    echo " configuring failed" >&2
    tail -n 20 "$log" >&2
    exit 1
  fi
  # Ninja writes one "[done/all] ..." line a step when its output is not a terminal.
  if ! cmake --build "$dir" --target "$@" 2>&1 | tee -a "$log" |
    awk '$1 ~ /^\[[0-9]+\/[0-9]+\]$/ {
           split(substr($1, 2, length($1) - 2), step, "/")
           quarter = int(step[1] * 4 / step[2]) * 25
           if (quarter > shown) { printf " %d%%", quarter; shown = quarter; fflush() }
         }'; then
    echo " failed" >&2
    tail -n 20 "$log" >&2
    echo "Pelmatic: the build failed; the whole output is in $log" >&2
    exit 1
  fi
  echo " done in $((SECONDS - began)) s"
}

scripts/setup.sh window

primary=$(setting PELMATIC_PRIMARY_HOST build)
secondary=$(setting PELMATIC_SECONDARY_HOST build)
if configured "$primary" || configured "$secondary"; then
  build_programs release build pelmatic
  echo "Pelmatic: starting the window against the configured service, http://$primary/xml.asp (no sandbox)"
  exec build/src/window/pelmatic "${window_args[@]}"
fi

# The sandbox configuration. The authority lives in the user's cache folder, as the sandbox
# finds it; the build is told the same folder, so that the window trusts that file.
cache=${XDG_CACHE_HOME:-}
[[ $cache == /* ]] || cache=$HOME/.cache
authority_dir=$cache/pelmatic-sandbox
build=build/sandbox
cmake_args=("-DPELMATIC_SANDBOX_DIRECTORY=$authority_dir" "${cmake_args[@]}")
build_programs sandbox "$build" pelmatic pelmatic-sandbox

started=$(mktemp)
sandbox_log=$build/pelmatic-sandbox.log
sandbox=
window=
# shellcheck disable=SC2317  # run by the trap below
stop_all() {
  [ -n "$window" ] && kill -TERM "$window" 2>/dev/null
  [ -n "$sandbox" ] && kill -TERM "$sandbox" 2>/dev/null && wait "$sandbox" 2>/dev/null
  rm -f "$started"
}
trap stop_all EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP

"$build/src/sandbox/pelmatic-sandbox" --authority-dir "$authority_dir" \
  --http-port "$(setting PELMATIC_SANDBOX_HTTP_PORT "$build")" \
  --https-port "$(setting PELMATIC_SANDBOX_HTTPS_PORT "$build")" \
  --second-http-port "$(setting PELMATIC_SANDBOX_SECOND_HTTP_PORT "$build")" \
  >"$started" 2>"$sandbox_log" &
sandbox=$!

# Its first line says that it serves; it ends at once when it cannot (a port in use).
for _ in $(seq 200); do
  grep -q ' serving ' "$started" && break
  if ! kill -0 "$sandbox" 2>/dev/null; then
    echo "Pelmatic: the sandbox did not start:" >&2
    cat "$sandbox_log" >&2
    exit 1
  fi
  sleep 0.05
done
grep -q ' serving ' "$started" || { echo "Pelmatic: the sandbox did not start in 10 s" >&2; exit 1; }

echo "Pelmatic: no service hosts are configured, so the window talks to the local sandbox," \
  "which checks formats only and verifies nothing against real data ($(head -n 1 "$started" |
  sed 's/.* serving //'); its log: $sandbox_log)"
# Not exec: the script waits, so that it stops the sandbox when the window closes, and both when
# it is interrupted (wait, unlike a command in the foreground, returns to the trap at once).
"$build/src/window/pelmatic" "${window_args[@]}" &
window=$!
status=0
wait "$window" || status=$?
window=
exit "$status"
