#!/usr/bin/env bash
# The real window, under Xvfb, exports the Claude conversations that the real programs wrote
# (shared/peers/with-generated-store lays them out at their real paths in a private mount
# namespace): the page lists them, the real save dialog is answered with Return (its default
# name in the home folder), and the pack holds every file the store's manifest lists for
# them. Exit 77 (skipped) when a tool is missing.
#   generated_export.sh PROGRAM SCRIPT WITH_GENERATED_STORE MANIFEST SCREENSHOT
set -euo pipefail
prog=$1
script=$2
runner=$3
manifest=$4
shot=$5
. "$(dirname "$0")/window_lib.sh"

if [ "${FERRYLOG_INSIDE_STORE:-}" != 1 ]; then
  need_tools Xvfb xdotool import python3 unshare
  work_folder ferrylog-generated-export
  start_xvfb
  # The namespace keeps /tmp, so the work folder and the display are shared with it.
  FERRYLOG_INSIDE_STORE=1 FERRYLOG_WORK="$work" "$runner" -- "$0" "$@"
  exit 0
fi

# Inside the namespace: HOME is the store's home, the store variables are cleared.
work=$FERRYLOG_WORK
env -u APPDATA -u LOCALAPPDATA -u DBUS_SESSION_BUS_ADDRESS NO_AT_BRIDGE=1 \
  "$prog" --self-test "$script" >"$work/out" 2>"$work/err" &
app=$!
pids+=($app)
trap 'kill "$app" 2>/dev/null || true' EXIT

dialog=$(wait_for_window '导出到哪里？')
[ -n "$dialog" ] || fail "the save dialog did not appear"
xdotool windowfocus --sync "$dialog"
xdotool key --clearmodifiers Return
report=$(wait_for_report "$app" 300)
echo "self-test: $report"
wid=$(wait_for_window '渡帆')
import -window "$wid" "$shot"
echo "screenshot: $shot"
# What the X server shows is the done view too, not an older frame: its green badge.
badge=$(convert "$shot" -format '%[pixel:p{440,193}]' info:)
[ "$badge" = "srgb(47,158,91)" ] || fail "the window does not show the done view (badge pixel $badge)"

python3 - "$report" "$manifest" "$HOME" <<'PY' || fail "the export is wrong"
import json, os, sys, zipfile
r = json.loads(sys.argv[1])
manifest = json.load(open(sys.argv[2]))
home = sys.argv[3]
sessions = [s for s in manifest["sessions"] if s["app"] == "claude"]
bad = []
def check(what, ok):
    if not ok:
        bad.append(what)
check(f"card {r.get('card')!r}", r.get("card", "").startswith(f"{len(sessions)} 个对话 · "))
check(f"count {r.get('count')!r}", r.get("count") == f"已选 {len(sessions)} / {len(sessions)} 个对话")
check(f"views {r.get('views')!r}", r.get("views", [])[-2:] == ["v-work", "v-done"])
progress = r.get("progress") or [0, -1]
check(f"last progress {progress!r}", progress[0] == progress[1] > 0)
check(f"title {r.get('title')!r}", r.get("title") == "导出完成")
pack = r.get("path", "")
check(f"pack {pack!r}", os.path.dirname(pack) == home and pack.endswith(".zip") and os.path.isfile(pack))
check(f"tiles {r.get('tiles')!r}", r.get("tiles", [""])[0] == f"{len(sessions)}个对话")
if os.path.isfile(pack):
    z = zipfile.ZipFile(pack)
    check("the pack's CRCs", z.testzip() is None)
    names = set(z.namelist())
    check("manifest first", z.namelist()[0] == "ferrylog.json")
    for s in sessions:
        for f in s["files"]:
            rel = os.path.relpath(f, home + "/.claude")
            check(f"{s['label']}: {rel} in the pack", "claude/" + rel in names)
    info = json.loads(z.read("ferrylog.json"))
    check("a workspace per conversation", sorted(info.get("workspaces", [])) == sorted(s["cwd"] for s in sessions))
for b in bad:
    print(b, file=sys.stderr)
sys.exit(1 if bad else 0)
PY
echo "exported ${HOME}'s Claude conversations through the window"
