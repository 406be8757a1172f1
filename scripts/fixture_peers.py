"""The tracker and the waiting shared by the fixture helpers that drive a real client against
libtorrent peers on loopback (transmission-fixtures.py, qbittorrent-fixtures.py)."""
import http.server
import threading
import time
import urllib.parse

import libtorrent as lt


class Tracker(http.server.BaseHTTPRequestHandler):
    """Answers every announce of a torrent with its seeder's address (none for the others)."""
    seeders = {}  # info-hash (20 bytes) -> (IPv4 address, port)

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        if not url.path.endswith('/announce'):
            self.send_error(404)
            return
        query = urllib.parse.parse_qs(url.query, encoding='latin-1')
        seeder = self.seeders.get(query['info_hash'][0].encode('latin-1'))
        peers = [seeder] if seeder and int(query['port'][0]) != seeder[1] else []
        compact = b''.join(bytes(int(x) for x in ip.split('.')) + port.to_bytes(2, 'big')
                           for ip, port in peers)
        body = lt.bencode({'interval': 5, 'min interval': 2, 'peers': compact})
        self.send_response(200)
        self.send_header('Content-Type', 'text/plain')
        self.send_header('Content-Length', str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def start_tracker(address, port):
    """The tracker on address ('' for every address of the namespace's loopback) and port, on a
    thread of its own; shut it down with shutdown()."""
    server = http.server.ThreadingHTTPServer((address, port), Tracker)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def wait_for(what, probe, timeout=180, nudge=None):
    """probe()'s first true value, polled; nudge() runs every 5 seconds meanwhile. Raises
    RuntimeError naming what after timeout seconds."""
    deadline = time.time() + timeout
    next_nudge = time.time()
    while True:
        value = probe()
        if value:
            return value
        if time.time() > deadline:
            raise RuntimeError('timed out waiting for ' + what)
        if nudge and time.time() >= next_nudge:
            nudge()
            next_nudge = time.time() + 5
        time.sleep(0.3)
