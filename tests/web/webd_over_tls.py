#!/usr/bin/python3
"""The web program over TLS, with a real mosquitto, the station service on an emulated selector and
certificates made by openssl:
  - a key that others may read is refused at the start, with one line naming it;
  - HTTPS and WSS on one port: the login gives a __Host- cookie that is Secure, the page's socket
    opens with it, a plain-HTTP request gets no page;
  - SIGHUP loads a new certificate and key for the next connections; a SIGHUP with a broken key
    keeps the one in use.
usage: webd_over_tls.py <qtr57_webd> <qtr57_selectord> <emulated_selector> <mosquitto>
                        <mosquitto_passwd> <openssl> <work>
"""
import os
import signal
import socket
import ssl
import subprocess
import sys
import time

from webd_fixture import Fixture, PageSocket, free_port, listening

webd, selectord, selector, mosquitto, mosquitto_passwd, openssl, work = sys.argv[1:8]
fixture = Fixture(work)
fail = fixture.fail
fixture.start_broker(mosquitto, mosquitto_passwd)
base = "qtr57/tls/EMUL0001"
fixture.start_station(selectord, selector, base)


def certificate(name):
    """A self-signed certificate for localhost and 127.0.0.1, and its key (mode 0600)."""
    certificate_file, key_file = fixture.path(name + ".pem"), fixture.path(name + ".key")
    subprocess.run([openssl, "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                    "-subj", "/CN=localhost", "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1",
                    "-keyout", key_file, "-out", certificate_file],
                   check=True, capture_output=True, timeout=60)
    os.chmod(key_file, 0o600)
    return certificate_file, key_file


first_certificate, first_key = certificate("first")
second_certificate, second_key = certificate("second")
served_certificate, served_key = fixture.path("served.pem"), fixture.path("served.key")


def serve(certificate_file, key_file):
    with open(served_certificate, "w") as target:
        target.write(open(certificate_file).read())
    with open(served_key, "w") as target:
        target.write(open(key_file).read())
    os.chmod(served_key, 0o600)


def presented():
    """The certificate the program shows a new connection, in DER."""
    context = ssl.create_default_context()
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    with socket.create_connection(("127.0.0.1", fixture.web_port), 10) as raw:
        with context.wrap_socket(raw) as secured:
            return secured.getpeercert(binary_form=True)


def der(certificate_file):
    return ssl.PEM_cert_to_DER_cert(open(certificate_file).read())


# --- A key others may read ---
serve(first_certificate, first_key)
os.chmod(served_key, 0o644)
port = free_port()
config = fixture.path("readable.conf")
with open(config, "w") as file:
    file.write(f"[web]\nport = {port}\ntls_certificate = {served_certificate}\n"
               f"tls_key = {served_key}\n[broker]\nhost = 127.0.0.1\n")
refused = subprocess.run([webd, "--config", config], env=fixture.environment, capture_output=True,
                         text=True, timeout=30)
if refused.returncode != 1 or not refused.stderr.startswith(f"qtr57_webd: {served_key}: ") or \
        listening(port):
    fail(f"a key others may read: status {refused.returncode}, {refused.stderr!r}")
os.chmod(served_key, 0o600)

# --- HTTPS and WSS ---
fixture.tls = ssl.create_default_context(cafile=first_certificate)
fixture.start_webd(webd, f"tls_certificate = {served_certificate}\ntls_key = {served_key}\n")
response, _ = fixture.request("GET", "/login")
if response.status != 200:
    fail(f"GET /login over TLS: {response.status}")
response, _ = fixture.login("operator", "op-secret")
cookie = response.getheader("Set-Cookie") or ""
parts = [part.strip() for part in cookie.split(";")]
if response.status != 303 or not parts[0].startswith("__Host-qtr57=") or \
        not {"HttpOnly", "SameSite=Strict", "Path=/", "Secure"} <= set(parts):
    fail(f"the session cookie over TLS: {response.status} {cookie}")
page = PageSocket(fixture, parts[0])
if page.status != 101:
    fail(f"the page's socket over TLS: status {page.status}")
page.news_until(lambda news: news.get("kind") == "topic" and news.get("base") == base and
                news.get("key") == "availability" and news.get("value") == "online", 30)
with socket.create_connection(("127.0.0.1", fixture.web_port), 10) as plain:
    plain.sendall(b"GET /login HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
    plain.settimeout(10)
    try:
        answer = plain.recv(65536)
    except OSError:
        answer = b""
    if b"<form" in answer or answer.startswith(b"HTTP/1.1 200"):
        fail(f"plain HTTP on the TLS port got a page: {answer[:100]!r}")

# --- SIGHUP: a new certificate; then a broken key keeps it ---
if presented() != der(first_certificate):
    fail("the program does not show the certificate it was given")
serve(second_certificate, second_key)
fixture.webd.send_signal(signal.SIGHUP)
fixture.wait_for("the new certificate after SIGHUP", lambda: presented() == der(second_certificate))
with open(served_key, "w") as file:
    file.write("-----BEGIN PRIVATE KEY-----\nbroken\n-----END PRIVATE KEY-----\n")
fixture.webd.send_signal(signal.SIGHUP)
fixture.wait_for("a line on the broken key",
                 lambda: "not a certificate and its key" in open(fixture.path("webd.err")).read())
time.sleep(0.5)
if presented() != der(second_certificate) or fixture.webd.poll() is not None:
    fail("a broken key on SIGHUP did not keep the certificate in use")
fixture.finish()
print("PASS: a readable key refused; HTTPS, WSS and a Secure __Host- cookie; no page over plain "
      "HTTP; SIGHUP loads a new certificate and keeps it over a broken one")
