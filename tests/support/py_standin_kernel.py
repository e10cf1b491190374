# A stand-in session kernel for the frame reader tests: answers the ping like the real
# kernel, then answers every further request in the way its mode names.
#   python3 py_standin_kernel.py MODE <kernel path> <session folder>
import json
import os
import sys
import time

mode = sys.argv[1]
inp = sys.stdin.buffer
out = sys.stdout.buffer


def read_frame():
    header = inp.readline(64)
    if not header:
        sys.exit(0)
    return json.loads(inp.read(int(header[6:-1])))


def send(raw):
    out.write(raw)
    out.flush()


def frame(obj):
    payload = json.dumps(obj).encode()
    return b"CWPY1 %d\n" % len(payload) + payload


if mode == "stderr_exit":
    sys.stderr.write("boom before the handshake")
    sys.stderr.flush()
    sys.exit(4)
if mode == "reject":
    read_frame()
    send(frame({"id": 0, "ok": False}))
    time.sleep(5)
    sys.exit(0)

request = read_frame()
send(frame({"id": 0, "ok": True, "op": "ping", "python": "3.standin"}))
while True:
    request = read_frame()
    rid = request.get("id", 0)
    if mode == "header64":
        send(b"CWPY1 " + b"0" * 58)  # 64 bytes, no newline
        time.sleep(0.4)
        send(b"0")
    elif mode == "too_long":
        send(b"CWPY1 33554433\n")
    elif mode == "max_length":
        send(b"CWPY1 33554432\n" + b" " * 33554432)
    elif mode == "trailing":
        send(frame({"id": rid, "ok": True, "stdout": "kept"}) + b"CWPY1 2\n{}after")
    elif mode == "split":
        raw = frame({"id": rid, "ok": True, "stdout": "slow"})
        for i in range(0, len(raw), 7):
            send(raw[i : i + 7])
            time.sleep(0.01)
    elif mode == "silent":
        time.sleep(600)
    elif mode == "partial_exit":
        send(b"CWPY1 100\n{\"id\":")
        os._exit(7)
    elif mode == "last_words":
        sys.stderr.write("dying words")
        sys.stderr.flush()
        os._exit(9)
