#!/usr/bin/env python3
"""Stand-in for llama.cpp's llama-server, for tests that really launch the local runtime.

It parses the command line the application builds, serves the endpoints the application
uses on 127.0.0.1 (/health, /props, /slots, /slots/0?action=save|restore|erase,
/apply-template, /completion, /v1/chat/completions, /v1/models), streamed and not, in the
shapes of a real server, and writes what it saw to a JSON-lines log.

Like the real server, it takes API keys from --api-key or LLAMA_API_KEY (a comma-separated
list): with a key set, every request but /health, /v1/health, /models and /v1/models must
carry "Authorization: Bearer <key>" (or "X-Api-Key: <key>"), else it is refused with 401
"Invalid API Key" (while loading, 503 "Loading model" comes first).

The application builds the command line, so tests steer the stand-in through environment
variables (inherited by the child):

  FAKE_LLAMA_LOG=path           append JSON lines: {"event":"start","argv":[...],"pid":n,
                                "api_key":bool}, {"event":"request","method":..,"path":..,
                                "body":..,"authorized":bool} (the key itself is never logged)
  FAKE_LLAMA_LOAD_MS=n          /health answers 503 "Loading model" for n ms (default 200)
  FAKE_LLAMA_LOADING_POLLS=n    and to at least the first n /health requests, however late
  FAKE_LLAMA_EXIT_EARLY=code    exit with that code before becoming ready
  FAKE_LLAMA_EXIT_MESSAGE=text  what to print to stderr before such an exit
  FAKE_LLAMA_REFUSE_FLAG=flag   fail at start-up when the command line holds that flag
                                (e.g. --jinja, --spec-type), printing
  FAKE_LLAMA_REFUSE_MESSAGE     (default: a message a real server prints for that feature)
  FAKE_LLAMA_HANG=1             listen, but never become ready
  FAKE_LLAMA_NO_LISTEN=1        run without ever opening the port (stuck before listening)
  FAKE_LLAMA_IGNORE_SIGTERM=1   keep running after SIGTERM (only SIGKILL ends it)
  FAKE_LLAMA_NATIVE_TOOLS=0|1   whether chat replies to a request with tools call a tool
                                natively (default 1; never without --jinja)
  FAKE_LLAMA_TOOL_NAME=name     the tool name such a call uses (default: the first tool's)
  FAKE_LLAMA_TEMPLATE_MARKERS=0|1  whether /props templates carry tool markers (default 1)
  FAKE_LLAMA_PROPS_STATUS=code  HTTP status of /props (default 200)
  FAKE_LLAMA_PROPS_DELAY_MS=n   delay before /props answers (a slow tool-protocol probe)
  FAKE_LLAMA_CHAT_STATUS=code   HTTP status of /v1/chat/completions (default 200)
  FAKE_LLAMA_CHAT_DELAY_MS=n    delay before each chat or completion reply
  FAKE_LLAMA_REPLY=text         the assistant's reply text (default "Hello from the stand-in.")
  FAKE_LLAMA_REPLIES_FILE=path  scripted chat replies, used in order (the last one repeats): a
                                JSON array whose items are a reply text or an object with
                                "content", "reasoning_content", "tool_calls" ([{"name": ..,
                                "arguments": "<json text>"}]), "finish_reason" and "status"
  FAKE_LLAMA_TOKEN_DELAY_MS=n   pause between streamed chunks (to stop a reply midway)
  FAKE_LLAMA_SLOTS=n            slots reported by /slots (default: --parallel, else 1)
  FAKE_LLAMA_BYTES_PER_TOKEN=n  count a chat prompt (messages and tools) as one token per n
                                bytes, and refuse one longer than -c as a real server does
                                (400 exceed_context_size_error with n_prompt_tokens and n_ctx)

Without --host it takes LLAMA_ARG_HOST as the real server does, and refuses to start on
any host but the loopback.

The same settings may also be given as --fake-<name>=<value> on the command line (for
example --fake-load-ms=500) when a test starts the stand-in itself.
"""

import json
import os
import signal
import socketserver
import sys
import threading
import time
import random
import string
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

