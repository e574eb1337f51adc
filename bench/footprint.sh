#!/usr/bin/env bash
# Footprint of the program against a floor: time to the first shown window, peak resident
# memory, and CPU over an idle period in automatic Tasmota mode (broker on loopback, no serial
# adapter). The floor is a minimal Qt Widgets window (one label, two timers) built here.
# Then the headless program beside the window, started as the service starts it (`ventaro
# --headless`, which becomes ventaro-headless in the same process): time from the start to
# READY=1 (the service manager's notice that automatic operation runs), peak resident memory
# after the same idle period, where that memory lies, and that no Qt GUI library is mapped. Its
# floor is a Qt Core program with two timers, built here too.
# Usage: bench/footprint.sh [build-dir] [idle-seconds]
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
idle="${2:-60}"
prog="$build/ventaro"
[ -x "$prog" ] && [ -x "$prog-headless" ] ||
  { echo "build the programs first ($prog, $prog-headless)"; exit 2; }

work="$(mktemp -d)"
cleanup() {
  [ -n "${xvfb:-}" ] && kill "$xvfb" 2>/dev/null || true
  [ -n "${broker:-}" ] && kill "$broker" 2>/dev/null || true
  [ -n "${floor_core:-}" ] && kill "$floor_core" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

g++ -O2 -fPIC bench/floor_window.cpp -o "$work/floor_window" $(pkg-config --cflags --libs Qt6Widgets)
g++ -O2 -fPIC bench/floor_core.cpp -o "$work/floor_core" $(pkg-config --cflags --libs Qt6Core)

port="$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')"
cat >"$work/mosquitto.conf" <<CONF
listener $port 127.0.0.1
allow_anonymous true
persistence false
log_dest file $work/broker.log
log_type all
user $(id -un)
CONF
mosquitto -c "$work/mosquitto.conf" >/dev/null 2>&1 &
broker=$!

# The program keeps its settings beside the executable, so it runs from a copy; --headless
# runs the headless program beside it.
cp "$prog" "$work/ventaro"
cp "$prog-headless" "$work/ventaro-headless"
cat >"$work/ventaro.ini" <<INI
[Window]
Top=0
Left=0
[Settings]
Interval=1
Port=0
Reverse=0
Relais1=1
COMPin1=0
Last1=1000
Res1=7
Relais2=0
COMPin2=-1
Last2=2000
Res2=7
Relais1u2=0
Relais3=0
COMPin3=-1
TimeOut=0
Tasmota=1
Powerfox=0
Broker=127.0.0.1
MQTTPort=$port
Topic=tele/meter/SENSOR
[Ports]
COM1=$work/no-such-serial-device
INI

disp=":$(( (RANDOM % 400) + 100 ))"
Xvfb "$disp" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
export DISPLAY="$disp"
for _ in $(seq 100); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.05; done

now_ms() { date +%s%3N; }
# Starts a program and prints "<pid> <ms until its window is mapped>".
start_and_time() {
  local title="$1"; shift
  local t0 t1 pid
  t0="$(now_ms)"
  "$@" >/dev/null 2>&1 &
  pid=$!
  until xdotool search --onlyvisible --name "^$title" >/dev/null 2>&1; do
    kill -0 "$pid" 2>/dev/null || { echo "program $* ended" >&2; exit 1; }
    sleep 0.005
  done
  t1="$(now_ms)"
  echo "$pid $((t1 - t0))"
}
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
# Ends a program started by start_and_time (not our child) and waits until it is gone.
stop_pid() {
  kill "$1" 2>/dev/null || true
  for _ in $(seq 500); do kill -0 "$1" 2>/dev/null || return 0; sleep 0.01; done
  kill -9 "$1" 2>/dev/null || true
}
peak_kb() { awk '/VmHWM/ {print $2}' "/proc/$1/status"; }

measure() { # title, command...
  local title="$1"; shift
  read -r pid ms < <(start_and_time "$title" "$@")
  if [ "$title" = "Ventaro" ]; then
    # Start automatic operation: click the start button, which sits 4 px above the window's
    # lower edge at x 206..279; the run subscribes the topic on the broker.
    sleep 1
    eval "$(xdotool search --name '^Ventaro' getwindowgeometry --shell | head -5)"
    xdotool mousemove $((X + 242)) $((Y + HEIGHT - 16)) click 1
    for _ in $(seq 100); do grep -q 'Received SUBSCRIBE' "$work/broker.log" && break; sleep 0.1; done
    grep -q 'Received SUBSCRIBE' "$work/broker.log" || { echo "automatic operation did not start" >&2; exit 1; }
    sleep 2
  else
    sleep 3
  fi
  local c0 c1 hz
  hz="$(getconf CLK_TCK)"
  c0="$(cpu_ticks "$pid")"
  sleep "$idle"
  c1="$(cpu_ticks "$pid")"
  local peak
  peak="$(peak_kb "$pid")"
  stop_pid "$pid"
  local cpu
  cpu="$(awk -v a="$c0" -v b="$c1" -v hz="$hz" -v s="$idle" 'BEGIN {printf "%.3f", (b - a) / hz / s * 100}')"
  echo "$ms $peak $cpu"
}

# Start-up time: the median of several starts of each, taken in turns, so that a passing load
# on the machine hits both alike.
starts="${STARTS:-7}"
f_all=(); v_all=()
for _ in $(seq "$starts"); do
  for which in floor ventaro; do
    if [ "$which" = floor ]; then
      read -r pid ms < <(start_and_time FloorWindow "$work/floor_window"); f_all+=("$ms")
    else
      read -r pid ms < <(start_and_time Ventaro "$work/ventaro"); v_all+=("$ms")
    fi
    stop_pid "$pid"
  done
done
median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
echo "start-up times (ms), floor: ${f_all[*]}"
echo "start-up times (ms), ventaro: ${v_all[*]}"

read -r _ f_kb f_cpu < <(measure FloorWindow "$work/floor_window")
read -r _ v_kb v_cpu < <(measure Ventaro "$work/ventaro")
f_ms="$(median "${f_all[@]}")"
v_ms="$(median "${v_all[@]}")"

printf '%-10s %12s %14s %14s\n' "" "start (ms, median)" "peak RSS (KiB)" "idle CPU (%)"
printf '%-10s %12s %14s %14s\n' floor "$f_ms" "$f_kb" "$f_cpu"
printf '%-10s %12s %14s %14s\n' ventaro "$v_ms" "$v_kb" "$v_cpu"
r_ms="$(awk -v a="$v_ms" -v b="$f_ms" 'BEGIN {printf "%.2f", a / (b > 0 ? b : 1)}')"
r_kb="$(awk -v a="$v_kb" -v b="$f_kb" 'BEGIN {printf "%.2f", a / b}')"
echo "ratios: start ${r_ms}x, memory ${r_kb}x"
verdict() { awk -v m="$1" -v t="$2" 'BEGIN {print (m <= t) ? "PASS" : "FAIL"}'; }
echo "TARGET startup_ratio ${r_ms} 1.3 $(verdict "$r_ms" 1.3)"
echo "TARGET rss_ratio ${r_kb} 1.3 $(verdict "$r_kb" 1.3)"
echo "TARGET idle_cpu_percent ${v_cpu} 0.2 $(awk -v m="$v_cpu" 'BEGIN {print (m < 0.2) ? "PASS" : "FAIL"}')"

# --- headless beside the window: start to READY=1, peak RSS after the idle period ---
# Starts the program with a notify socket of its own; prints "<pid> <ms until READY=1>".
start_until_ready() {
  local sock="$work/notify.$RANDOM" out="$work/ready.$RANDOM"
  python3 - "$sock" >"$out" <<'PY' &
import socket, sys, time
s = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
s.bind(sys.argv[1])
s.settimeout(30)
while True:
    if b"READY=1" in s.recv(4096):
        print(int(time.time() * 1000), flush=True)
        break
PY
  local listener=$!
  for _ in $(seq 200); do [ -S "$sock" ] && break; sleep 0.01; done
  local t0 pid
  t0="$(now_ms)"
  NOTIFY_SOCKET="$sock" "$@" >/dev/null 2>&1 &
  pid=$!
  wait "$listener" || { echo "no READY=1 from $*" >&2; exit 1; }
  echo "$pid $(( $(cat "$out") - t0 ))"
}
mkdir -p "$work/headless"
sed '/^\[Window\]/,/^Left=/d' "$work/ventaro.ini" >"$work/headless/ventaro.ini"
h_all=(); w_all=()
for _ in $(seq "$starts"); do
  read -r pid ms < <(start_until_ready "$work/ventaro" --start); w_all+=("$ms"); stop_pid "$pid"
  read -r pid ms < <(start_until_ready env -u DISPLAY "$work/ventaro" --headless --config "$work/headless")
  h_all+=("$ms"); stop_pid "$pid"
done
echo "start to READY=1 (ms), window (--start): ${w_all[*]}"
echo "start to READY=1 (ms), headless: ${h_all[*]}"
read -r pid h_ready < <(start_until_ready env -u DISPLAY "$work/ventaro" --headless --config "$work/headless")
# The floor idles beside it, for the same time.
"$work/floor_core" >/dev/null 2>&1 &
floor_core=$!
hz="$(getconf CLK_TCK)"
c0="$(cpu_ticks "$pid")"
sleep "$idle"
c1="$(cpu_ticks "$pid")"
h_kb="$(peak_kb "$pid")"
fc_kb="$(peak_kb "$floor_core")"
kill "$floor_core"
h_exe="$(readlink "/proc/$pid/exe")"
plugins="$(grep -c '/plugins/platforms/' "/proc/$pid/maps" || true)"
gui_libs="$(grep -oE 'libQt6(Gui|Widgets)[^ ]*' "/proc/$pid/maps" | sort -u || true)"
# Resident memory by mapping: each library and file, the heap, the other anonymous memory.
breakdown="$(awk '/^[0-9a-f]+-[0-9a-f]+ / { name = ($6 == "" ? "[anonymous]" : $6) }
  /^Rss:/ { rss[name] += $2 }
  END { for (n in rss) if (rss[n] > 0) printf "%8d  %s\n", rss[n], n }' "/proc/$pid/smaps" | sort -rn)"
stop_pid "$pid"
h_cpu="$(awk -v a="$c0" -v b="$c1" -v hz="$hz" -v s="$idle" 'BEGIN {printf "%.3f", (b - a) / hz / s * 100}')"
printf '%-16s %18s %14s %14s\n' "" "to READY=1 (median)" "peak RSS (KiB)" "idle CPU (%)"
printf '%-16s %18s %14s %14s\n' window "$(median "${w_all[@]}")" "$v_kb" "$v_cpu"
printf '%-16s %18s %14s %14s\n' headless "$(median "${h_all[@]}")" "$h_kb" "$h_cpu"
printf '%-16s %18s %14s %14s\n' "floor (Qt Core)" "" "$fc_kb" ""
echo "headless: running $h_exe; platform plugins mapped: $plugins"
echo "headless resident memory by mapping (KiB, 32 and more; the rest summed):"
awk '$1 >= 32' <<<"$breakdown"
awk '$1 < 32 { n++; sum += $1 } END { printf "%8d  (%d other mappings)\n", sum, n }' <<<"$breakdown"
r_h="$(awk -v a="$h_kb" -v b="$v_kb" 'BEGIN {printf "%.2f", a / b}')"
echo "TARGET headless_rss_ratio ${r_h} 0.45 $(verdict "$r_h" 0.45)"
# The headless program must not load the GUI: any Qt Gui or Widgets library mapped fails.
n_gui="$(grep -c . <<<"$gui_libs" || true)"
echo "TARGET headless_gui_libraries ${n_gui} 0 $(verdict "$n_gui" 0)"
if [ "$n_gui" -gt 0 ]; then
  echo "headless maps Qt GUI libraries: $gui_libs" >&2
  exit 1
fi
