#!/usr/bin/python3
"""The web program behind Debian's nginx, as docs/web.md shows it for anything beyond a LAN, with a
real mosquitto and the station service on an emulated selector: through nginx the pages carry the
program's headers, the login gives its cookie, the page's socket opens from nginx's origin (and
not from another) and a command reaches the station's wire.
usage: webd_behind_nginx.py <qtr57_webd> <qtr57_selectord> <emulated_selector> <mosquitto>
                            <mosquitto_passwd> <nginx> <work>
"""
import json
import os
import subprocess
import sys

from webd_fixture import Fixture, PageSocket, free_port, listening

webd, selectord, selector, mosquitto, mosquitto_passwd, nginx, work = sys.argv[1:8]
fixture = Fixture(work)
fail = fixture.fail
fixture.start_broker(mosquitto, mosquitto_passwd)
base = "qtr57/proxied/EMUL0001"
fixture.start_station(selectord, selector, base)
proxy_port = free_port()
proxy_origin = f"http://127.0.0.1:{proxy_port}"
fixture.start_webd(webd, f"origin = {proxy_origin}\n")

# The server block as docs/web.md shows it, on ports of the test's own.
with open(fixture.path("nginx.conf"), "w") as file:
    file.write(f"""
{"user root;" if os.geteuid() == 0 else ""}
worker_processes 1;
pid "{work}/nginx.pid";
error_log "{work}/nginx.log";
events {{ worker_connections 256; }}
http {{
  access_log off;
  # Quoted: a work folder's path may hold spaces.
  client_body_temp_path "{work}/body"; proxy_temp_path "{work}/proxy";
  fastcgi_temp_path "{work}/fastcgi"; uwsgi_temp_path "{work}/uwsgi"; scgi_temp_path "{work}/scgi";
  map $http_upgrade $connection_upgrade {{ default upgrade; '' close; }}
  server {{
    listen 127.0.0.1:{proxy_port};
    client_max_body_size 16k;
    location / {{
      proxy_pass http://127.0.0.1:{fixture.web_port};
      proxy_http_version 1.1;
      proxy_set_header Host $host;
      proxy_set_header Upgrade $http_upgrade;
      proxy_set_header Connection $connection_upgrade;
      proxy_read_timeout 1h;
    }}
  }}
}}
""")
fixture.start([nginx, "-p", work, "-c", fixture.path("nginx.conf"), "-g", "daemon off;"], "nginx")
fixture.wait_for("nginx", lambda: listening(proxy_port))
# From here on the test is a browser that knows nginx only.
fixture.web_port = proxy_port
fixture.origin = proxy_origin

response, _ = fixture.request("GET", "/login")
if response.status != 200 or "frame-ancestors 'none'" not in \
        (response.getheader("Content-Security-Policy") or ""):
    fail(f"GET /login through nginx: {response.status} {response.getheaders()}")
session = fixture.session("operator", "op-secret")
if PageSocket(fixture, session, "http://evil.example").status == 101:
    fail("a socket from another origin was upgraded through nginx")
page = PageSocket(fixture, session)
if page.status != 101:
    fail(f"the page's socket through nginx: status {page.status}")
page.news_until(lambda news: news.get("kind") == "topic" and news.get("base") == base and
                news.get("key") == "rx1" and news.get("value") == "manual", 30)
before = len(fixture.wire_bytes())
page.send(json.dumps({"base": base, "rx": 1, "word": "none"}))
page.send(json.dumps({"base": base, "rx": 1, "word": "6"}))
fixture.wait_for("RX1 channel 6 on the wire through nginx",
                 lambda: any("RX1: channel 6 " in line for line in fixture.wire_bytes()[before:]))
fixture.finish()
print("PASS: headers, login, the socket (and not from another origin) and a command through nginx")
