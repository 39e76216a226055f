#!/usr/bin/env bash
# The station service reloaded 1,000 times while its broker drops every connect: two listeners on
# loopback whose backlogs are full, so that the kernel drops each SYN, and mqtt.conf alternating
# between their ports, so that each reload makes a new connection and gives up on the old one.
# The service runs with the soft limit of descriptors systemd gives services:
#   - each reload is handled on its own (RELOADING=1, then READY=1) and starts a connection of its
#     own (a thread not seen before), and some of the connects given up on do hang;
#   - no open fails for want of descriptors, and the descriptors stay below the limit;
#   - once the listeners are gone and the hanging connects end, descriptors and threads are back
#     where they were while the first connect hung;
#   - a reload then connects at once, and SIGTERM ends the service with status 0.
# usage: service_reloads_while_unreachable.sh <service> <python3> <work> [reloads]
set -euo pipefail
service=$(realpath "$1")
python=$2
work=$3
reloads=${4:-1000}
rm -rf "$work"
here=$(cd "$(dirname "$0")" && pwd)
source "$here/checks.sh"
source "$scripts/lib/station-service.sh"

station_service_environment "$work"

"${headless[@]}" "$python" - "$service" "$work" "$reloads" >"$work/run.log" 2>&1 <<'EOF' || fail "$(cat "$work/run.log")"
import atexit, os, resource, signal, socket, subprocess, sys, time

service, work, reloads = sys.argv[1], sys.argv[2], int(sys.argv[3])
conf = os.path.join(work, "mqtt.conf")
err_path = os.path.join(work, "service.err")


def fail(text):
    print(text, flush=True)
    if service_process.poll() is None:
        service_process.kill()
    # Its lines, less the one each reload says.
    with open(err_path) as err:
        lines = err.read().splitlines()
    said = [line for line in lines if not line.endswith("reloading " + conf)]
    print("%d reloads said, and:" % (len(lines) - len(said)))
    print("\n".join(said))
    sys.exit(1)


def dropping_listener():
    """A listener whose backlog is full: the kernel drops each further SYN, and a connect hangs."""
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(0)
    port = listener.getsockname()[1]
    fillers = []
    for _ in range(4):
        filler = socket.socket()
        filler.setblocking(False)
        filler.connect_ex(("127.0.0.1", port))  # in progress, never accepted
        fillers.append(filler)
    return [listener] + fillers, port


def write_conf(port):
    # Whole or not at all: the service may read it at any moment.
    with open(conf + ".new", "w") as new:
        new.write("[mqtt]\nhost = 127.0.0.1\nport = %d\n" % port)
    os.rename(conf + ".new", conf)


listeners = [dropping_listener(), dropping_listener()]
ports = [port for _, port in listeners]
time.sleep(0.2)
write_conf(ports[0])

name = "qtr57_selectord_reloads_%d" % os.getpid()
notify = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
notify.bind("\0" + name)


def soft_limit():
    # What systemd gives a service unless its unit asks for more.
    hard = resource.getrlimit(resource.RLIMIT_NOFILE)[1]
    wanted = 1024 if hard == resource.RLIM_INFINITY else min(1024, hard)
    resource.setrlimit(resource.RLIMIT_NOFILE, (wanted, hard))


with open(err_path, "w") as err:
    service_process = subprocess.Popen(
        [service, "--config", conf, "--serial", "ABSENT01"],
        env=dict(os.environ, NOTIFY_SOCKET="@" + name), stdout=subprocess.DEVNULL, stderr=err,
        preexec_fn=soft_limit)
pid = service_process.pid
# Never left running, whatever ends the test.
atexit.register(lambda: service_process.poll() is None and service_process.kill())


def wait_told(word, patience=60):
    """The messages to systemd up to `word`, which must come within `patience` seconds."""
    told = []
    end = time.monotonic() + patience
    while word not in told:
        left = end - time.monotonic()
        if left <= 0 or service_process.poll() is not None:
            fail("no %s from the service (told: %s)" % (word, told))
        notify.settimeout(left)
        try:
            told += notify.recv(4096).decode(errors="replace").split("\n")
        except socket.timeout:
            pass
    return told


def counts():
    descriptors = len(os.listdir("/proc/%d/fd" % pid))
    with open("/proc/%d/status" % pid) as status:
        threads = int(next(l for l in status if l.startswith("Threads:")).split()[1])
    return descriptors, threads


