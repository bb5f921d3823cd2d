"""The sites of the browser tests, on loopback: a page with links to files
that need the user's sign-in, served on 127.0.0.1, and another host
(127.0.0.2) that a redirect leads to. Each records the requests it got."""

import http.server
import threading
import urllib.parse

SECRET = "sid=s3cr3t"
FILE = b"the signed-in file\n" * 200
SIGN_IN = b"<html><body>Please sign in</body></html>"


class Site:
    def __init__(self, address="127.0.0.1", other=None):
        self.requests = []
        self.other = other
        self.lock = threading.Lock()
        self.attachment_asked = False
        self.handed_over = threading.Event()
        site = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def send(self, status, body, headers=(), hold=None):
                """`hold`: an event the rest of the body waits for, after its first half."""
                self.send_response(status)
                for name, value in headers:
                    self.send_header(name, value)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                if self.command == "HEAD" or not body:
                    return
                half = len(body) // 2 if hold else len(body)
                self.wfile.write(body[:half])
                self.wfile.flush()
                if hold:
                    hold.wait(60)
                    try:
                        self.wfile.write(body[half:])
                        self.wfile.flush()
                    except OSError:
                        pass  # the browser let go of it: the point of a take-over

            def do_HEAD(self):
                self.do_GET()

            def do_POST(self):
                length = int(self.headers.get("Content-Length", "0"))
                self.rfile.read(length)
                self.do_GET()

            def do_GET(self):
                site.requests.append({"method": self.command, "path": self.path,
                                      "cookie": self.headers.get("Cookie"), "referer": self.headers.get("Referer"),
                                      "agent": self.headers.get("User-Agent")})
                path = urllib.parse.urlsplit(self.path).path
                signed_in = SECRET in (self.headers.get("Cookie") or "")
                html = [("Content-Type", "text/html; charset=utf-8")]
                if path == "/login":
                    self.send(200, site.page().encode(), html + [("Set-Cookie", SECRET + "; Path=/")])
                elif path == "/page":
                    self.send(200, site.page().encode(), html)
                elif path.startswith("/private/"):
                    if not signed_in:  # as such sites do: 200 and the sign-in page
                        self.send(200, SIGN_IN, html)
                    elif path == "/private/named":
                        self.send(200, FILE, [("Content-Disposition",
                                               "attachment; filename=\"resume.txt\"; "
                                               "filename*=UTF-8''r%C3%A9sum%C3%A9.txt")])
                    elif path == "/private/attachment":
                        # The browser's own request is held half-way until the
                        # one of the window it handed over comes, so that it
                        # cannot be done before the take-over could stop it.
                        with site.lock:
                            first = not site.attachment_asked
                            site.attachment_asked = True
                        if not first:
                            site.handed_over.set()
                        self.send(200, FILE, [("Content-Type", "application/octet-stream"),
                                              ("Content-Disposition", "attachment; filename=\"taken.bin\"")],
                                  hold=site.handed_over if first else None)
                    elif path == "/private/away":
                        self.send(302, b"", [("Location", site.other.url("/landing/elsewhere.bin"))])
                    else:
                        self.send(200, FILE, [("Content-Type", "application/octet-stream")])
                elif path.startswith("/landing/"):
                    self.send(200, FILE, [("Content-Type", "application/octet-stream")])
                else:
                    self.send(404, b"no such page")

        self.server = http.server.ThreadingHTTPServer((address, 0), Handler)
        self.server.daemon_threads = True
        self.address = address
        self.port = self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def url(self, path):
        return f"http://{self.address}:{self.port}{path}"

    def page(self):
        return f"""<!DOCTYPE html><html><head><title>Files</title></head><body style="font: 16px sans-serif">
<p><a id="file" href="/private/report.bin">The annual report</a></p>
<p><a id="named" href="/private/named">My CV</a></p>
<p><a id="away" href="/private/away">A file on another server</a></p>
<p><a id="attr" href="/private/report.bin" download="chosen name.bin">The report, named by the page</a></p>
<p><a id="take" href="/private/attachment">A download for the browser</a></p>
<form id="post" method="post" action="/private/attachment"><button id="send">Send</button></form>
</body></html>"""

    def got(self, path_prefix):
        return [r for r in self.requests if r["path"].startswith(path_prefix)]

    def close(self):
        self.handed_over.set()  # a held reply ends
        self.server.shutdown()
        self.server.server_close()
