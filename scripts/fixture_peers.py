"""The tracker, the libtorrent peers and the waiting shared by the fixture helpers that drive a
real client against peers on loopback (transmission-fixtures.py, qbittorrent-fixtures.py,
rtorrent-fixtures.py)."""
import contextlib
import http.server
import os
import signal
import subprocess
import sys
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


def peer_session(address, port, **settings):
    """A libtorrent session that listens on address:port and connects from address, with DHT,
    LSD, UPnP, NAT-PMP and uTP off and every peer unchoked; settings add to these."""
    return lt.session({'listen_interfaces': '%s:%d' % (address, port),
                       'outgoing_interfaces': address,
                       'enable_dht': False, 'enable_lsd': False, 'enable_upnp': False,
                       'enable_natpmp': False, 'enable_outgoing_utp': False,
                       'enable_incoming_utp': False, 'unchoke_slots_limit': -1, **settings})


def add_seed(session, torrent_path, seed_dir, address, port):
    """Adds the metainfo file torrent_path to session in upload mode, its data in seed_dir, and
    has the Tracker hand out address:port for it; returns the handle."""
    params = lt.add_torrent_params()
    params.ti = lt.torrent_info(torrent_path)
    params.save_path = seed_dir
    params.flags |= lt.torrent_flags.upload_mode
    Tracker.seeders[params.ti.info_hashes().v1.to_bytes()] = (address, port)
    return session.add_torrent(params)


def wait_checked(handles):
    """Returns once no torrent of handles is checking its data; raises after a minute."""
    wait_for('the peers to check their data', lambda: all(
        h.status().state not in (lt.torrent_status.checking_files,
                                 lt.torrent_status.checking_resume_data) for h in handles), 60)


def start_seeders(keys, torrent_dir, seed_dir, port, **settings):
    """A peer_session (with settings) per key that only uploads <torrent_dir>/<key>.torrent
    from seed_dir, each on a loopback address of its own, 127.0.0.2 on: Transmission takes one
    incoming handshake per address at a time. Returns the sessions, which must be kept, and
    {key: handle}, once every one has checked its data."""
    sessions, handles = [], {}
    for number, key in enumerate(keys):
        address = '127.0.0.%d' % (2 + number)
        sessions.append(peer_session(address, port, **settings))
        handles[key] = add_seed(sessions[-1], os.path.join(torrent_dir, key + '.torrent'),
                                seed_dir, address, port)
    wait_checked(handles.values())
    return sessions, handles


@contextlib.contextmanager
def running(command, log_path):
    """The client started with command, its output in log_path; yields its Popen. When the body
    raises, the log's last 30 lines go to stderr; at the end the client is stopped by its PID
    (SIGTERM) unless it has exited, and waited for."""
    with open(log_path, 'w') as log:
        process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=log,
                                   stderr=subprocess.STDOUT)
        try:
            yield process
        except Exception:
            log.flush()
            with open(log_path, errors='replace') as f:
                sys.stderr.write(''.join(f.readlines()[-30:]))
            raise
        finally:
            if process.poll() is None:
                os.kill(process.pid, signal.SIGTERM)
                process.wait(timeout=60)
