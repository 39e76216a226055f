"""What the web program's tests start: a mosquitto with a password file and an ACL (an operator,
a read-only viewer and the station's own user), the station service on an emulated selector, and
qtr57_webd, each in the test's work folder, on ports free at the time."""
import atexit
import base64
import http.client
import json
import os
import shlex
import shutil
import socket
import struct
import subprocess
import sys
import threading
import time
import traceback

USERS = (("operator", "op-secret"), ("viewer", "view-secret"), ("station", "st-secret"),
         ("half", "half-secret"))
# "half" commands RX2 of every station and may not command RX1.
ACL = ("user operator\ntopic readwrite qtr57/#\n"
       "user viewer\ntopic read qtr57/#\n"
       "user station\ntopic readwrite qtr57/#\n"
       "user half\ntopic readwrite qtr57/#\ntopic deny qtr57/+/+/rx1/set\n")
# A page's own origin, whatever the port.
SAME = object()
# How the web program is started, as docs/web.md shows it.
START = "{webd} --config {config} "
# The station's environment: no desktop, no unit of systemd's, its state in the work folder.
UNSET = ("DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "JOURNAL_STREAM",
         "NOTIFY_SOCKET", "WATCHDOG_USEC", "WATCHDOG_PID", "CREDENTIALS_DIRECTORY",
         "STATE_DIRECTORY", "QT_NO_GLIB")


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def listening(port):
    try:
        socket.create_connection(("127.0.0.1", port), 0.5).close()
        return True
    except OSError:
        return False


