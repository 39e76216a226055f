#!/usr/bin/python3
"""The web program between browsers and a station, with a real mosquitto (password file and ACL:
an operator, a read-only viewer and the station's own user), the station service on an emulated
selector, and qtr57_webd:
  - security headers on every page; no page that needs a session without one;
  - a wrong password refused with one generic answer, the next try delayed; a login form from
    another origin refused; the right password gives an HttpOnly, SameSite=Strict cookie;
  - the socket: none without a cookie, with a forged one, or from another origin; with the
    session, the station's retained words at once and a command that puts the byte on the wire;
  - asked before any command, the broker's verdict on each receiver: the operator may command
    both, the viewer neither, a user whose rules refuse RX1's set topic only RX2; the read-only
    viewer's command changes nothing on the wire;
  - /../ and friends give no file; an oversized request, too many headers and an oversized
    socket message are refused;
  - logout closes the session's socket and its cookie opens nothing any more;
  - plain HTTP on a non-loopback address refused at start; with the unsafe key, a line says so.
usage: webd_on_station.py <qtr57_webd> <qtr57_selectord> <emulated_selector> <mosquitto>
                          <mosquitto_passwd> <work>
"""
import json
import os
import signal
import socket
import subprocess
import sys
import time

from webd_fixture import Fixture, PageSocket, free_port, listening

webd, selectord, selector, mosquitto, mosquitto_passwd, work = sys.argv[1:7]
fixture = Fixture(work)
fail = fixture.fail
wait_for = fixture.wait_for
fixture.start_broker(mosquitto, mosquitto_passwd)
base = "qtr57/webtest/EMUL0001"
fixture.start_station(selectord, selector, base)
wire_bytes = fixture.wire_bytes
# The watchdog every 0.4 s asked, as systemd would.
fixture.start_webd(webd, "largest_message = 1024\n", watchdog_usec=400000)
web_port = fixture.web_port
origin = fixture.origin
environment = fixture.environment
webd_err = fixture.path("webd.err")
processes = fixture.processes


request = fixture.request


SECURITY = {
    "Content-Security-Policy": "default-src 'self'; script-src 'self'; style-src 'self'; "
                               "img-src 'self'; connect-src 'self'; object-src 'none'; "
                               "base-uri 'none'; form-action 'self'; frame-ancestors 'none'",
    "X-Frame-Options": "DENY",
    "X-Content-Type-Options": "nosniff",
    "Referrer-Policy": "same-origin",
    "Cache-Control": "no-store",
}


def check_security(response, what):
    for name, value in SECURITY.items():
        if response.getheader(name) != value:
            fail(f"{what}: {name} is {response.getheader(name)!r}")


for path in ("/login", "/app.css", "/live.js", "/images/slot_free@2x.png"):
    response, data = request("GET", path)
    if response.status != 200 or not data:
        fail(f"GET {path}: {response.status}")
    check_security(response, "GET " + path)
for path in ("/stations", "/station?base=x", "/"):
    response, _ = request("GET", path)
    check_security(response, "GET " + path)
    if response.status != 303 or response.getheader("Location") != "/login":
        fail(f"GET {path} without a session: {response.status} {response.getheader('Location')}")


def login(user, password, with_origin=origin):
    return fixture.login(user, password, with_origin)


# --- Logins ---
response, _ = login("operator", "op-secret", "http://evil.example")
if response.status != 403 or response.getheader("Set-Cookie"):
    fail(f"a login form from another origin: {response.status}")
response, _ = login("operator", "op-secret", None)
if response.status != 403:
    fail(f"a login form without an origin: {response.status}")
response, _ = login("operator", "wrong")
if response.status != 303 or response.getheader("Location") != "/login?failed" or \
        response.getheader("Set-Cookie"):
    fail(f"a wrong password: {response.status} {response.getheader('Location')}")
response, took = login("nobody", "wrong")
if response.getheader("Location") != "/login?failed":
    fail("an unknown user was not answered as a wrong password")
# The second failure from this address waits at least the first delay (a lower bound: a loaded
# machine only makes it longer).
if took < 0.9:
    fail(f"the second failed login from one address was answered after {took:.2f} s")
time.sleep(2.5)
response, _ = login("operator", "op-secret")
cookie = response.getheader("Set-Cookie") or ""
if response.status != 303 or response.getheader("Location") != "/stations":
    fail(f"the right password: {response.status} {response.getheader('Location')}")
parts = [part.strip() for part in cookie.split(";")]
name, _, token = parts[0].partition("=")
if name != "qtr57" or len(token) != 32 or not {"HttpOnly", "SameSite=Strict", "Path=/"} <= set(parts):
    fail("the session cookie: " + cookie)
session = f"{name}={token}"
response, _ = request("GET", "/stations", headers={"Cookie": session})
if response.status != 200:
    fail(f"/stations with the session: {response.status}")


# --- The socket ---
def Socket(cookie=None, from_origin=origin):
    return PageSocket(fixture, cookie, from_origin)


