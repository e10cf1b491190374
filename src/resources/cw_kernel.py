# Coralwing persistent Python session kernel, version 2.
# Written and managed by Coralwing for its py tool; do not edit or run it by hand.
import ast
import glob
import io
import json
import os
import sys
import textwrap
import time
import traceback

KERNEL_VERSION = 2
CAP = 4194304
FIELD_BUDGET = (
    ("stdout", 8388608),
    ("stderr", 8388608),
    ("traceback", 2097152),
    ("exc_message", 1048576),
)
TRUNC_NOTE = "\n[... truncated to fit the response size limit]"
MAGIC = b"CWPY1 "
MAX_REQUEST = 67108864

_crash_fd = 2


class _Fatal(Exception):
    pass


def _fatal(message):
    try:
        os.write(_crash_fd, ("cw_kernel fatal: " + str(message) + "\n").encode("utf-8", "replace"))
    except Exception:
        pass
    os._exit(3)


def _json_len(text):
    return len(json.dumps(text, ensure_ascii=True))


def _fit(text, budget):
    if _json_len(text) <= budget:
        return text, False
    room = budget - _json_len(TRUNC_NOTE)
    n = len(text)
    while n > 0:
        size = _json_len(text[:n])
        if size <= room:
            break
        n = min(n - 1, int(n * room / size * 0.98))
    if n < 0:
        n = 0
    return text[:n] + TRUNC_NOTE, True


def _write_reply(out, reply):
    for key, budget in FIELD_BUDGET:
        value = reply.get(key)
        if isinstance(value, str) and value:
            fitted, cut = _fit(value, budget)
            if cut:
                reply[key] = fitted
                if key in ("stdout", "stderr"):
                    reply[key + "_truncated"] = True
    payload = json.dumps(reply, ensure_ascii=True, separators=(",", ":")).encode("ascii")
    data = memoryview(MAGIC + str(len(payload)).encode("ascii") + b"\n" + payload)
    while data:
        written = out.write(data)
        if written is None:
            written = 0
        data = data[written:]
    out.flush()


def _read_frame(inp):
    header = inp.readline(64)
    if not header:
        return None
    if not header.startswith(MAGIC) or not header.endswith(b"\n"):
        raise _Fatal("bad frame header: " + repr(header[:32]))
    try:
        length = int(header[len(MAGIC):-1])
    except ValueError as e:
        raise _Fatal(str(e))
    if length < 0 or length > MAX_REQUEST:
        raise _Fatal("bad frame length: " + str(length))
    chunks = []
    left = length
    while left > 0:
        chunk = inp.read(left)
        if not chunk:
            return None
        chunks.append(chunk)
        left -= len(chunk)
    try:
        return json.loads(b"".join(chunks).decode("utf-8"))
    except ValueError as e:
        raise _Fatal(str(e))


def _clip(value, limit):
    text = value if isinstance(value, str) else str(value)
    return text[:limit] + "..." if len(text) > limit else text


def load(path, encoding="utf-8", errors="replace", binary=False):
    """load(path) -> str. Read a file; relative paths resolve
    against the conversation workspace. binary=True returns bytes."""
    if binary:
        with open(path, "rb") as f:
            return f.read()
    with open(path, "r", encoding=encoding, errors=errors) as f:
        return f.read()


def ws(pattern="*"):
    """ws() -> sorted list of workspace paths matching a glob.
    Use ws('**/*') for a recursive walk, ws('Vars/*') for spools."""
    return sorted(glob.glob(pattern, recursive=True))


def peek(obj, n=10):
    """peek(obj) -> None. Print a compact preview (size/shape plus
    a small sample) instead of flooding output with a full repr."""
    try:
        if isinstance(obj, (str, bytes, bytearray)):
            if isinstance(obj, str):
                lines = obj.count("\n") + 1
                head = obj[:600]
                tail = obj[-240:]
            else:
                lines = obj.count(b"\n") + 1
                head = _clip(str(obj[:600]), 600)
                tail = _clip(str(obj[-240:]), 240)
            print("%s: %d chars, %d lines" % (type(obj).__name__, len(obj), lines))
            print(head)
            if len(obj) > 600:
                print("... [tail] ...")
                print(tail)
        elif hasattr(obj, "shape") and hasattr(obj, "head"):
            print("%s shape=%s" % (type(obj).__name__, obj.shape))
            print(obj.head(n))
        elif isinstance(obj, dict):
            print("dict: %d keys" % len(obj))
            for i, (key, value) in enumerate(obj.items()):
                if i >= n:
                    break
                print("  %s: %s" % (_clip(key, 60), _clip(repr(value), 120)))
            if len(obj) > n:
                print("... (%d more)" % (len(obj) - n))
        elif isinstance(obj, (list, tuple, set, frozenset)):
            print("%s: %d items" % (type(obj).__name__, len(obj)))
            for i, item in enumerate(obj):
                if i >= n:
                    break
                print("  [%d] %s" % (i, _clip(repr(item), 120)))
            if len(obj) > n:
                print("... (%d more)" % (len(obj) - n))
        else:
            print(_clip(repr(obj), 600))
    except Exception as e:
        print("peek failed: " + repr(e))


def _read_capture(path):
    try:
        with open(path, "rb") as f:
            data = f.read(CAP + 1)
    except OSError:
        return "", False
    truncated = len(data) > CAP
    return data[:CAP].decode("utf-8", "replace"), truncated


