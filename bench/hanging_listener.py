#!/usr/bin/env python3
"""A port on 127.0.0.1 where a connect hangs, as on a host that never answers: a listener whose
backlog is full, so that the kernel drops each further SYN. Prints the port, then holds it until
killed."""
import socket
import time

listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
listener.bind(("127.0.0.1", 0))
listener.listen(0)
port = listener.getsockname()[1]
fillers = []
for _ in range(4):
    filler = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    filler.setblocking(False)
    filler.connect_ex(("127.0.0.1", port))  # in progress, never accepted
    fillers.append(filler)
time.sleep(0.2)
print(port, flush=True)
while True:
    time.sleep(60)
