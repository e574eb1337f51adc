#!/usr/bin/env bash
# Footprint of the program against a floor: time to the first shown window, peak resident
# memory, and CPU over an idle period in automatic Tasmota mode (broker on loopback, no serial
# adapter). The floor is a minimal Qt Widgets window (one label, two timers) built here.
# Usage: bench/footprint.sh [build-dir] [idle-seconds]
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
idle="${2:-60}"
prog="$build/controller/ventaro"
[ -x "$prog" ] || { echo "build the program first ($prog)"; exit 2; }

work="$(mktemp -d)"
cleanup() {
  [ -n "${xvfb:-}" ] && kill "$xvfb" 2>/dev/null || true
  [ -n "${broker:-}" ] && kill "$broker" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

g++ -O2 -fPIC bench/floor_window.cpp -o "$work/floor_window" $(pkg-config --cflags --libs Qt6Widgets)

port="$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')"
cat >"$work/mosquitto.conf" <<CONF
listener $port 127.0.0.1
allow_anonymous true
persistence false
user $(id -un)
CONF
mosquitto -c "$work/mosquitto.conf" >/dev/null 2>&1 &
broker=$!

# The program keeps its settings beside the executable, so it runs from a copy.
cp "$prog" "$work/ventaro"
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
  until xwininfo -name "$title" 2>/dev/null | grep -q 'IsViewable'; do
    kill -0 "$pid" 2>/dev/null || { echo "program $* ended" >&2; exit 1; }
    sleep 0.005
  done
  t1="$(now_ms)"
  echo "$pid $((t1 - t0))"
}
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
peak_kb() { awk '/VmHWM/ {print $2}' "/proc/$1/status"; }

measure() { # title, command...
  local title="$1"; shift
  read -r pid ms < <(start_and_time "$title" "$@")
  if [ "$title" = "Ventaro" ]; then
    # Start automatic operation: click the start button (window at 0,0, no window manager).
    sleep 1
    xdotool mousemove 242 332 click 1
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
  kill "$pid"; wait "$pid" 2>/dev/null || true
  local cpu
  cpu="$(awk -v a="$c0" -v b="$c1" -v hz="$hz" -v s="$idle" 'BEGIN {printf "%.3f", (b - a) / hz / s * 100}')"
  echo "$ms $peak $cpu"
}

read -r f_ms f_kb f_cpu < <(measure FloorWindow "$work/floor_window")
read -r v_ms v_kb v_cpu < <(measure Ventaro "$work/ventaro")

printf '%-10s %12s %14s %14s\n' "" "start (ms)" "peak RSS (KiB)" "idle CPU (%)"
printf '%-10s %12s %14s %14s\n' floor "$f_ms" "$f_kb" "$f_cpu"
printf '%-10s %12s %14s %14s\n' ventaro "$v_ms" "$v_kb" "$v_cpu"
r_ms="$(awk -v a="$v_ms" -v b="$f_ms" 'BEGIN {printf "%.2f", a / (b > 0 ? b : 1)}')"
r_kb="$(awk -v a="$v_kb" -v b="$f_kb" 'BEGIN {printf "%.2f", a / b}')"
echo "ratios: start ${r_ms}x, memory ${r_kb}x"
verdict() { awk -v m="$1" -v t="$2" 'BEGIN {print (m <= t) ? "PASS" : "FAIL"}'; }
echo "TARGET startup_ratio ${r_ms} 1.3 $(verdict "$r_ms" 1.3)"
echo "TARGET rss_ratio ${r_kb} 1.3 $(verdict "$r_kb" 1.3)"
echo "TARGET idle_cpu_percent ${v_cpu} 0.2 $(awk -v m="$v_cpu" 'BEGIN {print (m < 0.2) ? "PASS" : "FAIL"}')"
