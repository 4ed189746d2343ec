"""Minimal client for GIMP 2.10's Script-Fu server.

    sf_client.py PORT EXPR...   evaluates each EXPR in turn and prints its
                                result on a line; exits 1 on the first error.
A request is 'G', a 16-bit big-endian length and the text; the answer is
'G', an error byte, a 16-bit length and the text.
"""
import socket
import struct
import sys
import time


def connect(port, wait=120.0):
    end = time.time() + wait
    while True:
        try:
            return socket.create_connection(("127.0.0.1", port), timeout=120)
        except OSError:
            if time.time() > end:
                raise
            time.sleep(0.3)


def read_exact(sock, n):
    data = b""
    while len(data) < n:
        chunk = sock.recv(n - len(data))
        if not chunk:
            raise EOFError("server closed the connection")
        data += chunk
    return data


def evaluate(sock, expr):
    body = expr.encode()
    sock.sendall(b"G" + struct.pack(">H", len(body)) + body)
    magic, error, length = struct.unpack(">cBH", read_exact(sock, 4))
    if magic != b"G":
        raise ValueError("not a Script-Fu server answer")
    return error, read_exact(sock, length).decode(errors="replace")


def main():
    port = int(sys.argv[1])
    with connect(port) as sock:
        for expr in sys.argv[2:]:
            error, text = evaluate(sock, expr)
            print(text)
            if error:
                return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
