"""rtorrent 0.9.8 run headless, shared by the fixture generator and the integration tests.

rtorrent(...) starts `rtorrent -n -o import=RC` (no ~/.rtorrent.rc) with system.daemon.set and
XML-RPC over an SCGI socket (network.scgi.open_local), everything on 127.0.0.1 with DHT, PeX and
UDP trackers off (DHT too, by default); Rpc calls it. A caller stops it by the PID of the returned Popen (SIGTERM, after
which rtorrent saves its session and removes its lock).
"""
import os
import socket
import subprocess
import time
import xmlrpc.client


class Rpc:
    """XML-RPC over rtorrent's SCGI socket: rpc('d.name', HASH)."""

    def __init__(self, path):
        self.path = path

    def __call__(self, method, *params):
        body = xmlrpc.client.dumps(params, method).encode()
        headers = b'CONTENT_LENGTH\0%d\0SCGI\x001\0REQUEST_METHOD\0POST\0' % len(body)
        with socket.socket(socket.AF_UNIX) as s:
            s.settimeout(30)
            s.connect(self.path)
            s.sendall(b'%d:%s,%s' % (len(headers), headers, body))
            reply = b''
            while True:
                chunk = s.recv(65536)
                if not chunk:
                    break
                reply += chunk
        return xmlrpc.client.loads(reply.split(b'\r\n\r\n', 1)[1].decode())[0][0]

    def up(self):
        try:
            return self('system.client_version')
        except OSError:
            return None


def write_rc(work_dir, session_dir, data_dir, port, extra=(), dht_port=None):
    """WORK_DIR/rtorrent.rc for a headless run, DHT on dht_port when given (rtorrent loads no
    torrent without a tracker otherwise), else off; returns its path. The socket is
    WORK_DIR/rpc.sock, the log WORK_DIR/rtorrent.log."""
    lines = [
        'session.path.set = %s' % session_dir,
        'directory.default.set = %s' % data_dir,
        'system.daemon.set = true',
        'network.scgi.open_local = %s' % os.path.join(work_dir, 'rpc.sock'),
        'network.bind_address.set = 127.0.0.1',
        'network.port_range.set = %d-%d' % (port, port),
        'network.port_random.set = no',
        'protocol.pex.set = no',
        'trackers.use_udp.set = no',
        'dht.mode.set = %s' % ('on' if dht_port else 'disable'),
        'log.open_file = "log", %s' % os.path.join(work_dir, 'rtorrent.log'),
        'log.add_output = "info", "log"',
    ] + (['dht.port.set = %d' % dht_port] if dht_port else []) + list(extra)
    rc = os.path.join(work_dir, 'rtorrent.rc')
    with open(rc, 'w') as f:
        f.write('\n'.join(lines) + '\n')
    return rc


def start(work_dir, rc, prefix=(), timeout=30):
    """rtorrent on rc, its output in WORK_DIR/stdout.log, HOME in WORK_DIR/home; returns (Popen,
    Rpc) once its socket answers. prefix runs it through another program (scripts/in-root
    --keep-net), which must exec it in place so that the PID is rtorrent's own."""
    home = os.path.join(work_dir, 'home')
    os.makedirs(home, exist_ok=True)
    log = open(os.path.join(work_dir, 'stdout.log'), 'ab')
    process = subprocess.Popen(list(prefix) + ['env', 'HOME=' + home, 'rtorrent', '-n', '-o',
                                               'import=' + rc],
                               stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
                               cwd=work_dir)
    rpc = Rpc(os.path.join(work_dir, 'rpc.sock'))
    deadline = time.time() + timeout
    while not rpc.up():
        if process.poll() is not None or time.time() > deadline:
            stop(process)
            raise RuntimeError('rtorrent did not come up (status %s): %s'
                               % (process.returncode, log_tail(work_dir)))
        time.sleep(0.2)
    return process, rpc


def stop(process, timeout=60):
    if process.poll() is None:
        process.terminate()
        process.wait(timeout=timeout)


def log_tail(work_dir, lines=40):
    text = ''
    for name in ('stdout.log', 'rtorrent.log'):
        path = os.path.join(work_dir, name)
        if os.path.exists(path):
            with open(path, errors='replace') as f:
                text += ''.join(f.readlines()[-lines:])
    return text
