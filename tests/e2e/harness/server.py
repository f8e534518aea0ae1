"""The test web server: impersonates the service and every outside host.

HTTPS on port 443 and plain HTTP on port 80, for every host name of the private
network. Each request is logged (time, scheme, host, method, path, headers);
each TLS handshake is logged with its server name, so a connection that never
carried a request still shows. Pages report to POST /__report (any host); the
script /__harness.js gives them `reportToHarness(kind, data)` and reports each
page load with the positions of the page's elements that have an id.
"""

import email.utils
import http.server
import json
import mimetypes
import os
import socket
import socketserver
import ssl
import struct
import threading
import time
import urllib.parse

from . import net

SITE_DIR = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "site")

REPORTER_JS = r"""
(() => {
  const pageId = Math.random().toString(36).slice(2);
  let seq = 0;
  const report = (kind, data) => {
    const body = JSON.stringify({page_id: pageId, seq: ++seq, kind, url: location.href,
                                 title: document.title, data: data === undefined ? null : data});
    try {
      fetch('/__report', {method: 'POST', keepalive: true, body,
                          headers: {'Content-Type': 'text/plain'}});
    } catch (e) { /* a report must never break the page */ }
  };
  const elements = () => {
    const found = {};
    for (const el of document.querySelectorAll('[id]')) {
      const r = el.getBoundingClientRect();
      if (r.width > 0 && r.height > 0)
        found[el.id] = [r.left, r.top, r.width, r.height];
    }
    return found;
  };
  Object.defineProperty(window, 'reportToHarness', {value: report});
  addEventListener('load', () => requestAnimationFrame(() => report('load', {
    elements: elements(), inner: [innerWidth, innerHeight],
    device_pixel_ratio: devicePixelRatio})));
})();
"""


class Request(dict):
    """One logged request: t (time.monotonic), scheme, host, method, path, headers, body."""

    def __getattr__(self, name):
        try:
            return self[name]
        except KeyError:
            raise AttributeError(name) from None


class Response:
    """body: text, bytes, or an iterable of byte chunks, sent as they come (a slow
    server); then `length` is the declared Content-Length, and a body that ends short
    of it cuts the connection."""

    def __init__(self, body=b"", status=200, content_type="text/html; charset=utf-8", headers=None,
                 length=None):
        self.body = body.encode() if isinstance(body, str) else body
        self.status = status
        self.headers = {"Content-Type": content_type, **(headers or {})}
        self.length = length


def redirect(location, status=302):
    return Response(b"", status, headers={"Location": location})


def delayed(content, seconds):
    """A page (text or Response) answered only after `seconds`."""
    response = content if isinstance(content, Response) else Response(content)

    def answer(_request):
        time.sleep(seconds)
        return response
    return answer


# Ways a host can misbehave once a request has arrived (set_fault).
FAULTS = ("reset", "silent")