def topic_news(key, value):
    return lambda news: news.get("kind") == "topic" and news.get("base") == base and \
        news.get("key") == key and news.get("value") == value


forged = "qtr57=" + os.urandom(16).hex()
for what, attempt in (("no cookie", Socket()), ("a forged cookie", Socket(forged)),
                      ("another origin", Socket(session, "http://evil.example")),
                      ("no origin", Socket(session, None))):
    if attempt.status == 101:
        fail(f"a socket with {what} was upgraded")

page = Socket(session)
if page.status != 101:
    fail(f"the socket with the session: status {page.status}")
page.news_until(lambda news: news.get("kind") == "hello" and news.get("user") == "operator")
page.news_until(topic_news("link", "up"), 30)
page.news_until(topic_news("rx1", "manual"), 30)


def verdicts(socket_of_page):
    """The broker's verdict on each receiver of the station, asked before any command."""
    found = {}

    def take(news):
        if news.get("kind") in ("allowed", "denied") and news.get("base") == base:
            found[news.get("rx")] = news["kind"]
        return len(found) == 2

    socket_of_page.send(json.dumps({"ask": "may-command", "base": base}))
    socket_of_page.news_until(take)
    return found


if verdicts(page) != {1: "allowed", 2: "allowed"}:
    fail("the operator may not command both receivers")
before = len(wire_bytes())
page.send(json.dumps({"base": base, "rx": 1, "word": "3"}))
page.news_until(topic_news("rx1", "3"))
wait_for("the byte of RX1 on channel 3 on the wire",
         lambda: any("RX1: channel 3 " in line for line in wire_bytes()[before:]),
         10)
wire_after_operator = wire_bytes()

# A second page of the same session is in step at once.
second = Socket(session)
second.news_until(topic_news("rx1", "3"))

# A command for no station of the broker is refused, not published.
page.send(json.dumps({"base": "qtr57/none/such", "rx": 1, "word": "2"}))
page.news_until(lambda news: news.get("kind") == "refused")

# --- The read-only viewer ---
time.sleep(0.1)
response, _ = login("viewer", "view-secret")
viewer_cookie = (response.getheader("Set-Cookie") or "").split(";")[0]
if response.status != 303 or not viewer_cookie.startswith("qtr57="):
    fail(f"the viewer's login: {response.status}")
viewer = Socket(viewer_cookie)
viewer.news_until(topic_news("rx1", "3"), 30)
if verdicts(viewer) != {1: "denied", 2: "denied"}:
    fail("the viewer may command a receiver")
viewer.send(json.dumps({"base": base, "rx": 1, "word": "5"}))
time.sleep(2)
if wire_bytes() != wire_after_operator:
    fail("the viewer's command reached the wire:\n" + "\n".join(wire_bytes()))
# A user whose rules refuse RX1's commands and allow RX2's: a verdict for each receiver.
response, _ = login("half", "half-secret")
half = Socket((response.getheader("Set-Cookie") or "").split(";")[0])
half.news_until(topic_news("rx1", "3"), 30)
if verdicts(half) != {1: "denied", 2: "allowed"}:
    fail("not one verdict per receiver for a user who may command RX2 only")

# --- A flood of commands from one session: dropped beyond the rate, the socket closed ---
mosquitto_sub = os.path.join(os.path.dirname(mosquitto_passwd), "mosquitto_sub")
commands_log = fixture.path("commands.log")
counter = subprocess.Popen([mosquitto_sub, "-h", "127.0.0.1", "-p", str(fixture.broker_port),
                            "-u", "operator", "-P", "op-secret", "-t", base + "/rx2/set"],
                           stdout=open(commands_log, "w"), stderr=subprocess.DEVNULL)
processes.append(counter)
time.sleep(1)
flooder = Socket(session)
flooder.news_until(lambda news: news.get("kind") == "hello")
for count in range(300):
    flooder.send(json.dumps({"base": base, "rx": 2, "word": "1" if count % 2 else "2"}))
code = flooder.closed_within(10)
if code not in (1008, "reset"):
    fail(f"a flood of commands: close code {code}, not 1008")
time.sleep(2)
counter.terminate()
counter.wait(10)
# The allowance (20 a second, up to two seconds' worth in reserve) and what came in the flood's
# own time, with a wide margin; without the bound all 300 would be published.
flood_published = len(open(commands_log).read().split())
if not 1 <= flood_published <= 80:
    fail(f"a flood of 300 commands published {flood_published}")

# --- Paths and bounds ---
for raw_path in ("/../etc/passwd", "/%2e%2e/%2e%2e/etc/passwd", "/images/../../../../etc/passwd",
                 "/images/..%2fweb_server.cpp", "//etc/passwd", "/login/../../etc/passwd"):
    with socket.create_connection(("127.0.0.1", web_port), 10) as raw:
        raw.sendall(f"GET {raw_path} HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n".encode())
        answer = b""
        while True:
            chunk = raw.recv(65536)
            if not chunk:
                break
            answer += chunk
    status = int(answer.split(b" ")[1]) if answer.startswith(b"HTTP/1.1 ") else 0
    if status == 200 or b"root:" in answer:
        fail(f"GET {raw_path}: {answer[:200]!r}")

