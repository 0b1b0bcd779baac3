#!/usr/bin/env bash
# Runs a command on a private X server with a 24-bit screen, so that windows
# get a real OpenGL context (Mesa's software rasteriser) and can be read back.
# Every test that needs a display runs through this one script.
#
# The server picks a free display itself (-displayfd) and reports it once it
# accepts connections, so two servers starting at the same moment never race
# for one display number. It is ended when the command ends, also when this
# script is interrupted.
set -uo pipefail
unset WAYLAND_DISPLAY
# Races inside uninstrumented system libraries (ThreadSanitizer builds only).
# The window tests start programs with QProcess (the help document's query)
# from a process full of threads; ThreadSanitizer would then refuse every
# thread started after it, so it is told to go on.
export TSAN_OPTIONS="${TSAN_OPTIONS:-} suppressions=$(dirname "$0")/tsan.supp die_after_fork=0"
export QT_QPA_PLATFORM=xcb

work=$(mktemp -d "${TMPDIR:-/tmp}/ospry-xvfb-XXXXXX") || exit 1
server=""
cleanup() {
  if [ -n "$server" ]; then
    kill "$server" 2>/dev/null
    wait "$server" 2>/dev/null
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

Xvfb -displayfd 3 -screen 0 1600x1200x24 -nolisten tcp -noreset 3>"$work/display" 2>"$work/server.log" &
server=$!
display=""
for _ in $(seq 1 600); do  # at most 30 s
  if read -r display <"$work/display" 2>/dev/null && [ -n "$display" ]; then break; fi
  if ! kill -0 "$server" 2>/dev/null; then
    echo "run-under-xvfb: Xvfb did not start:" >&2
    cat "$work/server.log" >&2
    exit 1
  fi
  sleep 0.05
done
if [ -z "$display" ]; then
  echo "run-under-xvfb: Xvfb reported no display within 30 s" >&2
  exit 1
fi

export DISPLAY=":$display"
"$@"
exit $?
