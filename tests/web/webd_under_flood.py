#!/usr/bin/python3
"""The web program under a flood of connections and beside a page that never reads, with a real
mosquitto, the station service on an emulated selector and qtr57_webd:
  - 10,000 connections that send nothing or half a request, from 200 addresses, and 300 more
    from one address: meanwhile a browser's login, a new page's socket and a command that reaches
    the wire all work; the silent connections are closed after the idle time;
  - a session whose page reads nothing while a flood of news comes: the operator's page keeps
    working, and the slow page's connection is closed.
usage: webd_under_flood.py <qtr57_webd> <qtr57_selectord> <emulated_selector> <mosquitto>
                           <mosquitto_passwd> <mosquitto_pub> <work>
"""
import errno
import json
import os
import resource
import selectors
import socket
import subprocess
import sys
import time

from webd_fixture import Fixture, PageSocket

webd, selectord, selector, mosquitto, mosquitto_passwd, mosquitto_pub, work = sys.argv[1:8]
# Long enough for the test to read its pages between the steps (the pages answer the program's
# pings only when read), short enough to see the silent connections closed.
IDLE = 20
fixture = Fixture(work)
fail = fixture.fail
fixture.start_broker(mosquitto, mosquitto_passwd)
base = "qtr57/flood/EMUL0001"
fixture.start_station(selectord, selector, base)
fixture.start_webd(webd, f"idle_seconds = {IDLE}\n")
soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
if hard != resource.RLIM_INFINITY and hard < 11000:
    fail(f"this test needs 11,000 open files; the limit is {hard}")
resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))


def topic_news(key, value):
    return lambda news: news.get("kind") == "topic" and news.get("base") == base and \
        news.get("key") == key and news.get("value") == value


def program_holds(peer_port):
    """Whether the program's end of the connection from `peer_port` is still open."""
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        with open(table, encoding="ascii") as rows:
            for row in list(rows)[1:]:
                local, remote, state = row.split()[1:4]
                # ESTABLISHED (01) or CLOSE_WAIT (08): the program has not closed its end.
                if int(local.split(":")[1], 16) == fixture.web_port and \
                        int(remote.split(":")[1], 16) == peer_port and state in ("01", "08"):
                    return True
    return False


operator = fixture.session("operator", "op-secret")
page = PageSocket(fixture, operator)
page.news_until(topic_news("rx1", "manual"), 30)


def command_reaches_wire(word):
    before = len(fixture.wire_bytes())
    page.send(json.dumps({"base": base, "rx": 1, "word": word}))
    page.news_until(topic_news("rx1", word), 30)
    fixture.wait_for(f"RX1 {word} on the wire",
                     lambda: any(f"RX1: channel {word} " in line or
                                 (word == "none" and "RX1: remote" in line)
                                 for line in fixture.wire_bytes()[before:]), 30)


command_reaches_wire("none")

# --- 10,000 silent connections, and 300 from one address ---
# Each connect waits for its handshake, so that every one is a connection the program holds (or
# closed) rather than a SYN the kernel dropped from a full queue and retries for minutes. A few
# hundred are on their way at a time, as a flood's are; the page answers for itself meanwhile,
# as a browser does.
sources = [f"127.0.1.{n}" for n in range(1, 201)] * 50 + ["127.0.0.2"] * 300
flood = []
connecting = selectors.DefaultSelector()
waiting = {}
last_ping = time.monotonic()
while sources or waiting:
    while sources and len(waiting) < 250:
        connection = socket.socket()
        connection.bind((sources.pop(), 0))
        connection.setblocking(False)
        error = connection.connect_ex(("127.0.0.1", fixture.web_port))
        if error not in (0, errno.EINPROGRESS):
            fail(f"connection {len(flood) + len(waiting)} of the flood: {os.strerror(error)}")
        connecting.register(connection, selectors.EVENT_WRITE)
        waiting[connection] = time.monotonic()
    for key, _ in connecting.select(timeout=1):
        connection = key.fileobj
        connecting.unregister(connection)
        del waiting[connection]
        error = connection.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR)
        if error:
            fail(f"connection {len(flood)} of the flood: {os.strerror(error)}")
        flood.append(connection)
    now = time.monotonic()
    if any(now - since > 30 for since in waiting.values()):
        fail(f"a connection of the flood found no handshake within 30 s ({len(flood)} made)")
    if now - last_ping > 1:
        page.send("", opcode=9)
        last_ping = now