class TestServer:
    """Serves site/service for the service's hosts and site/outside for every other
    host, unless a page was added for that host and path with `add_page`."""

    def __init__(self, cert, key, site_dir=SITE_DIR, https_port=443, http_port=80,
                 bad_certificates=None):
        self.site_dir = site_dir
        self._lock = threading.Condition()
        self._requests = []
        self._reports = []
        self._handshakes = []
        self._pages = {}
        self._faults = {}
        self._certificate_of = {}
        self._connections = set()
        self._ports = ((https_port, True), (http_port, False))
        self._tls = self._tls_context(cert, key)
        self._bad_tls = {kind: self._tls_context(*files)
                         for kind, files in (bad_certificates or {}).items()}
        self._servers = []
        self._threads = []

    def _tls_context(self, cert, key):
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(cert, key)
        ctx.sni_callback = self._on_sni
        return ctx

    # -- lifecycle
    def start(self):
        for port, tls in self._ports:
            srv = _Server(("0.0.0.0", port), _Handler)
            srv.owner = self
            srv.scheme = "https" if tls else "http"
            if tls:
                srv.socket = self._tls.wrap_socket(srv.socket, server_side=True,
                                                   do_handshake_on_connect=False)
            self._servers.append(srv)
            t = threading.Thread(target=srv.serve_forever, kwargs={"poll_interval": 0.1},
                                 daemon=True, name=f"server-{srv.scheme}")
            t.start()
            self._threads.append(t)
        return self

    def stop(self):
        for srv in self._servers:
            srv.shutdown()
            srv.server_close()
        for t in self._threads:
            t.join(timeout=5)
        self._servers.clear()
        self._threads.clear()

    # -- outages
    def stop_listening(self):
        """The service goes down: the ports are closed (new connections are refused) and
        every open connection is cut."""
        self.stop()
        with self._lock:
            connections = list(self._connections)
        for conn in connections:
            try:
                conn.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    def start_listening(self):
        """The service is back."""
        if not self._servers:
            self.start()

    @property
    def listening(self):
        return bool(self._servers)

    def set_fault(self, fault, host=net.SERVICE_HOST):
        """Makes `host` misbehave once a request arrives (the request is still logged):
        "reset" sends the start of an answer and then resets the connection; "silent"
        never answers until the fault is cleared. None: answers again."""
        assert fault is None or fault in FAULTS, fault
        with self._lock:
            self._faults[host] = fault
            self._lock.notify_all()

    def fault_for(self, host):
        with self._lock:
            return self._faults.get(host)

    def set_certificate(self, kind, host=net.SERVICE_HOST):
        """Presents a bad certificate for `host` (one of net.BAD_CERTIFICATES), or the
        good one again (None), from the next handshake on."""
        assert kind is None or kind in self._bad_tls, kind
        with self._lock:
            self._certificate_of[host] = kind

    def _track(self, conn, open_):
        with self._lock:
            (self._connections.add if open_ else self._connections.discard)(conn)

    # -- content
    def add_page(self, path, content, host=net.SERVICE_HOST, content_type="text/html; charset=utf-8",
                 status=200, headers=None):
        """Serves content at https://host/path (and http). content: text, bytes, a
        Response, or a callable taking the Request and returning a Response.
        host=None matches every host."""
        if not callable(content) and not isinstance(content, Response):
            content = Response(content, status, content_type, headers)
        with self._lock:
            self._pages[(host.lower() if host else None, path)] = content

    def remove_page(self, path, host=net.SERVICE_HOST):
        """Undoes add_page: the path is served from the site folder again."""
        with self._lock:
            self._pages.pop((host.lower() if host else None, path), None)

    def _respond(self, req):
        page = self._pages.get((req.host, req.path)) or self._pages.get((None, req.path))
        if page is not None:
            return page(req) if callable(page) else page
        if req.path == "/__harness.js":
            return Response(REPORTER_JS, content_type="text/javascript; charset=utf-8")
        group = "service" if net.is_service_host(req.host) else "outside"
        return self._file_response(group, req)

    def _file_response(self, group, req):
        root = os.path.join(self.site_dir, group)
        rel = urllib.parse.unquote(req.path.split("?", 1)[0]).lstrip("/")
        candidates = [rel, rel + ".html", os.path.join(rel, "index.html")] if rel else ["index.html"]
        if group == "outside":
            candidates.append("index.html")  # every path of an outside host
        for cand in candidates:
            full = os.path.normpath(os.path.join(root, cand))
            if full.startswith(root + os.sep) and os.path.isfile(full):
                with open(full, "rb") as f:
                    body = f.read()
                ctype = mimetypes.guess_type(full)[0] or "application/octet-stream"
                if ctype.startswith("text/") or ctype.endswith("javascript"):
                    ctype += "; charset=utf-8"
                    body = body.replace(b"{{host}}", req.host.encode()).replace(
                        b"{{path}}", req.path.encode())
                    if b"{{sidebar}}" in body:  # the pages of the stand-in share one sidebar
                        with open(os.path.join(root, "_sidebar.html"), "rb") as f:
                            body = body.replace(b"{{sidebar}}", f.read().rstrip(b"\n"))
                return Response(body, 200, ctype)
        return Response("<!doctype html><title>Not found</title><h1>Not found</h1>", 404)

    # -- logs
    def _on_sni(self, sslsock, name, ctx):
        with self._lock:
            self._handshakes.append({"t": time.monotonic(), "server_name": name})
            kind = self._certificate_of.get((name or "").lower())
            self._lock.notify_all()
        if kind is not None:
            sslsock.context = self._bad_tls[kind]

    def _log(self, req, report=None):
        with self._lock:
            self._requests.append(req)
            if report is not None:
                self._reports.append(report)
            self._lock.notify_all()

    def requests(self, host=None, path=None, method=None):
        with self._lock:
            return [r for r in self._requests
                    if (host is None or r.host == host) and (path is None or r.path == path)
                    and (method is None or r.method == method)]

    def reports(self, kind=None):
        with self._lock:
            return [r for r in self._reports if kind is None or r["kind"] == kind]

    def handshakes(self):
        """Server names of all TLS handshakes so far, in order."""
        with self._lock:
            return [h["server_name"] for h in self._handshakes]

    def handshake_times(self, server_name):
        """When each TLS handshake naming server_name began (time.monotonic)."""
        with self._lock:
            return [h["t"] for h in self._handshakes if h["server_name"] == server_name]

    def hosts_contacted(self):
        """Every host that saw a request or a TLS handshake."""
        with self._lock:
            return ({r.host for r in self._requests if not r.path == "/__report"}
                    | {h["server_name"] for h in self._handshakes if h["server_name"]})

    def wait_for(self, what, timeout=20.0):
        """Waits until what() (called with the log lock held) returns something true and
        returns it; raises TimeoutError after timeout seconds."""
        deadline = time.monotonic() + timeout
        with self._lock:
            while True:
                result = what()
                if result:
                    return result
                left = deadline - time.monotonic()
                if left <= 0:
                    raise TimeoutError(f"server: timed out after {timeout} s waiting")
                self._lock.wait(left)

    def wait_for_request(self, host=None, path=None, method="GET", timeout=20.0, since=0.0,
                         count=1):
        """The count-th matching request since `since` (the first by default)."""
        def match():
            found = [r for r in self._requests
                     if r.t >= since and (host is None or r.host == host)
                     and (path is None or r.path == path)
                     and (method is None or r.method == method)]
            return found[count - 1] if len(found) >= count else None
        try:
            return self.wait_for(match, timeout)
        except TimeoutError:
            raise TimeoutError(f"server: no {method} {host}{path} (number {count}) within "
                               f"{timeout} s; seen: {self.summary()}") from None

    def wait_for_report(self, kind="load", predicate=None, timeout=20.0, since=0.0):
        def match():
            return next((r for r in self._reports
                         if r["t"] >= since and r["kind"] == kind
                         and (predicate is None or predicate(r))), None)
        try:
            return self.wait_for(match, timeout)
        except TimeoutError:
            raise TimeoutError(f"server: no {kind!r} report within {timeout} s; reports: "
                               f"{[(r['kind'], r['url']) for r in self.reports()]}; "
                               f"requests: {self.summary()}") from None

    def summary(self):
        with self._lock:
            return [f"{r.method} {r.scheme}://{r.host}{r.path}" for r in self._requests]

    def write_log(self, path):
        with self._lock:
            data = {"requests": [{k: v for k, v in r.items() if k != "body"} for r in self._requests],
                    "reports": self._reports, "handshakes": self._handshakes}
        with open(path, "w") as f:
            json.dump(data, f, indent=1, default=str)


