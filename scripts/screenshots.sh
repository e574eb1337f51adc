#!/usr/bin/env bash
# Starts the program on a virtual X server and writes one PNG per tab into <outdir>:
# tab1.png .. tab4.png (overview, settings, data source, about).
# Usage: scripts/screenshots.sh <outdir> [path/to/ventaro]
set -euo pipefail
cd "$(dirname "$0")/.."
out="${1:?usage: scripts/screenshots.sh <outdir> [ventaro binary]}"
bin="${2:-build/ventaro}"
mkdir -p "$out"
out="$(cd "$out" && pwd)"
bin="$(cd "$(dirname "$bin")" && pwd)/$(basename "$bin")"
[ -x "$bin" ] || { echo "no program at $bin (build it first)"; exit 1; }

# The program writes its settings beside itself; run a copy in a scratch directory so that
# taking pictures leaves no files behind.
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cp "$bin" "$work/ventaro"

# One X server for all pictures. -displayfd lets the server pick a free display itself and
# report it once it accepts clients; picking a number beforehand (xvfb-run -a) races with
# other servers. -noreset keeps it from restarting whenever its last client (the window
# probe below) goes away.
Xvfb -displayfd 3 -noreset -screen 0 420x560x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null; rm -rf "$work"' EXIT
display=""
for _ in $(seq 1 100); do
    display="$(tr -d '[:space:]' < "$work/display")"
    [ -n "$display" ] && xdpyinfo -display ":$display" >/dev/null 2>&1 && break
    kill -0 "$xvfb" 2>/dev/null || break
    sleep 0.1
done
[ -n "$display" ] || { echo "Xvfb did not start:"; cat "$work/xvfb.log"; exit 1; }
export DISPLAY=":$display"

window_title() { xwininfo -root -tree 2>/dev/null | grep -o "\"Ventaro   v[^\"]*\"" | head -1 || true; }

shoot() { # <tab> <file>
    local tab="$1" file="$2" pid
    VENTARO_SCREENSHOT_TAB="$tab" QT_QPA_PLATFORM=xcb "$work/ventaro" & pid=$!
    for _ in $(seq 1 100); do
        [ -n "$(window_title)" ] && break
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    sleep 0.5
    window_title > "$file.title"
    import -window root "$file" || true
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    # The server drops the window a moment after the program ends; the next picture must
    # not show this one.
    for _ in $(seq 1 50); do
        [ -z "$(window_title)" ] && break
        sleep 0.1
    done
}

status=0
for tab in 1 2 3 4; do
    shoot "$tab" "$out/tab$tab.png"
    title="$(cat "$out/tab$tab.png.title" 2>/dev/null || true)"
    rm -f "$out/tab$tab.png.title"
    colours="$(identify -format %k "$out/tab$tab.png" 2>/dev/null || echo 0)"
    echo "tab $tab: $out/tab$tab.png  title $title  colours $colours"
    # A window titled "Ventaro   v..." must be there, and the picture must show it.
    if [ -z "$title" ] || [ "$colours" -lt 20 ]; then status=1; fi
done
exit $status
