#!/usr/bin/env python3
# Stands in for systemd's notification socket: binds the abstract datagram socket NAME (as
# NOTIFY_SOCKET=@NAME names it) and prints each assignment of each message it receives, one a
# line, after the monotonic time in seconds it came at.
# usage: notify_listener.py NAME
import socket
import sys
import time

listener = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
listener.bind("\0" + sys.argv[1])
print("listening", flush=True)
while True:
    message = listener.recv(4096)
    now = time.monotonic()
    for line in message.decode(errors="replace").split("\n"):
        if line:
            print(f"{now:.3f} {line}", flush=True)
