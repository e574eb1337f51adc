#!/usr/bin/env bash
# Starts the program on a virtual X server and writes one PNG per tab into <outdir>:
# tab1.png .. tab4.png (overview, settings, data source, about).
# Usage: scripts/screenshots.sh <outdir> [path/to/ventaro]
set -euo pipefail
cd "$(dirname "$0")/.."
out="${1:?usage: scripts/screenshots.sh <outdir> [ventaro binary]}"
bin="${2:-build/controller/ventaro}"
mkdir -p "$out"
out="$(cd "$out" && pwd)"
bin="$(cd "$(dirname "$bin")" && pwd)/$(basename "$bin")"
[ -x "$bin" ] || { echo "no program at $bin (build it first)"; exit 1; }

# The program writes its settings beside itself; run a copy in a scratch directory so that
# taking pictures leaves no files behind.
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cp "$bin" "$work/ventaro"

shoot() { # <tab> <file>
    local tab="$1" file="$2"
    # shellcheck disable=SC2016
    VENTARO_SCREENSHOT_TAB="$tab" QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 420x560x24" \
        bash -c '
            "$1" & pid=$!
            for _ in $(seq 1 100); do
                if xwininfo -root -tree 2>/dev/null | grep -q "\"Ventaro   v"; then break; fi
                sleep 0.1
            done
            sleep 0.5
            xwininfo -root -tree | grep -o "\"Ventaro   v[^\"]*\"" | head -1 > "$3.title"
            import -window root "$2"
            kill "$pid"; wait "$pid" 2>/dev/null || true
        ' _ "$work/ventaro" "$file" "$file"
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
