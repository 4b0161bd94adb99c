#!/usr/bin/python3
# usage: update_server.py ADDR PORT USER PASSWORD DIR
# The HTTP update protocol as services document it, for the names tests (one process; nginx
# in front of it gives https):
#   GET /nic/update?hostname=NAME&myip=ADDR with basic authentication
#   -> "good ADDR" (changed), "nochg ADDR" (unchanged), "badauth" (401), "notfqdn", "nohost"
# DIR/answers.json, read at every request, scripts a fixed answer per host name:
#   {"abuse.example.test": "abuse", "busy.example.test": 503, ...} (a number is a bare status).
# A URL template's peer too: GET /set?h=NAME&ip=ADDR&t=PASSWORD and POST /post (a form with
# h, ip, t) answer "OK NAME ADDR", or 403 "KO" for a wrong t.
# Every request is appended to DIR/requests.log as "METHOD PATH-AND-QUERY user=U agent=A [body=B]".
import base64, json, os, sys, threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import urlsplit, parse_qs

addr, port, user, password, folder = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4], sys.argv[5]
lock = threading.Lock()
current = {}  # (hostname, family) -> address

class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def reply(self, status, text):
        body = text.encode()
        self.send_response(status)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def record(self, who, body=""):
        line = "%s %s user=%s agent=%s" % (self.command, self.path, who, self.headers.get("User-Agent", ""))
        if body:
            line += " body=" + body
        with lock, open(os.path.join(folder, "requests.log"), "a") as f:
            f.write(line + "\n")

    def caller(self):
        auth = self.headers.get("Authorization", "")
        if not auth.startswith("Basic "):
            return None, None
        try:
            u, _, p = base64.b64decode(auth[6:]).decode().partition(":")
        except Exception:
            return None, None
        return u, p

    def answers(self):
        try:
            with open(os.path.join(folder, "answers.json")) as f:
                return json.load(f)
        except (OSError, ValueError):
            return {}

    def template(self, fields):
        h, ip, t = (fields.get(k, [""])[0] for k in ("h", "ip", "t"))
        if t != password:
            return self.reply(403, "KO\n")
        self.reply(200, "OK %s %s\n" % (h, ip))

    def do_GET(self):
        u, p = self.caller()
        self.record(u or "-")
        parts = urlsplit(self.path)
        query = parse_qs(parts.query)
        if parts.path == "/set":
            return self.template(query)
        if parts.path != "/nic/update":
            return self.reply(404, "not found\n")
        if u != user or p != password:
            return self.reply(401, "badauth\n")
        host = query.get("hostname", [""])[0]
        ip = query.get("myip", [""])[0]
        fixed = self.answers().get(host)
        if isinstance(fixed, int):
            return self.reply(fixed, "")
        if fixed is not None:
            return self.reply(200, fixed + "\n")
        if "." not in host:
            return self.reply(200, "notfqdn\n")
        if not host.endswith(".example.test") or "," in host:
            return self.reply(200, "nohost\n")
        family = "6" if ":" in ip else "4"
        with lock:
            before = current.get((host, family))
            current[(host, family)] = ip
        self.reply(200, ("nochg " if before == ip else "good ") + ip + "\n")

    def do_POST(self):
        length = min(int(self.headers.get("Content-Length", "0") or 0), 4096)
        body = self.rfile.read(length).decode(errors="replace")
        u, _ = self.caller()
        self.record(u or "-", body)
        if urlsplit(self.path).path != "/post":
            return self.reply(404, "not found\n")
        self.template(parse_qs(body))

ThreadingHTTPServer.daemon_threads = True
server = ThreadingHTTPServer((addr, port), Handler)
print("update server on %s:%d" % (addr, port), flush=True)
server.serve_forever()
