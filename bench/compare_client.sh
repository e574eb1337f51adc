#!/usr/bin/env bash
# Our MQTT client against mosquitto_sub as subscribers of one local mosquitto, fed by one
# libmosquitto publisher (MQTT 3.1, 100 messages in flight, 60-byte payloads). Per QoS it
# prints each subscriber's rate, CPU time and wake-ups per message and the ratios, then TARGET
# lines for CPU per message (at most half of mosquitto_sub's), loss and QoS 2 duplicates. The
# rates are for information: the broker sets them, not the subscriber.
# Each pair runs twice: streamed (the subscriber takes messages as the broker sends them) and,
# for information, queued (the subscriber is stopped while the publisher sends, then takes the
# queue), where the broker's pace decides less of the subscriber's CPU time. A third
# subscriber, the floor (bench/mqtt_floor_receiver.cpp: blocking reads, packets framed but not
# decoded), shows for information what the kernel's TCP work alone costs per message.
# usage: [REPEAT=3] bench/compare_client.sh [build-dir]
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD="${1:-build}"
PUB="$BUILD/bench/mqtt_bench_publisher"
RCV="$BUILD/bench/mqtt_bench_receiver"
FLOOR="$BUILD/bench/mqtt_floor_receiver"
if [ ! -x "$PUB" ] || [ ! -x "$RCV" ] || [ ! -x "$FLOOR" ]; then
  cmake --build "$BUILD" --target mqtt_bench_publisher mqtt_bench_receiver mqtt_floor_receiver >/dev/null
fi
export QT_QPA_PLATFORM=offscreen

SIZE=60
WINDOW=100
declare -A COUNT=([0]=200000 [1]=50000 [2]=50000)
TIMEOUT=120

WORK="$(mktemp -d /tmp/ventaro-bench-XXXXXX)"
BROKER_PID=""
cleanup() {
  [ -n "$BROKER_PID" ] && kill "$BROKER_PID" 2>/dev/null && wait "$BROKER_PID" 2>/dev/null
  rm -rf "$WORK"
}
trap cleanup EXIT

PORT="$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()')"
{
  echo "listener $PORT 127.0.0.1"
  echo "allow_anonymous true"
  echo "persistence false"
  echo "max_queued_messages 1000000"
  echo "max_inflight_messages 100"
  [ "$(id -u)" = 0 ] && echo "user root"
  echo "log_dest file $WORK/mosquitto.log"
  echo "log_type error"
  echo "log_type warning"
  echo "log_type notice"
  echo "log_type subscribe"
} > "$WORK/mosquitto.conf"
mosquitto -c "$WORK/mosquitto.conf" > "$WORK/mosquitto.out" 2>&1 &
BROKER_PID=$!

wait_until() { # condition-command, timeout in tenths of a second
  local n=0
  until eval "$1"; do
    n=$((n + 1)); [ "$n" -gt "$2" ] && return 1
    sleep 0.1
  done
}
wait_until "python3 -c 'import socket; socket.create_connection((\"127.0.0.1\",$PORT),1)' 2>/dev/null" 100 \
  || { echo "broker did not start"; exit 1; }

now_ns() { date +%s%N; }

# run_one <ours|mosq|floor> <qos> <stream|queued>: sets R_RATE R_CPU_US R_WAKE R_LOST R_DUP
RUN=0
run_one() {
  RUN=$((RUN + 1)) # a fresh client ID per run, so the log shows this run's subscription
  local who=$1 qos=$2 mode=$3 n=${COUNT[$2]} id="bench-$1-q$2-$$-$RUN" topic="bench/q$2"
  local out="$WORK/$who.$qos.out" tim="$WORK/$who.$qos.time"
  # %w: voluntary context switches, each a wait for the socket
  if [ "$who" = ours ]; then
    /usr/bin/time -f "%U %S %w" -o "$tim" "$RCV" "$PORT" "$topic" "$qos" "$n" "$TIMEOUT" "$id" > "$out" &
  elif [ "$who" = floor ]; then
    /usr/bin/time -f "%U %S %w" -o "$tim" timeout "$TIMEOUT" "$FLOOR" "$PORT" "$topic" "$qos" "$n" "$id" > "$out" &
  else
    /usr/bin/time -f "%U %S %w" -o "$tim" mosquitto_sub -V mqttv31 -p "$PORT" -i "$id" -q "$qos" \
      -t "$topic" -C "$n" -W "$TIMEOUT" > "$out" &
  fi
  local sub=$!
  wait_until "grep -q ' $id $qos $topic' '$WORK/mosquitto.log'" 100 || { echo "$who did not subscribe"; exit 1; }
  local child=""
  if [ "$mode" = queued ]; then
    child=$(pgrep -P "$sub")
    [ "$who" = floor ] && child=$(pgrep -P "$child")
    kill -STOP "$child"
  fi
  local t0; t0=$(now_ns)
  "$PUB" "$PORT" "$topic" "$qos" "$n" "$SIZE" "$WINDOW"
  [ -n "$child" ] && kill -CONT "$child"
  wait "$sub" || true
  local t1; t1=$(now_ns)
  read -r u s w < <(tail -n 1 "$tim")
  local distinct dups
  if [ "$who" = floor ]; then
    distinct=$(sed -n 's/^received \([0-9]*\)$/\1/p' "$out")
    dups=0
  elif [ "$who" = ours ]; then
    distinct=$(sed -n 's/.* distinct \([0-9]*\).*/\1/p' "$out")
    dups=$(sed -n 's/.* duplicates \([0-9]*\).*/\1/p' "$out")
  else
    distinct=$(sort -u "$out" | wc -l)
    dups=$(( $(wc -l < "$out") - distinct ))
  fi
  R_LOST=$(( n - ${distinct:-0} ))
  R_DUP=${dups:-0}
  R_RATE=$(awk -v n="$n" -v t="$((t1 - t0))" 'BEGIN { printf "%.0f", n / (t / 1e9) }')
  R_CPU_US=$(awk -v n="$n" -v u="$u" -v s="$s" 'BEGIN { printf "%.2f", (u + s) * 1e6 / n }')
  R_WAKE=$(awk -v n="$n" -v w="$w" 'BEGIN { printf "%.2f", w / n }')
  if [ "$mode" = queued ]; then R_RATE=-; fi
}

