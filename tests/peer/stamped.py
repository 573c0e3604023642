"""Frames read from a raw socket with the time the kernel took them in, on the monotonic clock.

A reader thread runs late on a loaded machine: stamping a frame when the thread gets to it would move
it past a moment the test took meanwhile, and stretch or shrink the times between frames."""
import socket
import struct
import time

SO_TIMESTAMPNS = 35


def stamp_arrivals(sock):
    sock.setsockopt(socket.SOL_SOCKET, SO_TIMESTAMPNS, 1)


def receive(sock, size=2048):
    """(frame, address, monotonic time of arrival) from a socket set up by stamp_arrivals."""
    data, ancillary, _, addr = sock.recvmsg(size, socket.CMSG_SPACE(16))
    stamp = time.monotonic()
    for level, kind, value in ancillary:
        if level == socket.SOL_SOCKET and kind == SO_TIMESTAMPNS and len(value) >= 16:
            sec, nsec = struct.unpack("qq", value[:16])
            stamp -= time.time() - (sec + nsec / 1e9)
    return data, addr, stamp
