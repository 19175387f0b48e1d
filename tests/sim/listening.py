"""The listening socket of a simulator: a free port on the loopback address, told
to the test through a file that appears whole (written aside, then renamed)."""

import os
import socket


def listen_on_loopback(port_file, backlog=4):
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(backlog)
    with open(port_file + ".tmp", "w") as f:
        f.write(str(listener.getsockname()[1]))
    os.rename(port_file + ".tmp", port_file)
    return listener
