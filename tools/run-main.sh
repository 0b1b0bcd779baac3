#!/usr/bin/env bash
# The main job of `make run`: shows what the tools can do with the sample
# clip package, then runs the package itself: the launcher unpacks the viewer
# and starts it on the package. Without a display the same runs on a private X
# server for ten seconds; the viewer then saves a screenshot
# ($build/run-screenshot.png), prints what played and closes, and the
# launcher cleans up after it.
set -euo pipefail
build=${1:-build}
bin="$build/bin"
package="$build/sample/Ospry-sample"

echo "== ospry-clip =="
"$bin/ospry-clip" --help
echo
if [ ! -x "$package" ]; then
  echo "The sample package is missing: $package" >&2
  exit 1
fi
echo "== ospry-clip info $package =="
"$bin/ospry-clip" info "$package"
echo
echo "== ospry-clip verify $package =="
"$bin/ospry-clip" verify "$package"
echo
echo "== running the sample package =="
run_dir=$(mktemp -d)
trap 'rm -rf "$run_dir"' EXIT
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  screenshot="$(cd "$build" && pwd)/run-screenshot.png"
  rm -f "$screenshot"
  echo "(no display: ten seconds on a private X server, then a screenshot)"
  # The session's runtime folder (Qt's and the decoders' lock files) is not
  # the temporary folder we check.
  runtime_dir=$(mktemp -d)
  trap 'rm -rf "$run_dir" "$runtime_dir"' EXIT
  TMPDIR="$run_dir" XDG_RUNTIME_DIR="$runtime_dir" OSPRY_RUN_SECONDS=10 OSPRY_RUN_SCREENSHOT="$screenshot" QT_QPA_PLATFORM=xcb \
    xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" "$package"
  left=$(find "$run_dir" -mindepth 1 | wc -l)
  if [ "$left" -eq 0 ]; then
    echo "temporary folder left clean"
  else
    echo "files left in the temporary folder:" >&2
    find "$run_dir" -mindepth 1 >&2
    exit 1
  fi
else
  TMPDIR="$run_dir" "$package"
fi