class Fixture:
    def __init__(self, work):
        self.work = work
        shutil.rmtree(work, ignore_errors=True)
        os.makedirs(work)
        self.processes = []
        # Whatever way the test ends (an exception included), nothing it started outlives it.
        atexit.register(self.stop_all)
        # An ssl.SSLContext when the web program speaks TLS.
        self.tls = None
        self.lock = threading.Lock()
        self.environment = {key: value for key, value in os.environ.items() if key not in UNSET}
        self.environment["XDG_STATE_HOME"] = os.path.join(work, "state")
        self.environment["RUNTIME_DIRECTORY"] = os.path.join(work, "run")
        os.makedirs(self.environment["RUNTIME_DIRECTORY"])

    def path(self, name):
        return os.path.join(self.work, name)

    def fail(self, text):
        print("FAIL: " + text, file=sys.stderr)
        traceback.print_stack(limit=4, file=sys.stderr)
        for name in sorted(os.listdir(self.work)):
            if name.endswith((".log", ".err", ".out")):
                text = open(self.path(name), errors="replace").read()[-3000:]
                print(f"--- {name}:\n{text}", file=sys.stderr)
        self.stop_all()
        sys.exit(1)

    def stop_all(self):
        for process in reversed(self.processes):
            if process.poll() is None:
                process.terminate()
                try:
                    process.wait(10)
                except subprocess.TimeoutExpired:
                    process.kill()

    def finish(self):
        """Ends the web program as systemd would, which must end with status 0 (a sanitizer's
        report would make it other), and everything else the test started."""
        if self.webd.poll() is None:
            self.webd.terminate()
            try:
                self.webd.wait(30)
            except subprocess.TimeoutExpired:
                self.fail("the web program did not end on SIGTERM")
        if self.webd.returncode != 0:
            self.fail(f"the web program ended with status {self.webd.returncode}")
        self.stop_all()

    def wait_for(self, what, check, seconds=20):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if check():
                return
            time.sleep(0.1)
        self.fail("timed out waiting for " + what)

    def start(self, command, name, **options):
        process = subprocess.Popen(command, env=self.environment,
                                   stdout=open(self.path(name + ".out"), "w"),
                                   stderr=open(self.path(name + ".err"), "w"), **options)
        self.processes.append(process)
        return process

    def start_broker(self, mosquitto, mosquitto_passwd):
        self.broker_port = free_port()
        passwords = self.path("passwords")
        open(passwords, "w").close()
        for user, password in USERS:
            subprocess.run([mosquitto_passwd, "-b", passwords, user, password], check=True)
        with open(self.path("acl"), "w") as file:
            file.write(ACL)
        with open(self.path("mosquitto.conf"), "w") as file:
            file.write(f"listener {self.broker_port} 127.0.0.1\nallow_anonymous false\n"
                       f"persistence false\npassword_file {passwords}\n"
                       f"acl_file {self.path('acl')}\n")
            if os.geteuid() == 0:
                file.write("user root\n")
        self.start([mosquitto, "-c", self.path("mosquitto.conf")], "broker")
        self.wait_for("the broker", lambda: listening(self.broker_port))

    def start_bridged_broker(self, mosquitto, base):
        """A station's own broker, bridged to the test's broker for the topics under `base`, as a
        remote site keeps one; the station's user may use it. Its port in station_broker_port."""
        if not hasattr(self, "station_broker_port"):
            self.station_broker_port = free_port()
        with open(self.path("station-mosquitto.conf"), "w") as file:
            file.write(f"listener {self.station_broker_port} 127.0.0.1\nallow_anonymous false\n"
                       f"persistence false\npassword_file {self.path('passwords')}\n"
                       f"connection station-bridge\naddress 127.0.0.1:{self.broker_port}\n"
                       f"topic {base}/# both 1\nremote_username station\n"
                       f"remote_password st-secret\nremote_clientid bridge-{os.getpid()}\n"
                       f"cleansession true\nkeepalive_interval 5\nrestart_timeout 1\n"
                       f"notifications false\n")
            if os.geteuid() == 0:
                file.write("user root\n")
        process = self.start([mosquitto, "-c", self.path("station-mosquitto.conf")],
                             "station-broker")
        self.wait_for("the station's broker", lambda: listening(self.station_broker_port))
        return process

    def start_station(self, selectord, selector, base, serial="EMUL0001", lines=None,
                      channels=None, broker_port=None, keepalive=None):
        """The station service on an emulated selector (its lines at the start `lines`, as a
        previous run left them, its channels named by `channels`, {channel: name}), on the test's
        broker or the one at `broker_port`, beating every `keepalive` seconds when given; its
        bytes on the wire in <serial>.out."""
        password_file = self.path("station.password")
        with open(password_file, "w") as file:
            file.write("st-secret\n")
        os.chmod(password_file, 0o600)
        config = self.path(f"{serial}.conf")
        with open(config, "w") as file:
            file.write(f"[mqtt]\nhost = 127.0.0.1\nport = {broker_port or self.broker_port}\n"
                       f"username = station\npassword_file = {password_file}\ntopic = {base}\n"
                       f"client_id = webtest-{serial}\n")
            if keepalive:
                file.write(f"keepalive = {keepalive}\n")
        if channels:
            with open(self.path(f"channels-{serial}.conf"), "w", encoding="utf-8") as file:
                file.write("[channels]\n" + "".join(f"{channel} = {name}\n"
                                                     for channel, name in channels.items()))
        chip = ["--lines", lines] if lines else []
        # The emulator's last chip is the selector, its serial EMUL000<number of chips>.
        chip += ["--chips", serial[-1]] if serial != "EMUL0001" else []
        return self.start(["umockdev-wrapper", selector] + chip +
                          [selectord, "--config", config, "--serial", serial], serial)

    def wire_bytes(self, serial="EMUL0001"):
        text = open(self.path(serial + ".out"), errors="replace").read()
        return [line for line in text.splitlines() if line.startswith("#")]

    def start_webd(self, webd, extra="", watchdog_usec=None):
        """qtr57_webd on loopback; with `watchdog_usec`, under a notification socket of the
        test's own, as systemd would start it with WatchdogSec."""
        environment = dict(self.environment)
        if watchdog_usec:
            name = f"qtr57_webd_test_{os.getpid()}_{free_port()}"
            self.notify = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
            self.notify.bind("\0" + name)
            self.notified = []
            # Read all the time: a full queue would block the program's sd_notify, as it would
            # under systemd.
            threading.Thread(target=self.listen, daemon=True).start()
            environment["NOTIFY_SOCKET"] = "@" + name
            environment["WATCHDOG_USEC"] = str(watchdog_usec)
        # A port free a moment ago may be taken by the time the program binds it: another try.
        for attempt in range(5):
            self.web_port = free_port()
            scheme = "https" if self.tls is not None else "http"
            self.origin = f"{scheme}://127.0.0.1:{self.web_port}"
            config = self.path("webd.conf")
            with open(config, "w") as file:
                file.write(f"[web]\nlisten = 127.0.0.1\nport = {self.web_port}\n{extra}"
                           f"[broker]\nhost = 127.0.0.1\nport = {self.broker_port}\n"
                           f"stations = qtr57/#\n")
            command = START.format(webd=shlex.quote(webd), config=shlex.quote(config))
            self.webd = subprocess.Popen(shlex.split(command), env=environment,
                                         stdout=open(self.path("webd.out"), "w"),
                                         stderr=open(self.path("webd.err"), "w"))
            self.processes.append(self.webd)
            self.wait_for("the web program", lambda: listening(self.web_port) or
                          self.webd.poll() is not None)
            if self.webd.poll() is None:
                return
            if "Address already in use" not in open(self.path("webd.err")).read():
                self.fail(f"the web program ended with status {self.webd.returncode}")
        self.fail("no free port for the web program in five tries")

    def listen(self):
        while True:
            message = self.notify.recv(4096)
            with self.lock:
                self.notified += [line for line in message.decode(errors="replace").split("\n")
                                  if line]

    def notifications(self):
        """Every assignment the web program sent to the notification socket so far."""
        with self.lock:
            return list(self.notified)

    def request(self, method, path, body=None, headers=None):
        if self.tls is not None:
            connection = http.client.HTTPSConnection("127.0.0.1", self.web_port, timeout=30,
                                                     context=self.tls)
        else:
            connection = http.client.HTTPConnection("127.0.0.1", self.web_port, timeout=30)
        connection.request(method, path, body=body, headers=headers or {})
        response = connection.getresponse()
        data = response.read()
        connection.close()
        return response, data

    def login(self, user, password, with_origin=SAME):
        """The login form posted: the answer and how long it took."""
        headers = {"Content-Type": "application/x-www-form-urlencoded"}
        with_origin = self.origin if with_origin is SAME else with_origin
        if with_origin is not None:
            headers["Origin"] = with_origin
        started = time.monotonic()
        response, _ = self.request("POST", "/login", f"user={user}&password={password}", headers)
        return response, time.monotonic() - started

    def session(self, user, password):
        """The session cookie ("name=token") of a login that must succeed."""
        response, _ = self.login(user, password)
        cookie = (response.getheader("Set-Cookie") or "").split(";")[0]
        if response.status != 303 or not cookie.startswith(("qtr57=", "__Host-qtr57=")):
            self.fail(f"the login of {user}: {response.status} {response.getheader('Location')}")
        return cookie


