#!/usr/bin/env python3
"""Passes Wayland clients' connections through to a compositor, and on request sends a client
the xdg_toplevel.close event, as a desktop does when the user closes a window from the title
bar, the task bar or the keyboard. A headless compositor has no seat, so nothing else can ask
a window to close the way a user would.

usage: wayland_close_proxy.py <compositor socket> <own socket> <request fifo>

A line "close <id>" written to the fifo sends xdg_toplevel@<id>.close to the newest client that
has made a request. A client that only connects and leaves, as the panel's check for a display
does while Qt starts, is passed over, in whichever order the two connections came.
"""

import os
import socket
import struct
import sys
import threading

XDG_TOPLEVEL_CLOSE = 1  # event opcode in the xdg-shell protocol
HEADER = struct.Struct("=II")  # object id; message size << 16 | opcode, in host byte order
MAX_FDS = 253  # the kernel's limit for one message


def log(text):
    print(text, flush=True)


class Connection:
    def __init__(self, client, compositor):
        self.client = client
        self.compositor = compositor
        # Held while a whole message goes to the client, so an injected event never lands
        # inside one.
        self.to_client = threading.Lock()
        # Set once the client has sent anything: only such a client can have a window.
        self.heard = threading.Event()
        # Set once the client has hung up (a display probe that came and went, say): its window,
        # if it had one, is gone with it.
        self.gone = threading.Event()

    def send_event(self, object_id, opcode):
        with self.to_client:
            self.client.sendall(HEADER.pack(object_id, HEADER.size << 16 | opcode))


def whole_messages(data):
    """Length of the leading run of complete messages in data."""
    end = 0
    while len(data) - end >= HEADER.size:
        _, size_opcode = HEADER.unpack_from(data, end)
        size = size_opcode >> 16
        if size < HEADER.size or len(data) - end < size:
            break
        end += size
    return end


def send(sink, data, fds):
    if fds:
        sent = socket.send_fds(sink, [data], fds)
        data = data[sent:]
    sink.sendall(data)


def pump(source, sink, lock, heard=None, gone=None):
    """Copies one direction until it closes; with a lock, only whole messages, under it. Sets
    heard, when given, on the first data, and gone once the source has closed."""
    pending = b""
    fds = []
    try:
        while True:
            data, received_fds, flags, _ = socket.recv_fds(source, 65536, MAX_FDS)
            if flags & socket.MSG_CTRUNC:
                log("descriptors were cut off")
                break
            fds.extend(received_fds)
            if not data:
                break
            if heard is not None:
                heard.set()
            pending += data
            end = whole_messages(pending) if lock else len(pending)
            if end == 0:
                continue
            if lock:
                with lock:
                    send(sink, pending[:end], fds)
            else:
                send(sink, pending[:end], fds)
            pending = pending[end:]
            for fd in fds:
                os.close(fd)
            fds = []
    except OSError as error:
        log(f"connection ended: {error}")
    if gone is not None:
        gone.set()
    for side in (source, sink):
        try:
            side.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass


def serve_requests(fifo, connections):
    while True:
        with open(fifo, encoding="ascii") as requests:
            for line in requests:
                words = line.split()
                if len(words) != 2 or words[0] != "close" or not words[1].isdigit():
                    log(f"unknown request: {line.strip()}")
                    continue
                speaking = [c for c in list(connections)
                            if c.heard.is_set() and not c.gone.is_set()]
                if not speaking:
                    log("no client to close")
                    continue
                speaking[-1].send_event(int(words[1]), XDG_TOPLEVEL_CLOSE)
                log(f"sent xdg_toplevel@{words[1]}.close")


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    compositor_path, own_path, fifo = sys.argv[1:]
    listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    listener.bind(own_path)
    listener.listen()
    connections = []
    threading.Thread(target=serve_requests, args=(fifo, connections), daemon=True).start()
    log("listening")
    while True:
        client, _ = listener.accept()
        compositor = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        compositor.connect(compositor_path)
        connection = Connection(client, compositor)
        connections.append(connection)
        log(f"client {len(connections)} connected")
        threading.Thread(target=pump,
                         args=(client, compositor, None, connection.heard, connection.gone),
                         daemon=True).start()
        threading.Thread(target=pump, args=(compositor, client, connection.to_client),
                         daemon=True).start()


if __name__ == "__main__":
    main()
