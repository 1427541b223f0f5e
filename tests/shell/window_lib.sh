# Shared by the tests of the real window (sourced): a work folder removed at exit, failing
# with the program's output, and Xvfb on a display number it picks itself.
#   work_folder NAME      sets $work to a fresh folder; it and every started process go at exit
#   fail MESSAGE          prints MESSAGE and $work/out and $work/err, exits 1
#   need_tools TOOL...    exits 77 (skipped) when one is missing; 1 on the CI machine
#   start_xvfb            starts Xvfb and exports DISPLAY
#   wait_for_window TITLE prints the id of the first window of that exact title (10 s at most)
#   wait_for_report PID SECONDS
#                         prints the first line the program PID wrote to $work/out (its
#                         self-test report); fails when it ends or the time runs out first

pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}

work_folder() {
  work=$(mktemp -d "/tmp/$1.XXXXXX")
  trap cleanup EXIT
}

fail() {
  echo "FAIL: $*" >&2
  for f in "$work"/out "$work"/err; do
    [ -s "$f" ] && { echo "--- $f" >&2; cat "$f" >&2; }
  done
  exit 1
}

need_tools() {
  for tool in "$@"; do
    command -v "$tool" >/dev/null && continue
    echo "SKIP: $tool is not installed"
    if [ -n "${FERRYLOG_CI:-}" ] && [ "$FERRYLOG_CI" != 0 ]; then exit 1; fi
    exit 77
  done
}

start_xvfb() {
  : >"$work/display"
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
  pids+=($!)
  for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
  [ -s "$work/display" ] || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
  export DISPLAY=":$(head -1 "$work/display")"
}

wait_for_window() {
  local id=""
  for _ in $(seq 100); do
    id=$(xdotool search --name "^$1\$" 2>/dev/null | head -1 || true)
    [ -n "$id" ] && break
    sleep 0.1
  done
  echo "$id"
}

wait_for_report() {
  for _ in $(seq $(($2 * 10))); do
    [ -s "$work/out" ] && break
    kill -0 "$1" 2>/dev/null || fail "the program ended early"
    sleep 0.1
  done
  [ -s "$work/out" ] || fail "the page did not answer within $2 s"
  head -1 "$work/out"
}