TARGETS=()
target() { # name measured target pass
  TARGETS+=("TARGET $1 $2 $3 $([ "$4" = 1 ] && echo PASS || echo FAIL)")
}

# The machine is shared: each pair runs REPEAT times, alternating, and the best figures count.
REPEAT="${REPEAT:-3}"
best() { # mode(max|min) current new
  awk -v m="$1" -v a="$2" -v b="$3" 'BEGIN { if (a == "" || (m == "max" ? b > a : b < a)) print b; else print a }'
}
printf '%-4s %-7s %-13s %10s %12s %12s %6s %6s\n' QoS mode subscriber msg/s "CPU us/msg" "wakeups/msg" lost dup
row() { printf '%-4s %-7s %-13s %10s %12s %12s %6s %6s\n' "$1" "$2" "$3" "$R_RATE" "$R_CPU_US" "$R_WAKE" "$R_LOST" "$R_DUP"; }
for qos in 0 1 2; do
  for mode in stream queued; do
    o_rate="" o_cpu="" o_lost=0 o_dup=0 m_rate="" m_cpu="" f_cpu=""
    for _ in $(seq "$REPEAT"); do
      run_one ours "$qos" "$mode"
      row "$qos" "$mode" ventaro
      o_rate=$(best max "$o_rate" "$R_RATE"); o_cpu=$(best min "$o_cpu" "$R_CPU_US")
      o_lost=$(( R_LOST > o_lost ? R_LOST : o_lost )); o_dup=$(( R_DUP > o_dup ? R_DUP : o_dup ))
      run_one mosq "$qos" "$mode"
      row "$qos" "$mode" mosquitto_sub
      m_rate=$(best max "$m_rate" "$R_RATE"); m_cpu=$(best min "$m_cpu" "$R_CPU_US")
      run_one floor "$qos" "$mode"
      row "$qos" "$mode" floor
      f_cpu=$(best min "$f_cpu" "$R_CPU_US")
    done
    awk -v f="$f_cpu" -v d="$m_cpu" -v q="$qos" -v m="$mode" \
      'BEGIN { printf "QoS %s %s floor (for information): %s us/msg, %.2f of mosquitto_sub'"'"'s\n", q, m, f, f / d }'
    if [ "$mode" = queued ]; then
      awk -v c="$o_cpu" -v d="$m_cpu" -v q="$qos" \
        'BEGIN { printf "QoS %s queued best (for information): ventaro %s us/msg, mosquitto_sub %s us/msg; ratio ventaro/mosquitto_sub: CPU per message %.2f\n", q, c, d, c / d }'
      target "qos${qos}_queued_lost" "$o_lost" 0 "$([ "$o_lost" -eq 0 ] && echo 1 || echo 0)"
      continue
    fi
    awk -v a="$o_rate" -v b="$m_rate" -v c="$o_cpu" -v d="$m_cpu" -v q="$qos" \
      'BEGIN { printf "QoS %s best: ventaro %s msg/s %s us/msg, mosquitto_sub %s msg/s %s us/msg; ratios ventaro/mosquitto_sub: rate %.2f, CPU per message %.2f\n", q, a, c, b, d, a / b, c / d }'
    half=$(awk -v b="$m_cpu" 'BEGIN { printf "%.2f", b / 2 }')
    target "qos${qos}_cpu_us_per_msg" "$o_cpu" "$half" "$(awk -v a="$o_cpu" -v b="$m_cpu" 'BEGIN { print (a <= b / 2) }')"
    target "qos${qos}_lost" "$o_lost" 0 "$([ "$o_lost" -eq 0 ] && echo 1 || echo 0)"
    if [ "$qos" = 2 ]; then
      target "qos2_duplicated" "$o_dup" 0 "$([ "$o_dup" -eq 0 ] && echo 1 || echo 0)"
    fi
  done
done
printf '%s\n' "${TARGETS[@]}"