VALUE_FLAGS = {
    "-m", "--model", "--port", "--host", "-c", "--ctx-size", "-ngl", "--gpu-layers",
    "--n-gpu-layers", "-fa", "--flash-attn", "-ctk", "--cache-type-k", "-ctv",
    "--cache-type-v", "-t", "--threads", "-mm", "--mmproj", "--cache-reuse", "-md",
    "--model-draft", "--spec-draft-model", "-ngld", "--gpu-layers-draft",
    "--spec-draft-ngl", "--spec-type", "--spec-draft-n-max", "-np", "--parallel",
    "--slot-save-path", "-a", "--alias", "-lv", "--api-key",
}
BARE_FLAGS = {
    "--jinja", "--no-jinja", "--slots", "--no-slots", "--no-mmproj-offload",
    "--mmproj-offload", "--metrics", "--no-webui",
}
DEFAULT_REFUSALS = {
    "--jinja": "common_chat_templates_init: failed to parse chat template (--jinja): "
               "Unknown method: startswith at row 3",
    "--spec-type": "common_speculative_impl_draft_mtp: failed to create MTP context",
    "-md": "failed to load draft model",
}

START = time.monotonic()
HEALTH_POLLS = 0  # /health requests answered so far
CONFIG = {}
OPTS = {}
LOG_LOCK = threading.Lock()


def setting(name, default=""):
    return CONFIG.get(name, os.environ.get("FAKE_LLAMA_" + name.upper().replace("-", "_"), default))


def setting_int(name, default):
    try:
        return int(setting(name, str(default)))
    except ValueError:
        return default


def log_event(obj):
    path = setting("log")
    if not path:
        return
    with LOG_LOCK:
        with open(path, "a", encoding="utf-8") as f:
            f.write(json.dumps(obj) + "\n")


def stderr(text):
    sys.stderr.write(text + "\n")
    sys.stderr.flush()


def parse_args(argv):
    opts = {"flags": set()}
    i = 0
    while i < len(argv):
        a = argv[i]
        if a.startswith("--fake-"):
            key, _, value = a[len("--fake-"):].partition("=")
            CONFIG[key.replace("-", "_")] = value
        elif a in VALUE_FLAGS:
            if i + 1 >= len(argv):
                stderr("error: expected value for argument: " + a)
                sys.exit(1)
            opts[a] = argv[i + 1]
            i += 1
        elif a in BARE_FLAGS:
            opts["flags"].add(a)
        else:
            stderr("error: invalid argument: " + a)
            sys.exit(1)
        i += 1
    return opts


def opt(*names, default=None):
    for n in names:
        if n in OPTS:
            return OPTS[n]
    return default


def model_path():
    return opt("-m", "--model", default="")


def jinja():
    return "--jinja" in OPTS["flags"] and "--no-jinja" not in OPTS["flags"]


PUBLIC_PATHS = {"/health", "/v1/health", "/models", "/v1/models"}


def api_keys():
    keys = opt("--api-key", default=None)
    if keys is None:
        keys = os.environ.get("LLAMA_API_KEY", "")
    return [k for k in keys.split(",") if k]


def random_id(n=32):
    return "".join(random.choice(string.ascii_letters + string.digits) for _ in range(n))


def timings(prompt_n, predicted_n, cache_n=0):
    return {"cache_n": cache_n, "prompt_n": prompt_n, "prompt_ms": 1.5,
            "prompt_per_token_ms": 0.1, "prompt_per_second": 1000.0,
            "predicted_n": predicted_n, "predicted_ms": 2.0,
            "predicted_per_token_ms": 0.25, "predicted_per_second": 4000.0}


TEMPLATE_WITH_TOOLS = (
    "{%- if tools %}{{- '<|im_start|>system\\n# Tools\\n<tools>' }}{%- for tool in tools %}"
    "{{- tool | tojson }}{%- endfor %}{{- '</tools>\\nReturn calls in <tool_call></tool_call> "
    "tags<|im_end|>\\n' }}{%- endif %}{%- for message in messages %}{{- '<|im_start|>' + "
    "message.role + '\\n' + message.content + '<|im_end|>\\n' }}{%- endfor %}"
    "{%- if add_generation_prompt %}{{- '<|im_start|>assistant\\n' }}{%- endif %}")
