#!/usr/bin/env bash
# What the web page costs the headless program: idle CPU and peak resident memory with the page
# off and on (nobody looking), on with TLS after a few requests, the CPU time per state request
# at 100 requests a second, and the resident memory the page's libraries (Qt HttpServer and the
# WebSockets library it needs) add while the page is off. Given the headless program as it was
# before the page (built from an older commit), also its peak RSS against the page off now.
# Ends with TARGET lines.
# Usage: bench/web_page.sh [build-dir] [idle-seconds] [headless-program-before-the-page]
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
idle="${2:-20}"
prog="$build/ventaro-headless"
before="${3:-}"
[ -x "$prog" ] || { echo "build the program first ($prog)"; exit 2; }

work="$(mktemp -d)"
pids=()
cleanup() {
  for p in "${pids[@]+"${pids[@]}"}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
broker_port="$(free_port)"
printf 'listener %s 127.0.0.1\nallow_anonymous true\n' "$broker_port" >"$work/mosquitto.conf"
mosquitto -c "$work/mosquitto.conf" >/dev/null 2>&1 &
pids+=($!)

openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 1 -subj /CN=localhost \
  -keyout "$work/key.pem" -out "$work/cert.pem" >/dev/null 2>&1

# config <dir> [web lines]: automatic Tasmota mode on a broker that sends nothing.
config() {
  mkdir -p "$1"
  cat >"$1/ventaro.ini" <<INI
[Settings]
Interval=1
Port=0
Relais1=1
COMPin1=0
Last1=1000
Res1=7
Tasmota=1
Powerfox=0
Broker=127.0.0.1
MQTTPort=$broker_port
Topic=tele/meter/SENSOR
[Ports]
COM1=$work/no-such-serial-device
INI
  if [ -n "${2:-}" ]; then printf '[Web]\n%b\n' "$2" >>"$1/ventaro.ini"; fi
}

hz="$(getconf CLK_TCK)"
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
peak_kb() { awk '/VmHWM/ {print $2}' "/proc/$1/status"; }
start() {
  VENTARO_WEB_PASSWORD= "${2:-$prog}" --config "$1" >/dev/null 2>&1 &
  local pid=$!
  pids+=("$pid")
  sleep 2
  echo "$pid"
}
# idle <pid>: CPU percent over the idle period
idle_cpu() {
  local c0 c1
  c0="$(cpu_ticks "$1")"
  sleep "$idle"
  c1="$(cpu_ticks "$1")"
  awk -v a="$c0" -v b="$c1" -v hz="$hz" -v s="$idle" 'BEGIN {printf "%.3f", (b - a) / hz / s * 100}'
}

# The client: a session, then state requests at a steady rate, a new connection each as the
# server closes it; prints the number answered 200.
client() {
  python3 - "$@" <<'PY'
import http.client, ssl, sys, time, json
port, rate, seconds, tls = int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3]), sys.argv[4] == "1"
ctx = ssl._create_unverified_context() if tls else None
def conn():
    return http.client.HTTPSConnection("127.0.0.1", port, context=ctx) if tls else http.client.HTTPConnection("127.0.0.1", port)
c = conn(); c.request("GET", "/api/session"); r = c.getresponse(); r.read()
cookie = r.getheader("Set-Cookie").split(";")[0]; c.close()
ok = 0; n = int(rate * seconds); t0 = time.monotonic()
for i in range(n):
    c = conn(); c.request("GET", "/api/state", headers={"Cookie": cookie}); r = c.getresponse(); body = r.read(); c.close()
    if r.status == 200 and json.loads(body)["relays"]: ok += 1
    wait = t0 + (i + 1) / rate - time.monotonic()
    if wait > 0: time.sleep(wait)
print(ok)
PY
}

config "$work/off"
pid="$(start "$work/off")"
off_cpu="$(idle_cpu "$pid")"
off_kb="$(peak_kb "$pid")"
# The page's libraries, mapped also while it is off.
libs_kb="$(awk '/^[0-9a-f]+-[0-9a-f]+ / {lib = ($6 ~ /libQt6(HttpServer|WebSockets)/)} /^Rss:/ && lib {s += $2} END {print s + 0}' "/proc/$pid/smaps")"
kill "$pid"

if [ -n "$before" ]; then
  pid="$(start "$work/off" "$before")"
  sleep "$idle"
  before_kb="$(peak_kb "$pid")"
  kill "$pid"
fi