response, _ = request("POST", "/login", "user=a&password=" + "x" * 100000,
                      {"Origin": origin, "Content-Type": "application/x-www-form-urlencoded"})
if response.status != 413:
    fail(f"an oversized request: {response.status}")
response, _ = request("GET", "/login", headers={f"X-Many-{n}": "1" for n in range(100)})
if response.status != 431:
    fail(f"a request with 100 headers: {response.status}")
big = Socket(session)
big.news_until(lambda news: news.get("kind") == "hello")
big.send("x" * 5000)
# The server stops reading at once: the close frame may be lost to the reset of the unread rest.
code = big.closed_within(10)
if code not in (1009, "reset"):
    fail(f"an oversized socket message: close code {code}, not 1009")

# --- Logout ---
response, _ = request("POST", "/logout", "", {"Origin": origin, "Cookie": session})
if response.status != 303 or "Max-Age=0" not in (response.getheader("Set-Cookie") or ""):
    fail(f"logout: {response.status} {response.getheader('Set-Cookie')}")
if page.closed_within(10) is None:
    fail("the session's socket stayed open after logout")
if Socket(session).status == 101:
    fail("the cookie of a session logged out still opens a socket")
response, _ = request("GET", "/stations", headers={"Cookie": session})
if response.status != 303:
    fail(f"/stations after logout: {response.status}")
if fixture.webd.poll() is not None:
    fail("the web program ended")
log = open(webd_err, errors="replace").read()
for secret in ("op-secret", "view-secret"):
    if secret in log:
        fail("a password is in the web program's lines")
if "CRITICAL" in log or "WARNING **" in log:
    fail("the libraries complained of the web program's calls:\n" + log)

# --- systemd: readiness, status, the watchdog, a reload, the way out ---
time.sleep(1.5)
notified = fixture.notifications()
for wanted in ("READY=1", "WATCHDOG=1"):
    if wanted not in notified:
        fail(f"no {wanted}: {notified}")
if notified.count("WATCHDOG=1") < 2:
    fail(f"keep-alives: {notified}")
statuses = [line for line in notified if line.startswith("STATUS=")]
if not statuses or not statuses[0].startswith("STATUS=") or "session(s)" not in statuses[0]:
    fail(f"no status: {notified}")
fixture.webd.send_signal(signal.SIGHUP)
wait_for("a reload's RELOADING=1 and READY=1", lambda: "RELOADING=1" in fixture.notifications() and
         fixture.notifications().count("READY=1") >= 2)
fixture.webd.terminate()
if fixture.webd.wait(10) != 0 or "STOPPING=1" not in fixture.notifications():
    fail(f"SIGTERM: status {fixture.webd.returncode}, {fixture.notifications()}")

# --- Plain HTTP on the network ---
public = os.path.join(work, "public.conf")
unsafe_port = free_port()
with open(public, "w") as file:
    file.write(f"[web]\nlisten = 0.0.0.0\nport = {unsafe_port}\n[broker]\nhost = 127.0.0.1\n")
refused = subprocess.run([webd, "--config", public], env=environment, capture_output=True,
                         text=True, timeout=30)
if refused.returncode != 1 or "is not loopback" not in refused.stderr or listening(unsafe_port):
    fail(f"plain HTTP on 0.0.0.0: status {refused.returncode}, {refused.stderr!r}")
for attempt in range(5):
    with open(public, "w") as file:
        file.write(f"[web]\nlisten = 0.0.0.0\nport = {unsafe_port}\n"
                   f"unsafe_plain_http_on_network = true\n[broker]\nhost = 127.0.0.1\n")
    unsafe_err = os.path.join(work, "unsafe.err")
    unsafe = subprocess.Popen([webd, "--config", public], env=environment,
                              stdout=subprocess.DEVNULL, stderr=open(unsafe_err, "w"))
    processes.append(unsafe)
    wait_for("the unsafe web program", lambda: listening(unsafe_port) or unsafe.poll() is not None)
    # A port free a moment ago may have been taken meanwhile: another try on another.
    if unsafe.poll() is None or "Address already in use" not in open(unsafe_err).read():
        break
    unsafe_port = free_port()
if unsafe.poll() is not None:
    fail(f"the web program with the unsafe key ended: {open(unsafe_err).read()}")
unsafe.terminate()
unsafe.wait(10)
if "UNSAFE: plain HTTP on 0.0.0.0" not in open(unsafe_err).read():
    fail("no line says the plain HTTP on the network is unsafe")

fixture.stop_all()
print(f"PASS: logins, cookie, origins, socket and the byte on the wire, "
      f"{flood_published} of 300 flooded commands published, viewer kept off the wire, paths, bounds, "
      f"logout, plain HTTP refused on the network")