class PageSocket:
    """A page's WebSocket as a browser opens it, with `cookie` and from `from_origin` (the page's
    own by default); `status` is the handshake's answer, 101 when upgraded."""

    def __init__(self, fixture, cookie=None, from_origin=SAME):
        self.fail = fixture.fail
        web_port = fixture.web_port
        from_origin = fixture.origin if from_origin is SAME else from_origin
        self.connection = socket.create_connection(("127.0.0.1", web_port), 10)
        if fixture.tls is not None:
            self.connection = fixture.tls.wrap_socket(self.connection, server_hostname="localhost")
        key = base64.b64encode(os.urandom(16)).decode()
        lines = ["GET /socket HTTP/1.1", f"Host: 127.0.0.1:{web_port}", "Upgrade: websocket",
                 "Connection: Upgrade", f"Sec-WebSocket-Key: {key}", "Sec-WebSocket-Version: 13"]
        if from_origin:
            lines.append("Origin: " + from_origin)
        if cookie:
            lines.append("Cookie: " + cookie)
        self.connection.sendall(("\r\n".join(lines) + "\r\n\r\n").encode())
        head = b""
        while b"\r\n\r\n" not in head:
            chunk = self.connection.recv(4096)
            if not chunk:
                break
            head += chunk
        self.status = int(head.split(b" ")[1]) if head.startswith(b"HTTP/1.1 ") else 0
        self.buffer = head.partition(b"\r\n\r\n")[2]

    def send(self, text, opcode=1):
        payload = text.encode() if isinstance(text, str) else text
        mask = os.urandom(4)
        header = bytes([0x80 | opcode])
        if len(payload) < 126:
            header += bytes([0x80 | len(payload)])
        elif len(payload) < 65536:
            header += bytes([0x80 | 126]) + struct.pack(">H", len(payload))
        else:
            header += bytes([0x80 | 127]) + struct.pack(">Q", len(payload))
        masked = bytes(byte ^ mask[at % 4] for at, byte in enumerate(payload))
        self.connection.sendall(header + mask + masked)

    def buffered_at_least(self, count):
        while len(self.buffer) < count:
            chunk = self.connection.recv(65536)
            if not chunk:
                raise EOFError
            self.buffer += chunk

    def receive(self):
        """The next frame, (opcode, payload); a ping is answered first, as a browser does. A frame
        is taken from the buffer only once whole, so that a timeout in the middle of one leaves
        the next call to read it from its start."""
        self.buffered_at_least(2)
        first, second = self.buffer[0], self.buffer[1]
        length, start = second & 0x7F, 2
        if length == 126:
            self.buffered_at_least(4)
            length, start = struct.unpack(">H", self.buffer[2:4])[0], 4
        elif length == 127:
            self.buffered_at_least(10)
            length, start = struct.unpack(">Q", self.buffer[2:10])[0], 10
        self.buffered_at_least(start + length)
        payload = self.buffer[start:start + length]
        self.buffer = self.buffer[start + length:]
        if first & 0x0F == 9:
            self.send(payload, opcode=10)
        return first & 0x0F, payload

    def news_until(self, wanted, seconds=15):
        """The JSON news received until `wanted(news)` held; fails when it never did."""
        deadline = time.monotonic() + seconds
        seen = []
        while time.monotonic() < deadline:
            self.connection.settimeout(max(0.1, deadline - time.monotonic()))
            try:
                opcode, payload = self.receive()
            except (socket.timeout, EOFError):
                break
            if opcode == 1:
                news = json.loads(payload)
                seen.append(news)
                if wanted(news):
                    return seen
            elif opcode == 8:
                break
        self.fail(f"no such news within {seconds} s; seen: {seen[-10:]}")

    def closed_within(self, seconds):
        """The close code once the server closed the socket ("reset" when the connection was
        reset before its close frame was read), or None when it stayed open."""
        self.connection.settimeout(seconds)
        try:
            while True:
                opcode, payload = self.receive()
                if opcode == 8:
                    return struct.unpack(">H", payload[:2])[0] if len(payload) >= 2 else 1005
        except (EOFError, ConnectionError):
            return "reset"
        except socket.timeout:
            return None


def process_under(pid, program):
    """The process running `program` (its executable's path) among `pid`'s descendants."""
    queue = [pid]
    while queue:
        pid = queue.pop(0)
        try:
            if os.readlink(f"/proc/{pid}/exe") == os.path.realpath(program):
                return pid
            with open(f"/proc/{pid}/task/{pid}/children") as children:
                queue += [int(child) for child in children.read().split()]
        except OSError:
            continue
    return None
