#!/usr/bin/env bash
# Smoke test of the real window: no display gives one dated line and status 1; under Xvfb the
# page loads, calls round-trip through the bridge, leaving the page is refused, the window and
# a folder dialog are found by their titles and photographed, and closing the window (SIGTERM)
# cancels the running job, removes its temporary file, answers the dialog and exits 0. Exit 77
# (skipped) when Xvfb, xdotool or ImageMagick is missing; with FERRYLOG_CI set that is a broken
# set-up and fails.
#   smoke.sh PROGRAM SCRIPT SCREENSHOT
set -euo pipefail
prog=$1
script=$2
shot=$3

. "$(dirname "$0")/window_lib.sh"
work_folder ferrylog-smoke

# A throwaway home: the program must never see the real stores of this machine.
home=$work/home
mkdir -p "$home"
# env execs the program, so $! below is the program itself.
run=(env -u CLAUDE_CONFIG_DIR -u CODEX_HOME -u XDG_CONFIG_HOME -u XDG_DATA_HOME -u XDG_CACHE_HOME
  -u APPDATA -u LOCALAPPDATA -u DBUS_SESSION_BUS_ADDRESS HOME="$home" NO_AT_BRIDGE=1)

# 1. No display.
set +e
"${run[@]}" env -u DISPLAY -u WAYLAND_DISPLAY "$prog" >"$work/out" 2>"$work/err"
rc=$?
set -e
[ "$rc" -eq 1 ] || fail "without a display the status is $rc, not 1"
[ "$(wc -l <"$work/err")" -eq 1 ] || fail "without a display stderr is not one line"
grep -Eq '^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} .+' "$work/err" || fail "no dated log line"
echo "no display: $(cat "$work/err")"

need_tools Xvfb xdotool import python3

# 2. The window under Xvfb, on a display number Xvfb picks itself.
start_xvfb

job=$work/pack.zip
mkdir -p "$work/shown" "$work/bin"
echo item >"$work/shown/item.txt"
printf '#!/bin/sh\nprintf "%%s\\n" "$*" >>"%s"\n' "$work/xdg-open.log" >"$work/bin/xdg-open"
chmod +x "$work/bin/xdg-open"
sed -e "s|@JOB@|$job|g" -e "s|@FOLDER@|$home|g" -e "s|@FILE@|$work/shown/item.txt|g" "$script" >"$work/smoke.js"
# An unreachable session bus: the file manager call fails and Reveal falls back to xdg-open.
"${run[@]}" PATH="$work/bin:$PATH" DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-bus" \
  "$prog" --self-test "$work/smoke.js" >"$work/out" 2>"$work/err" &
app=$!
pids+=($app)
report=$(wait_for_report "$app" 60)
echo "self-test: $report"

python3 - "$report" "$home" <<'PY' || fail "the self-test report is wrong"
import json, sys
r = json.loads(sys.argv[1])
home = sys.argv[2]
want = {
    "title": "渡帆",
    "uri": "ferrylog://app/index.html",
    "hostFrozen": True,
    "dirs": [home + "/.claude", home + "/.codex"],
    "unknown": {"error": 'unknown method "NoSuchMethod"'},
    "badArgs": {"error": "PickFolder: argument 1 must be a text, got number"},
    "notArray": {"error": "PickFolder: the arguments must be a JSON array, got string"},
    "cards": ["这台电脑上还没有记录", "这台电脑上还没有记录"],
    "popup": "refused",
    "stayed": "ferrylog://app/index.html",
    "started": "export",
    "second": {"value": "busy"},
    "reveal": [{"value": None}, {"value": None}],
}
bad = [f"{k}: {r.get(k)!r} != {v!r}" for k, v in want.items() if r.get(k) != v]
if r.get("progress", [None])[:2] != ["number", "number"] or r["progress"][2] != 1000:
    bad.append(f"progress: {r.get('progress')!r}")
for b in bad:
    print(b, file=sys.stderr)
sys.exit(1 if bad else 0)
PY

for _ in $(seq 100); do [ "$(wc -l <"$work/xdg-open.log" 2>/dev/null || echo 0)" -ge 2 ] && break; sleep 0.1; done
# Reveal does not wait for the program it starts, so the two may log in either order.
printf '%s\n%s\n' "$home" "$work/shown" | sort | cmp -s - <(sort "$work/xdg-open.log") ||
  fail "xdg-open got: $(cat "$work/xdg-open.log" 2>/dev/null)"
echo "reveal: $(tr '\n' ' ' <"$work/xdg-open.log")"

wid=$(xdotool search --name '^渡帆$' | head -1)
[ -n "$wid" ] || fail "no window titled 渡帆"
read -r width height < <(xdotool getwindowgeometry "$wid" | awk '/Geometry/ {split($2, g, "x"); print g[1], g[2]}')
[ "$width" -ge 760 ] && [ "$height" -ge 560 ] || fail "window is ${width}x${height}"
echo "window $wid: ${width}x${height}"
import -window "$wid" "$shot"
echo "screenshot: $shot"

dialog=$(wait_for_window '选一个新文件夹，对话用到的所有文件都会放在这里')
[ -n "$dialog" ] || fail "the folder dialog did not appear"
import -window "$dialog" "${shot%.png}-dialog.png"
echo "folder dialog $dialog: ${shot%.png}-dialog.png"

# 3. Closing while the job runs and the dialog is open: the job is canceled, its temporary
# file removed, the dialog answered, and the program ends with status 0.
[ -e "$job.tidewell-tmp" ] || fail "the job's temporary file is missing while it runs"
kill -TERM "$app"
set +e
for _ in $(seq 300); do kill -0 "$app" 2>/dev/null || break; sleep 0.1; done
wait "$app"
rc=$?
set -e
[ "$rc" -eq 0 ] || fail "closing ended with status $rc"
[ ! -e "$job.tidewell-tmp" ] || fail "the job's temporary file is left behind"
echo "closed during the job and the dialog: temporary file removed, status 0"
