"""Programs on the loopback interface for the window tests: a stand-in for a
local model server, and listeners the ports view can find and stop.

Everything listens on 127.0.0.1 only, on ports the test picks.
"""
import json
import os
import socket
import subprocess
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

MODEL = "tiny:1b"
ANSWERS = {
    "English": "Plain words from the stand-in model: start with the startup items.",
    "Vietnamese": "Lời giải thích từ mô hình thử: hãy bắt đầu với các mục khởi động.",
}


class ModelServer:
    """Answers the two requests of a local model server: the list of models
    (one small chat model) and a generated text in the language the prompt
    asks for. Keeps every request it was sent."""

    def __init__(self):
        self.requests = []
        owner = self

        class Handler(BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def answer(self, body):
                data = json.dumps(body).encode()
                self.send_response(200)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)

            def do_GET(self):
                owner.requests.append(("GET", self.path, None))
                if self.path == "/api/tags":
                    self.answer({"models": [{"name": MODEL, "size": 2_000_000_000, "capabilities": ["completion"]}]})
                else:
                    self.send_error(404)

            def do_POST(self):
                length = int(self.headers.get("Content-Length") or 0)
                body = json.loads(self.rfile.read(length) or b"{}")
                owner.requests.append(("POST", self.path, body))
                if self.path != "/api/generate":
                    self.send_error(404)
                    return
                language = "Vietnamese" if body.get("prompt", "").endswith("in Vietnamese.") else "English"
                self.answer({"model": body.get("model"), "response": ANSWERS[language], "done": True})

        self.server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.port = self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def languages_asked(self):
        """The language each generate request asked for, in order."""
        return ["Vietnamese" if body["prompt"].endswith("in Vietnamese.") else "English"
                for method, path, body in self.requests if method == "POST" and path == "/api/generate"]

    def close(self):
        self.server.shutdown()
        self.server.server_close()


LISTENER = r"""
import signal, socket, sys
held = []
for port in sys.argv[1].split(","):
    s = socket.socket()
    s.bind(("127.0.0.1", int(port)))
    s.listen()
    held.append(s)
print("listening", flush=True)
signal.pause()
"""


def free_ports(count):
    """Ports nothing listens on right now, distinct."""
    sockets = []
    try:
        for _ in range(count):
            s = socket.socket()
            s.bind(("127.0.0.1", 0))
            sockets.append(s)
        return [s.getsockname()[1] for s in sockets]
    finally:
        for s in sockets:
            s.close()


class Listener:
    """A Python process listening on the given ports, started in `cwd` with
    the session's user; `extra` arguments only lengthen its command line."""

    def __init__(self, session, ports, cwd, extra=()):
        os.makedirs(cwd, exist_ok=True)
        if session.uid is not None:
            os.chown(cwd, session.uid, session.uid)
        self.ports = list(ports)
        argv = [sys.executable, "-c", LISTENER, ",".join(map(str, self.ports)), *extra]
        self.process = subprocess.Popen(
            session.as_session_user(argv), cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
            env={"PATH": "/usr/bin:/bin", "HOME": session.home}, start_new_session=True)
        # Ready once it says so: every port is bound and listening.
        line = self.process.stdout.readline()
        if line.strip() != b"listening":
            self.close()
            raise RuntimeError("the listener did not start")

    def close(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait()
        self.process.stdout.close()
