#!/usr/bin/env bash
# Footprint of the program against a floor: time to the first shown window, peak resident
# memory, and CPU over an idle period in automatic Tasmota mode (broker on loopback, no serial
# adapter). The floor is a minimal Qt Widgets window (one label, two timers) built here.
# Usage: bench/footprint.sh [build-dir] [idle-seconds]
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
idle="${2:-60}"
prog="$build/ventaro"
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
log_dest file $work/broker.log
log_type all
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
