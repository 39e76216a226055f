#!/usr/bin/env python3
"""A rigctld gone wrong on 127.0.0.1:PORT: `hang` accepts every connection and reads, never
answering; `nonsense` answers every line with a word that is no frequency. Holds the port until
killed."""
import socket
import sys
import threading

mode, port = sys.argv[1], int(sys.argv[2])
listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
listener.bind(("127.0.0.1", port))
listener.listen(8)
print("listening", flush=True)


def serve(connection):
    with connection:
        for _ in connection.makefile("rb"):
            if mode == "nonsense":
                connection.sendall(b"banana\n")


while True:
    connection, _ = listener.accept()
    threading.Thread(target=serve, args=(connection,), daemon=True).start()