started = time.monotonic()
# Half of them send half a request.
for connection in flood[::2]:
    try:
        connection.send(b"GET /login HTTP/1.1\r\nHost: 127.0.0.1\r\n")
    except OSError:
        pass

# Meanwhile: a login, a new page, a command on the wire.
viewer = fixture.session("viewer", "view-secret")
second = PageSocket(fixture, operator)
if second.status != 101:
    fail(f"a new page during the flood: status {second.status}")
second.news_until(topic_news("rx1", "none"), 30)
command_reaches_wire("4")
if fixture.webd.poll() is not None:
    fail("the web program ended under the flood")

# Every silent connection is closed by the program within the idle time and a wide margin.
watch = selectors.DefaultSelector()
for connection in flood:
    watch.register(connection, selectors.EVENT_READ)
open_ones = set(flood)
deadline = time.monotonic() + IDLE + 60
while open_ones and time.monotonic() < deadline:
    for key, _ in watch.select(timeout=1):
        try:
            data = key.fileobj.recv(65536)
        except OSError:
            data = b""
        if not data:
            watch.unregister(key.fileobj)
            open_ones.discard(key.fileobj)
    # The page keeps its connection alive meanwhile, as a browser answering pings does.
    page.send("", opcode=9)
if open_ones:
    fail(f"{len(open_ones)} of {len(flood)} silent connections still open "
         f"{time.monotonic() - started:.0f} s after they were made")
for connection in flood:
    connection.close()

# --- A page that reads nothing beside a flood of news ---
slow = PageSocket(fixture, viewer)
slow.connection.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
if slow.status != 101:
    fail(f"the slow page's socket: status {slow.status}")
slow_port = slow.connection.getsockname()[1]
if not program_holds(slow_port):
    fail("the slow page's connection is not among the program's")
lines = "\n".join(f"{n:06d}" + "x" * 200 for n in range(30000)) + "\n"
subprocess.run([mosquitto_pub, "-h", "127.0.0.1", "-p", str(fixture.broker_port), "-u", "operator",
                "-P", "op-secret", "-t", "qtr57/flood/NEWS/availability", "-l"],
               input=lines.encode(), check=True, timeout=120)
# The operator's page reads on and still commands. The broker may drop part of the flood for a
# session that falls behind (its queue is bounded), so the page waits for a word published after
# it, again until it comes.
deadline = time.monotonic() + 120
seen_after = False
while not seen_after and time.monotonic() < deadline:
    subprocess.run([mosquitto_pub, "-h", "127.0.0.1", "-p", str(fixture.broker_port), "-u",
                    "operator", "-P", "op-secret", "-t", "qtr57/flood/NEWS/availability", "-m",
                    "after the flood"], check=True, timeout=30)
    wait_until = time.monotonic() + 5
    while not seen_after and time.monotonic() < wait_until:
        page.connection.settimeout(max(0.1, wait_until - time.monotonic()))
        try:
            opcode, payload = page.receive()
        except (socket.timeout, EOFError):
            break
        if opcode == 8:
            fail("the operator's page was closed after the flood")
        seen_after = opcode == 1 and json.loads(payload).get("value") == "after the flood"
if not seen_after:
    fail("the operator's page never saw the word published after the flood")
command_reaches_wire("2")
# The slow page, blocked for longer than the idle time, is let go by the program. Its socket
# may still hold megabytes of news in the kernel's queues, which a reader would take minutes to
# drain through its small window; the program's end of the connection says it at once.
fixture.wait_for("the program to let go of the page that read nothing",
                 lambda: not program_holds(slow_port), IDLE * 3 + 30)
if fixture.webd.poll() is not None:
    fail("the web program ended")
fixture.finish()
print(f"PASS: 10,300 silent connections closed, logins, pages and commands working meanwhile; "
      f"a page that read nothing through 30,000 news closed, the others working")