def _flush_streams():
    for stream in (sys.stdout, sys.stderr):
        try:
            stream.flush()
        except Exception:
            pass


def _restore_stdin():
    # exit() and quit() close sys.stdin and with it descriptor 0, which the next file
    # opened would then take over.
    if sys.stdin is not None and not sys.stdin.closed:
        return
    try:
        null = os.open(os.devnull, os.O_RDONLY)
        if null != 0:
            os.dup2(null, 0)
            os.close(null)
        sys.stdin = io.TextIOWrapper(io.FileIO(0, "r", closefd=False), encoding="utf-8", errors="replace")
    except OSError:
        pass


def _run_exec(namespace, code, folder):
    _restore_stdin()
    _flush_streams()
    for fd in (1, 2):
        try:
            os.ftruncate(fd, 0)
        except OSError:
            pass
    started = time.perf_counter()
    reply = {"ok": True, "exc_type": "", "exc_message": "", "traceback": ""}
    try:
        tree = ast.parse(textwrap.dedent(code), "<py>", "exec")
        if tree.body and isinstance(tree.body[-1], ast.Expr):
            body = ast.Module(body=tree.body[:-1], type_ignores=[])
            exec(compile(body, "<py>", "exec"), namespace)
            last = ast.Expression(body=tree.body[-1].value)
            value = eval(compile(last, "<py>", "eval"), namespace)
            if value is not None:
                namespace["_"] = value
                print(repr(value))
        else:
            exec(compile(tree, "<py>", "exec"), namespace)
    except SystemExit as e:
        reply["ok"] = False
        reply["exc_type"] = "SystemExit"
        reply["exc_message"] = "" if e.code is None else str(e.code)
        reply["traceback"] = (
            "SystemExit was raised by the code; the session is still running and its variables are preserved.\n"
        )
    except BaseException as e:
        reply["ok"] = False
        reply["exc_type"] = type(e).__name__
        reply["exc_message"] = str(e)
        try:
            tb = e.__traceback__.tb_next if e.__traceback__ is not None else None
            reply["traceback"] = "".join(traceback.format_exception(type(e), e, tb))
        except Exception:
            reply["traceback"] = "%s: %s\n" % (type(e).__name__, e)
    reply["duration_ms"] = int((time.perf_counter() - started) * 1000)
    _flush_streams()
    reply["stdout"], reply["stdout_truncated"] = _read_capture(os.path.join(folder, "out.log"))
    reply["stderr"], reply["stderr_truncated"] = _read_capture(os.path.join(folder, "err.log"))
    return reply


def main():
    global _crash_fd
    if len(sys.argv) < 2:
        os._exit(2)
    folder = sys.argv[1]
    frame_in_fd = os.dup(0)
    frame_out_fd = os.dup(1)
    _crash_fd = os.dup(2)
    try:
        null = os.open(os.devnull, os.O_RDONLY)
        os.dup2(null, 0)
        os.close(null)
        flags = os.O_CREAT | os.O_WRONLY | os.O_APPEND | os.O_TRUNC
        for fd, name in ((1, "out.log"), (2, "err.log")):
            target = os.open(os.path.join(folder, name), flags, 0o600)
            os.dup2(target, fd)
            os.close(target)
        sys.stdout = io.TextIOWrapper(
            io.FileIO(1, "w", closefd=False), encoding="utf-8", errors="replace", line_buffering=True
        )
        sys.stderr = io.TextIOWrapper(
            io.FileIO(2, "w", closefd=False), encoding="utf-8", errors="replace", line_buffering=True
        )
        frame_in = os.fdopen(frame_in_fd, "rb")
        frame_out = os.fdopen(frame_out_fd, "wb", buffering=0)
    except Exception as e:
        _fatal("init failed: " + repr(e))
        return

    namespace = {"__name__": "__main__", "__builtins__": __builtins__}
    namespace["load"] = load
    namespace["ws"] = ws
    namespace["peek"] = peek

    while True:
        try:
            request = _read_frame(frame_in)
        except _Fatal as e:
            _fatal(e)
        except OSError:
            os._exit(0)
        if request is None:
            os._exit(0)
        if not isinstance(request, dict):
            _fatal("request is not a JSON object")
        rid = request.get("id", 0)
        op = request.get("op", "")
        if op == "ping":
            reply = {
                "id": rid,
                "ok": True,
                "op": "ping",
                "python": sys.version.split()[0],
                "pid": os.getpid(),
                "kernel": KERNEL_VERSION,
                "cwd": os.getcwd(),
            }
        elif op == "exec":
            reply = {"id": rid}
            reply.update(_run_exec(namespace, request.get("code", ""), folder))
        else:
            reply = {
                "id": rid,
                "ok": False,
                "stdout": "",
                "stderr": "",
                "exc_type": "ProtocolError",
                "exc_message": "unknown op: " + repr(op),
                "traceback": "",
                "duration_ms": 0,
                "stdout_truncated": False,
                "stderr_truncated": False,
            }
        try:
            _write_reply(frame_out, reply)
        except OSError:
            os._exit(0)


if __name__ == "__main__":
    try:
        main()
    except SystemExit:
        raise
    except BaseException as e:
        _fatal(repr(e))