class _Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    request_queue_size = 64


class _Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "TessalyTestServer"
    timeout = 30

    def setup(self):
        super().setup()
        self.server.owner._track(self.request, True)
        if self.server.scheme == "https":
            try:
                self.request.do_handshake()
            except (ssl.SSLError, OSError):
                self.close_connection = True
                self.rfile = None

    def handle(self):
        if self.rfile is None:
            return  # failed handshake: nothing to serve
        try:
            super().handle()
        except (ssl.SSLError, ConnectionError, TimeoutError):
            pass

    def finish(self):
        self.server.owner._track(self.request, False)
        try:
            super().finish()
        except (OSError, ValueError, AttributeError):  # AttributeError: no rfile after a failed handshake
            pass

    def log_message(self, *args):
        pass

    def _misbehave(self, fault, host):
        owner = self.server.owner
        if fault == "silent":
            with owner._lock:
                while owner._faults.get(host) == "silent" and owner.listening:
                    owner._lock.wait(0.5)
        else:  # "reset": the start of a page, then a TCP reset in place of the rest
            self.wfile.write(b"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n"
                             b"Content-Length: 100000\r\n\r\n<!doctype html><title>Half")
            self.wfile.flush()
            self.request.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            self.request.close()  # takes effect once the handler's files close, with no FIN first
        self.close_connection = True

    def _serve(self):
        owner = self.server.owner
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        host = urllib.parse.urlsplit("//" + (self.headers.get("Host") or "")).hostname or ""
        req = Request(t=time.monotonic(), wall=time.time(), scheme=self.server.scheme, host=host,
                      method=self.command, path=self.path, headers=dict(self.headers.items()),
                      body=body)
        if self.path == "/__report":
            report = None
            if self.command == "POST":
                try:
                    report = json.loads(body.decode("utf-8"))
                except ValueError:
                    report = {"kind": "malformed", "raw": body.decode("utf-8", "replace")}
                report.update(t=req.t, host=host)
                report.setdefault("kind", "unnamed")
                report.setdefault("url", "")
            owner._log(req, report)
            self._send(Response(b"", 204, headers={"Access-Control-Allow-Origin": "*"}))
            return
        owner._log(req)
        fault = owner.fault_for(host)
        if fault is not None:
            self._misbehave(fault, host)
            return
        if self.command == "OPTIONS":
            self._send(Response(b"", 204, headers={"Access-Control-Allow-Origin": "*",
                                                   "Access-Control-Allow-Methods": "*",
                                                   "Access-Control-Allow-Headers": "*"}))
            return
        try:
            response = owner._respond(req)
        except Exception as e:  # a broken test page must show, not hang the client
            response = Response(f"test server error: {e!r}", 500, "text/plain")
        self._send(response)

    def _send(self, response):
        streamed = not isinstance(response.body, (bytes, bytearray))
        self.send_response(response.status)
        for k, v in response.headers.items():
            self.send_header(k, v)
        self.send_header("Content-Length",
                         str(response.length if streamed else len(response.body)))
        self.send_header("Cache-Control", "no-store")
        self.send_header("Date", email.utils.formatdate(usegmt=True))
        self.end_headers()
        if self.command == "HEAD":
            return
        if not streamed:
            self.wfile.write(response.body)
            return
        sent = 0
        for chunk in response.body:
            self.wfile.write(chunk)
            self.wfile.flush()
            sent += len(chunk)
        if sent < response.length:
            self.close_connection = True
            self.request.shutdown(socket.SHUT_RDWR)

    do_GET = do_POST = do_HEAD = do_PUT = do_DELETE = do_PATCH = do_OPTIONS = _serve