web_port="$(free_port)"
config "$work/on" "Port=$web_port\nListen=127.0.0.1"
pid="$(start "$work/on")"
on_cpu="$(idle_cpu "$pid")"
on_kb="$(peak_kb "$pid")"
# Qt HttpServer 6.4 builds a TLS configuration in its constructor, which loads Qt's TLS backend
# and with it OpenSSL, with or without a certificate: its share of the page's memory.
tls_libs_kb="$(awk '/^[0-9a-f]+-[0-9a-f]+ / {lib = ($6 ~ /lib(crypto|ssl)\.so|libqopensslbackend/)} /^Rss:/ && lib {s += $2} END {print s + 0}' "/proc/$pid/smaps")"
c0="$(cpu_ticks "$pid")"
t0="$(date +%s%N)"
answered="$(client "$web_port" 100 10 0)"
t1="$(date +%s%N)"
c1="$(cpu_ticks "$pid")"
load_kb="$(peak_kb "$pid")"
kill "$pid"
wall="$(awk -v a="$t0" -v b="$t1" 'BEGIN {printf "%.3f", (b - a) / 1e9}')"
load_cpu="$(awk -v a="$c0" -v b="$c1" -v hz="$hz" -v w="$wall" 'BEGIN {printf "%.2f", (b - a) / hz / w * 100}')"
per_request_us="$(awk -v a="$c0" -v b="$c1" -v hz="$hz" -v n="$answered" 'BEGIN {printf "%.0f", (b - a) / hz / n * 1e6}')"

tls_port="$(free_port)"
config "$work/tls" "Port=$tls_port\nListen=127.0.0.1\nCertificate=$work/cert.pem\nPrivateKey=$work/key.pem"
pid="$(start "$work/tls")"
client "$tls_port" 10 2 1 >/dev/null
tls_cpu="$(idle_cpu "$pid")"
tls_kb="$(peak_kb "$pid")"
kill "$pid"

printf '%-22s %14s %14s\n' "" "idle CPU (%)" "peak RSS (KiB)"
printf '%-22s %14s %14s\n' "page off" "$off_cpu" "$off_kb"
printf '%-22s %14s %14s\n' "page on, nobody looks" "$on_cpu" "$on_kb"
printf '%-22s %14s %14s\n' "page on with TLS" "$tls_cpu" "$tls_kb"
echo "state requests: $answered of 1000 answered in ${wall} s, CPU ${load_cpu} % of one core, ${per_request_us} us each; peak RSS then ${load_kb} KiB"
echo "page's libraries mapped while off: ${libs_kb} KiB resident"
echo "OpenSSL and Qt's TLS backend, loaded by Qt HttpServer's constructor: ${tls_libs_kb} KiB resident with the page on;" \
  "the page's peak RSS added besides them: $(( load_kb - off_kb - tls_libs_kb )) KiB, with TLS $(( tls_kb - off_kb - tls_libs_kb )) KiB"

verdict() { awk -v m="$1" -v t="$2" 'BEGIN {print (m <= t) ? "PASS" : "FAIL"}'; }
d_cpu="$(awk -v a="$on_cpu" -v b="$off_cpu" 'BEGIN {d = a - b; printf "%.3f", d < 0 ? -d : d}')"
d_kb="$(( load_kb - off_kb ))"
d_tls="$(( tls_kb - off_kb ))"
echo "TARGET web_idle_cpu_delta_points ${d_cpu} 0.05 $(verdict "$d_cpu" 0.05)"
echo "TARGET web_rss_added_kb ${d_kb} 3072 $(verdict "$d_kb" 3072)"
echo "TARGET web_tls_rss_added_kb ${d_tls} 5120 $(verdict "$d_tls" 5120)"
echo "TARGET web_100_requests_per_s_cpu_percent ${load_cpu} 5 $(verdict "$load_cpu" 5)"
if [ -n "$before" ]; then
  echo "page off: peak RSS ${off_kb} KiB now, ${before_kb} KiB before the page"
  d_before="$(( off_kb > before_kb ? off_kb - before_kb : before_kb - off_kb ))"
  echo "TARGET web_off_rss_vs_before_kb ${d_before} 512 $(verdict "$d_before" 512)"
fi
echo "TARGET web_off_libraries_rss_kb ${libs_kb} 512 $(verdict "$libs_kb" 512)"
[ "$answered" -eq 1000 ] || { echo "not every state request was answered"; exit 1; }