def hanging_connects():
    """The service's sockets in SYN_SENT towards the listeners."""
    inodes = set()
    for fd in os.listdir("/proc/%d/fd" % pid):
        try:
            target = os.readlink("/proc/%d/fd/%s" % (pid, fd))
        except OSError:
            continue
        if target.startswith("socket:["):
            inodes.add(target[8:-1])
    hanging = 0
    with open("/proc/%d/net/tcp" % pid) as table:
        next(table)
        for line in table:
            fields = line.split()
            remote_port = int(fields[2].split(":")[1], 16)
            if fields[3] == "02" and remote_port in ports and fields[9] in inodes:
                hanging += 1
    return hanging


def tids():
    return set(os.listdir("/proc/%d/task" % pid))


wait_told("READY=1")
# The start: the service's first connect hanging, its socket and thread included.
for _ in range(300):
    if hanging_connects() > 0:
        break
    time.sleep(0.1)
else:
    fail("the first connect did not hang: the test shows nothing")
start = counts()
with open("/proc/%d/limits" % pid) as limits:
    limit = int(next(l for l in limits if l.startswith("Max open files")).split()[3])
seen = tids()
first_threads = set(seen)
peak = start
told_reloads = 0
began = time.monotonic()
for reload in range(reloads):
    write_conf(ports[(reload + 1) % 2])
    service_process.send_signal(signal.SIGHUP)
    # Before the next SIGHUP, so that no two are taken as one.
    told_reloads += wait_told("READY=1").count("RELOADING=1")
    seen |= tids()
    now = counts()
    peak = (max(peak[0], now[0]), max(peak[1], now[1]))
took = time.monotonic() - began
hanging = hanging_connects()
new_threads = len(seen - first_threads)

with open(err_path) as err:
    lines = err.read().splitlines()
if told_reloads != reloads:
    fail("%d reloads told for %d SIGHUPs" % (told_reloads, reloads))
if sum(line.endswith("reloading " + conf) for line in lines) != reloads:
    fail("not one 'reloading' line per SIGHUP")
if any("connection is kept" in line for line in lines):
    fail("a reload kept the connection though the port changed")
# Each connection has a thread of its own, started by the reload that made it.
if new_threads < reloads * 9 // 10:
    fail("%d threads started in %d reloads: most made no new connection" % (new_threads, reloads))
if hanging < 2 or peak[1] <= start[1]:
    fail("%d connects hanging, threads at most %d from %d: the connects given up on did not hang"
         % (hanging, peak[1], start[1]))
if peak[0] >= limit or any("Too many open files" in line for line in lines):
    fail("descriptors ran out: at most %d of %d" % (peak[0], limit))

for sockets, _ in listeners:
    for held in sockets:
        held.close()
# The kernel now answers the retransmitted SYNs with a reset: each hanging connect ends at its
# next retransmit, at the latest some two minutes after it began.
ended = time.monotonic()
after = counts()
while after[0] > start[0] or after[1] > start[1]:
    if time.monotonic() - ended > 150 or service_process.poll() is not None:
        fail("descriptors and threads at %s, from %s at the start" % (after, start))
    time.sleep(0.2)
    after = counts()
back_in = time.monotonic() - ended

# Still serving: one more reload makes a connection, whose connect now goes at once (refused, as
# nothing listens there any more).
last = ports[(reloads + 1) % 2]  # not the port of the last reload
write_conf(last)
service_process.send_signal(signal.SIGHUP)
wait_told("READY=1")
refused = "cannot reach the broker at 127.0.0.1:%d (Connection refused)" % last
for _ in range(300):
    with open(err_path) as err:
        if refused in err.read():
            break
    time.sleep(0.1)
else:
    fail("the reload after the hanging connects ended made no connect")
service_process.send_signal(signal.SIGTERM)
try:
    status = service_process.wait(30)
except subprocess.TimeoutExpired:
    fail("SIGTERM did not end the service")
if status != 0:
    fail("status %d after SIGTERM" % status)
print("%d reloads in %.1f s, %d new threads; descriptors %d, threads %d at the start (limit %d);"
      " at most %d and %d, %d connects hanging at the end; back to %d and %d %.1f s after the"
      " listeners closed; status 0 after SIGTERM"
      % (reloads, took, new_threads, start[0], start[1], limit, peak[0], peak[1], hanging,
         after[0], after[1], back_in))
EOF
echo "PASS: $(cat "$work/run.log")"
