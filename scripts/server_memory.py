#!/usr/bin/env python3
"""What one connection costs the game server: starts tintafall-server on a free loopback port,
opens N connections from many loopback addresses (at most 25 from each, under the per-client
cap), idle or with half a request's headers, and prints the server's resident memory before
and after, and the difference per connection.

    scripts/server_memory.py build/release/bin/tintafall-server [--connections 5000]
"""

import argparse
import resource
import socket
import subprocess
import sys
import time


def resident_kilobytes(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return -1


def measure(program, count, kind, start):
    server = subprocess.Popen([program, "--listen", "127.0.0.1", "--port", "0", "--no-relay"],
                              stdout=subprocess.PIPE, text=True)
    try:
        first = server.stdout.readline().strip()
        port = int(first.rsplit(":", 1)[1])
        # A first request, so that what every server holds anyway is counted before.
        with socket.create_connection(("127.0.0.1", port)) as warm:
            warm.sendall(b"GET /tintafall.inf HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
            while warm.recv(4096):
                pass
        # The log is not read from here on: let it go nowhere rather than fill the pipe.
        subprocess.Popen(["cat"], stdin=server.stdout, stdout=subprocess.DEVNULL)
        time.sleep(0.3)
        before = resident_kilobytes(server.pid)
        held = []
        for i in range(count):
            source = f"127.4.{i // 25 // 250}.{1 + (i // 25) % 250}"
            connection = socket.socket()
            connection.bind((source, 0))
            connection.connect(("127.0.0.1", port))
            if start:
                connection.sendall(start)
            held.append(connection)
        time.sleep(1.0)
        after = resident_kilobytes(server.pid)
        per = (after - before) * 1024 / max(1, len(held))
        print(f"{kind}: {len(held)} connections, server {before} kB before, {after} kB with "
              f"them: {per:.0f} bytes a connection")
        for connection in held:
            connection.close()
    finally:
        server.terminate()
        server.wait(10)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("server")
    parser.add_argument("--connections", type=int, default=5000)
    arguments = parser.parse_args()

    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    kinds = (("idle", b""), ("half a request", b"GET /tintafall.inf HTTP/1.1\r\nX-A: "))
    for kind, start in kinds:
        # A server of its own for each kind: memory freed by the one before is not returned.
        measure(arguments.server, arguments.connections, kind, start)
    return 0


if __name__ == "__main__":
    sys.exit(main())