TEMPLATE_PLAIN = (
    "{%- for message in messages %}{{- '<|im_start|>' + message.role + '\\n' + "
    "message.content + '<|im_end|>\\n' }}{%- endfor %}{%- if add_generation_prompt %}"
    "{{- '<|im_start|>assistant\\n' }}{%- endif %}")


def render_messages(messages):
    out = []
    for m in messages or []:
        content = m.get("content")
        if isinstance(content, list):
            content = "".join(p.get("text", "") for p in content if isinstance(p, dict))
        out.append("<|im_start|>%s\n%s<|im_end|>\n" % (m.get("role", "user"), content or ""))
    out.append("<|im_start|>assistant\n")
    return "".join(out)


class SlotState:
    lock = threading.Lock()
    tokens = 0


class Script:
    lock = threading.Lock()
    index = 0

    @classmethod
    def next_reply(cls):
        path = setting("replies_file")
        if not path:
            return None
        with open(path, encoding="utf-8") as f:
            replies = json.load(f)
        if not replies:
            return None
        with cls.lock:
            reply = replies[min(cls.index, len(replies) - 1)]
            cls.index += 1
        return {"content": reply} if isinstance(reply, str) else reply


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "llama.cpp"
    sys_version = ""

    def log_message(self, fmt, *args):
        pass

    def send_json(self, status, obj, reason=None):
        body = json.dumps(obj, separators=(",", ":")).encode("utf-8")
        self.send_response(status, reason)
        self.send_header("Access-Control-Allow-Origin", "")
        self.send_header("Content-Type", "application/json; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def send_error_json(self, status, message, etype):
        self.send_json(status, {"error": {"code": status, "message": message, "type": etype}})

    def start_stream(self):
        self.send_response(200)
        self.send_header("Access-Control-Allow-Origin", "")
        self.send_header("X-Accel-Buffering", "no")
        self.send_header("Content-Type", "text/event-stream")
        self.send_header("Transfer-Encoding", "chunked")
        self.end_headers()

    def chunk(self, text):
        data = text.encode("utf-8")
        self.wfile.write(("%x\r\n" % len(data)).encode("ascii") + data + b"\r\n")
        self.wfile.flush()

    def end_stream(self):
        self.wfile.write(b"0\r\n\r\n")
        self.wfile.flush()

    def event(self, obj):
        ms = setting_int("token_delay_ms", 0)
        if ms > 0:
            time.sleep(ms / 1000.0)
        self.chunk("data: " + json.dumps(obj, separators=(",", ":"), ensure_ascii=False) + "\n\n")

    def read_body(self):
        length = int(self.headers.get("Content-Length") or 0)
        raw = self.rfile.read(length) if length > 0 else b""
        return raw.decode("utf-8", "replace")

    def ready(self):
        if setting("hang") == "1":
            return False
        polls = setting_int("loading_polls", 0)
        if polls > 0 and HEALTH_POLLS <= polls:
            return False
        return (time.monotonic() - START) * 1000.0 >= setting_int("load_ms", 200)

    def authorized(self):
        keys = api_keys()
        if not keys:
            return True
        auth = self.headers.get("Authorization") or ""
        if auth.startswith("Bearer ") and auth[len("Bearer "):] in keys:
            return True
        return (self.headers.get("X-Api-Key") or "") in keys

    def record(self, body):
        log_event({"event": "request", "method": self.command, "path": self.path, "body": body,
                   "authorized": self.authorized()})

    # The real server's order: the loading state first, then the key.
    def refused(self, path):
        if path in ("/models", "/v1/models"):
            pass
        elif not self.ready():
            self.send_error_json(503, "Loading model", "unavailable_error")
            return True
        if path not in PUBLIC_PATHS and not self.authorized():
            self.send_error_json(401, "Invalid API Key", "authentication_error")
            return True
        return False

    def do_GET(self):
        self.record("")
        path = self.path.split("?")[0]
        if path in ("/health", "/v1/health"):
            global HEALTH_POLLS
            HEALTH_POLLS += 1
            if self.ready():
                self.send_json(200, {"status": "ok"})
            else:
                self.send_error_json(503, "Loading model", "unavailable_error")
            return
        if self.refused(path):
            return
        if path == "/props":
            time.sleep(setting_int("props_delay_ms", 0) / 1000.0)
            status = setting_int("props_status", 200)
            if status != 200:
                self.send_error_json(status, "props unavailable", "server_error")
                return
            markers = setting("template_markers", "1") != "0"
            self.send_json(200, {
                "default_generation_settings": {"n_ctx": int(opt("-c", "--ctx-size", default="4096"))},
                "total_slots": self.slot_count(),
                "model_alias": model_path(),
                "model_path": model_path(),
                "modalities": {"vision": "--mmproj" in OPTS or "-mm" in OPTS, "video": False,
                               "audio": False},
                "endpoint_slots": "--no-slots" not in OPTS["flags"],
                "chat_template": TEMPLATE_WITH_TOOLS if markers else TEMPLATE_PLAIN,
                "bos_token": "", "eos_token": "<|im_end|>",
                "build_info": "b0-stand-in",
            })
            return
        if path == "/slots":
            self.send_json(200, [{"id": i, "n_ctx": int(opt("-c", "--ctx-size", default="4096")),
                                  "speculative": False, "is_processing": False}
                                 for i in range(self.slot_count())])
            return
        if path in ("/v1/models", "/models"):
            # Like a real server: an Ollama-style "models" list (no ids) beside the
            # OpenAI-style "data"; the context size is left to /props here.
            self.send_json(200, {"models": [
                {"name": model_path(), "model": model_path(), "type": "model",
                 "capabilities": ["completion"]}], "object": "list", "data": [
                {"id": model_path(), "object": "model", "created": int(time.time()),
                 "owned_by": "llamacpp", "meta": {}}]})
            return
        self.send_error_json(404, "File Not Found", "not_found_error")

    def slot_count(self):
        n = setting_int("slots", 0)
        return n if n > 0 else int(opt("-np", "--parallel", default="1"))

    def do_POST(self):
        body = self.read_body()
        self.record(body)
        path, _, query = self.path.partition("?")
        if self.refused(path):
            return
        try:
            req = json.loads(body) if body.strip() else {}
        except ValueError:
            self.send_error_json(500, "[json.exception.parse_error.101] parse error", "server_error")
            return
        if path.startswith("/slots/"):
            self.slot_action(path, query, req)
        elif path == "/apply-template":
            self.send_json(200, {"prompt": render_messages(req.get("messages"))})
        elif path == "/completion":
            self.completion(req)
        elif path == "/v1/chat/completions":
            self.chat(req)
        else:
            self.send_error_json(404, "File Not Found", "not_found_error")

    def slot_action(self, path, query, req):
        action = dict(p.partition("=")[::2] for p in query.split("&") if p).get("action", "")
        folder = opt("--slot-save-path")
        filename = req.get("filename", "")
        if action == "erase":
            self.send_json(200, {"id_slot": 0, "n_erased": SlotState.tokens})
            return
        if not folder:
            self.send_error_json(501, "This server does not support slots action.", "not_supported_error")
            return
        if not filename or "/" in filename or ".." in filename:
            self.send_error_json(400, "Invalid filename", "invalid_request_error")
            return
        target = os.path.join(folder, filename)
        if action == "save":
            with open(target, "wb") as f:
                f.write(b"KVSLOT" + SlotState.tokens.to_bytes(4, "little"))
            self.send_json(200, {"id_slot": 0, "filename": filename, "n_saved": SlotState.tokens,
                                 "n_written": 10, "timings": {"save_ms": 0.171}})
        elif action == "restore":
            if not os.path.exists(target):
                self.send_error_json(400, "Failed to restore slot", "invalid_request_error")
                return
            with open(target, "rb") as f:
                data = f.read()
            SlotState.tokens = int.from_bytes(data[6:10], "little") if len(data) >= 10 else 0
            self.send_json(200, {"id_slot": 0, "filename": filename, "n_restored": SlotState.tokens,
                                 "n_read": len(data), "timings": {"restore_ms": 0.241}})
        else:
            self.send_error_json(400, "Invalid action", "invalid_request_error")

    def delay(self):
        ms = setting_int("chat_delay_ms", 0)
        if ms > 0:
            time.sleep(ms / 1000.0)

    def completion(self, req):
        self.delay()
        prompt = req.get("prompt", "")
        evaluated = max(1, len(prompt) // 4) if isinstance(prompt, str) else 1
        cached = SlotState.tokens if req.get("cache_prompt", True) else 0
        cached = min(cached, evaluated - 1) if evaluated > 1 else 0
        n_predict = int(req.get("n_predict", 8))
        text = setting("reply", "Hello from the stand-in.")
        with SlotState.lock:
            SlotState.tokens = evaluated + max(0, n_predict)
        final = {"index": 0, "content": "" if req.get("stream") else text, "tokens": [], "id_slot": 0,
                 "stop": True, "model": model_path(), "tokens_predicted": max(0, n_predict),
                 "tokens_evaluated": evaluated, "prompt": prompt, "has_new_line": False,
                 "truncated": False, "stop_type": "limit", "stopping_word": "",
                 "tokens_cached": SlotState.tokens, "timings": timings(evaluated - cached, n_predict, cached)}
        if not req.get("stream"):
            self.send_json(200, final)
            return
        self.start_stream()
        for i, piece in enumerate(text.split(" ")):
            self.event({"index": 0, "content": (" " if i else "") + piece, "tokens": [i], "stop": False,
                        "id_slot": -1, "tokens_predicted": i + 1, "tokens_evaluated": evaluated})
        self.event(final)
        self.end_stream()

    def chat(self, req):
        self.delay()
        scripted = Script.next_reply()
        status = int(scripted.get("status", 200)) if scripted else setting_int("chat_status", 200)
        if status != 200:
            self.send_error_json(status, "scripted failure", "server_error")
            return
        tools = req.get("tools") or []
        if tools and not jinja():
            self.send_error_json(500, "tools param requires --jinja flag", "server_error")
            return
        per_token = setting_int("bytes_per_token", 0)
        if per_token > 0:
            n_ctx = int(opt("-c", "--ctx-size", default="4096"))
            n_prompt = (len(render_messages(req.get("messages"))) + len(json.dumps(tools))) // per_token
            if n_prompt > n_ctx:
                self.send_json(400, {"error": {
                    "code": 400, "message": "the request exceeds the available context size, try increasing it",
                    "type": "exceed_context_size_error", "n_prompt_tokens": n_prompt, "n_ctx": n_ctx}})
                return
        prompt_n = max(1, len(render_messages(req.get("messages"))) // 4)
        calls = []
        reasoning = ""
        if scripted:
            text = scripted.get("content", "")
            reasoning = scripted.get("reasoning_content", "")
            for c in scripted.get("tool_calls", []):
                calls.append({"type": "function", "id": random_id(),
                              "function": {"name": c.get("name", ""), "arguments": c.get("arguments", "{}")}})
        else:
            text = setting("reply", "Hello from the stand-in.")
            if tools and setting("native_tools", "1") != "0":
                name = setting("tool_name") or tools[0].get("function", {}).get("name", "")
                calls.append({"type": "function", "function": {"name": name, "arguments": "{}"},
                              "id": random_id()})
                text = ""
        finish = (scripted or {}).get("finish_reason") or ("tool_calls" if calls else "stop")
        created = int(time.time())
        cid = "chatcmpl-" + random_id()
        predicted = max(1, len(text.split(" "))) if text else 8
        usage = {"completion_tokens": predicted, "prompt_tokens": prompt_n,
                 "total_tokens": predicted + prompt_n, "prompt_tokens_details": {"cached_tokens": 0}}
        base = {"created": created, "id": cid, "model": model_path(),
                "system_fingerprint": "b0-stand-in"}
        if not req.get("stream"):
            message = {"role": "assistant", "content": text}
            if reasoning:
                message["reasoning_content"] = reasoning
            if calls:
                message["tool_calls"] = calls
            obj = {"choices": [{"finish_reason": finish, "index": 0, "message": message}],
                   "object": "chat.completion", "usage": usage, "timings": timings(prompt_n, predicted)}
            obj.update(base)
            self.send_json(200, obj)
            return
        self.start_stream()

        def chunk_obj(delta, finish_reason=None, **extra):
            o = {"choices": [{"finish_reason": finish_reason, "index": 0, "delta": delta}],
                 "object": "chat.completion.chunk"}
            o.update(base)
            o.update(extra)
            return o

        self.event(chunk_obj({"role": "assistant", "content": None}))
        if reasoning:
            for i, piece in enumerate(reasoning.split(" ")):
                self.event(chunk_obj({"reasoning_content": (" " if i else "") + piece}))
        if text:
            for i, piece in enumerate(text.split(" ")):
                self.event(chunk_obj({"content": (" " if i else "") + piece}))
        for index, call in enumerate(calls):
            args = call["function"]["arguments"]
            half = len(args) // 2
            self.event(chunk_obj({"tool_calls": [{"index": index, "id": call["id"], "type": "function",
                                                  "function": {"name": call["function"]["name"],
                                                               "arguments": args[:half]}}]}))
            self.event(chunk_obj({"tool_calls": [{"index": index, "function": {"arguments": args[half:]}}]}))
        include_usage = bool((req.get("stream_options") or {}).get("include_usage"))
        if include_usage:
            self.event(chunk_obj({}, finish))
            last = {"choices": [], "object": "chat.completion.chunk", "usage": usage,
                    "timings": timings(prompt_n, predicted)}
            last.update(base)
            self.event(last)
        else:
            self.event(chunk_obj({}, finish, timings=timings(prompt_n, predicted)))
        self.chunk("data: [DONE]\n\n")
        self.end_stream()


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    global OPTS
    OPTS = parse_args(sys.argv[1:])
    log_event({"event": "start", "argv": sys.argv[1:], "pid": os.getpid(), "pgid": os.getpgid(0),
               "api_key": bool(api_keys())})

    if setting("ignore_sigterm") == "1":
        signal.signal(signal.SIGTERM, signal.SIG_IGN)
    else:
        signal.signal(signal.SIGTERM, lambda *_: os._exit(0))

    stderr("build: 0 (b0-stand-in) for x86_64-linux-gnu")
    refuse = setting("refuse_flag")
    if refuse and (refuse in OPTS["flags"] or refuse in OPTS):
        stderr(setting("refuse_message") or DEFAULT_REFUSALS.get(refuse, "error: unsupported " + refuse))
        stderr("main: exiting due to model loading error")
        sys.exit(1)

    model = model_path()
    stderr("srv    load_model: loading model '%s'" % model)
    if not model or not os.path.isfile(model):
        stderr("gguf_init_from_file: failed to open GGUF file '%s'" % model)
        stderr("srv    load_model: failed to load model, '%s'" % model)
        sys.exit(1)

    if setting("no_listen") == "1":
        while True:
            time.sleep(1)

    exit_early = setting("exit_early")
    port = int(opt("--port", default="8080"))
    # Like the real server, LLAMA_ARG_HOST stands in for a missing --host. The stand-in never
    # listens beyond the loopback: any other host fails its start.
    host = opt("--host", default=os.environ.get("LLAMA_ARG_HOST") or "127.0.0.1")
    if host not in ("127.0.0.1", "localhost"):
        stderr("stand-in: refusing to listen on the non-loopback host %s" % host)
        sys.exit(1)
    try:
        server = Server((host, port), Handler)
    except OSError as e:
        stderr("srv    start: couldn't bind HTTP server socket, hostname: %s, port: %d (%s)" % (host, port, e))
        sys.exit(1)
    if exit_early:
        time.sleep(0.05)
        stderr(setting("exit_message") or "llama_model_load: error loading model")
        sys.exit(int(exit_early))
    stderr("main: server is listening on http://%s:%d - starting the main loop" % (host, port))
    server.serve_forever()


if __name__ == "__main__":
    main()
