#!/usr/bin/env bash
# --stations against a broker that retains many stations (an MQTT broker of the test's own):
#   - waited for until the broker has sent all it retains: every station listed, each state as
#     the broker holds it (never "unknown"), status 0, nothing on standard error;
#   - cut short by the shortest bound (0.1 s): one line on standard error saying so and how many
#     stations were seen, that many lines listed, and status 3.
# usage: panel_lists_stations.sh <panel> <mosquitto> <python3> <stations> <work>
set -euo pipefail
panel=$1
mosquitto=$2
python=$3
count=$4
work=$5
rm -rf "$work"
mkdir -p "$work/config/qtr57_remote_interface"
here=$(cd "$(dirname "$0")" && pwd)
source "$here/checks.sh"
source "$scripts/lib/test-broker.sh"

port=$(free_port)
write_broker_config "$work/mosquitto.conf" "$port"
# Room for every retained word a listing is sent at once: with the default bound of 1,000 the
# broker drops some of them for a listing that reads slowly (under the sanitizers), and the
# listing cannot be complete. (0, "no bound", stops all delivery in this mosquitto, 2.0.11.)
echo "max_queued_messages 1000000" >>"$work/mosquitto.conf"
"$mosquitto" -c "$work/mosquitto.conf" >"$work/broker.log" 2>&1 &
broker=$!
trap 'kill $broker 2>/dev/null || true' EXIT
for _ in $(seq 100); do
  mosquitto_pub -h 127.0.0.1 -p "$port" -t probe -n 2>/dev/null && break
  sleep 0.1
done

# The stations' retained words, published as fast as one connection takes them: station i is
# online, its link up, RX1 manual, RX2 channel i % 6 + 1. A QoS 1 publish last, whose
# acknowledgement says the broker has stored every one before it.
"$python" - "$port" "$count" <<'EOF'
import socket, struct, sys

def packet(kind, body):
    length, encoded = len(body), b""
    while True:
        digit, length = length % 128, length // 128
        encoded += bytes([digit | (128 if length else 0)])
        if not length:
            return bytes([kind]) + encoded + body

def text(value):
    data = value.encode()
    return struct.pack(">H", len(data)) + data

port, count = int(sys.argv[1]), int(sys.argv[2])
connection = socket.create_connection(("127.0.0.1", port))
connection.sendall(packet(0x10, text("MQTT") + bytes([4, 2]) + struct.pack(">H", 60) +
                          text("station-filler")))
assert connection.recv(4)[:2] == b"\x20\x02"
burst = bytearray()
for i in range(count):
    base = "fleet/s%05d" % i
    for topic, word in (("availability", "online"), ("link", "up"), ("rx1/state", "manual"),
                        ("rx2/state", str(i % 6 + 1))):
        burst += packet(0x31, text(base + "/" + topic) + word.encode())
connection.sendall(bytes(burst))
connection.sendall(packet(0x32, text("fleet-done") + struct.pack(">H", 1) + b"done"))
answer = b""
while len(answer) < 4:
    answer += connection.recv(4 - len(answer))
assert answer[:2] == b"\x40\x02", answer
connection.sendall(b"\xe0\x00")
EOF

printf '[mqtt]\nhost = 127.0.0.1\nport = %s\n' "$port" >"$work/config/qtr57_remote_interface/mqtt.conf"
list() {
  env -u DISPLAY -u WAYLAND_DISPLAY XDG_CONFIG_HOME="$work/config" "$panel" --stations "$@"
}

# --- Waited for: complete and right ---
status=0
started=$EPOCHREALTIME
list --wait 600 >"$work/all.out" 2>"$work/all.err" || status=$?
took=$(awk -v s="$started" -v e="$EPOCHREALTIME" 'BEGIN { printf "%.1f", e - s }')
((status == 0)) || fail "status $status:"$'\n'"$(cat "$work/all.err")"
[[ ! -s $work/all.err ]] || fail "said on standard error:"$'\n'"$(cat "$work/all.err")"
listed=$(grep -c '^fleet/s' "$work/all.out" || true)
((listed == count)) || fail "$listed of $count stations listed"
wrong=$("$python" - "$work/all.out" <<'EOF'
import sys
wrong = 0
for line in open(sys.argv[1]):
    base, _, rest = line.rstrip("\n").partition(": ")
    i = int(base[len("fleet/s"):])
    if rest != "online, link up, RX1 manual, RX2 %d" % (i % 6 + 1):
        wrong += 1
        if wrong <= 3:
            print(line.rstrip(), file=sys.stderr)
print(wrong)
EOF
)
((wrong == 0)) || fail "$wrong of $count lines not as the broker holds them"

# --- A bound too short: said, counted, and a status that tells ---
status=0
# The shortest bound there is; a fast machine may have had every station by then, but not the
# broker's word that the retained burst has ended.
list --wait 0.1 >"$work/cut.out" 2>"$work/cut.err" || status=$?
((status == 3)) || fail "cut short: status $status:"$'\n'"$(tail -3 "$work/cut.err")"
(($(wc -l <"$work/cut.err") == 1)) || fail "not one line:"$'\n'"$(cat "$work/cut.err")"
seen=$(grep -oE 'incomplete, [0-9]+ station' "$work/cut.err" | grep -oE '[0-9]+') ||
  fail "no count in:"$'\n'"$(cat "$work/cut.err")"
shown=$(grep -c '^fleet/s' "$work/cut.out" || true)
((seen == shown && shown <= count)) || fail "said $seen, listed $shown of $count"

echo "PASS: $count retained stations listed whole and right in $took s; with --wait 0.1," \
  "$shown listed, one line said so, status 3"
