#!/usr/bin/python3
"""Helper of make-deluge2-fixtures: writes the payloads and drives a real deluged over its RPC.

  deluge2-fixtures.py prepare DATA_DIR TORRENT_DIR
      writes the payloads under DATA_DIR and their metainfo files TORRENT_DIR/<key>.torrent
  deluge2-fixtures.py drive CONF_DIR DATA_DIR TORRENT_DIR MANIFEST
      starts deluged with CONF_DIR, adds TORRENT_DIR/<key>.torrent for every torrent below,
      applies the settings, rechecks, shuts the daemon down cleanly and writes MANIFEST.
  deluge2-fixtures.py check STATE_DIR MANIFEST
      checks the state files Deluge wrote against MANIFEST and the Deluge 2 layout.

Runs under Debian's /usr/bin/python3, which has deluge 2 and its twisted client.
"""
import base64
import json
import os
import signal
import socket
import subprocess
import sys
import time

MULTI = 'deluge2-multi'
SINGLE = 'deluge2-single.bin'
PARTIAL = 'deluge2-partial'
PLAIN = 'deluge2-plain.txt'
SEEDED = 'deluge2-seeded.bin'

# Files of each payload: (relative path under the save path, size in bytes).
PAYLOADS = {
    'multi': [
        (MULTI + '/alpha.bin', 40000),
        (MULTI + '/bravo.txt', 1000),
        (MULTI + '/charlie.bin', 70000),
        (MULTI + '/delta.bin', 20000),
    ],
    'single': [(SINGLE, 100000)],
    'partial': [(PARTIAL + '/part1.bin', 150000), (PARTIAL + '/part2.bin', 100000)],
    'plain': [(PLAIN, 5000)],
    'seeded': [(SEEDED, 110000)],
}

# The payloads that stay on disk while Deluge runs; the others are removed after hashing.
PRESENT = ('multi', 'partial', 'seeded')

# Damage of the partial torrent: one byte flipped in part1.bin, part2.bin cut short.
FLIPPED_FILE, FLIPPED_OFFSET = PARTIAL + '/part1.bin', 40000
TRUNCATED_FILE, TRUNCATED_SIZE = PARTIAL + '/part2.bin', 60000

RENAMED_FROM = MULTI + '/bravo.txt'
RENAMED_TO = MULTI + '/renamed/bravo-renamed.txt'

# What is set on each torrent through the RPC, by the torrent's key.
SETTINGS = {
    'multi': {'paused': False, 'file_priorities': {'alpha.bin': 0, 'bravo.txt': 1,
                                                   'charlie.bin': 4, 'delta.bin': 7},
              'rename': {RENAMED_FROM: RENAMED_TO}, 'options': {}},
    'single': {'paused': True, 'file_priorities': None, 'rename': {},
               'options': {'stop_at_ratio': True, 'stop_ratio': 2.5,
                           'max_download_speed': 50, 'max_upload_speed': 123.5}},
    'partial': {'paused': True, 'file_priorities': None, 'rename': {}, 'options': {},
                'recheck': True},
    'plain': {'paused': False, 'file_priorities': None, 'rename': {}, 'options': {}},
    # Added without a hash check; a local libtorrent peer then downloads some pieces from Deluge,
    # which verifies exactly the pieces it uploads.
    'seeded': {'paused': False, 'file_priorities': None, 'rename': {}, 'options': {},
               'seed_mode': True, 'leeched_pieces': [0, 2]},
}

ORDER = ('multi', 'single', 'partial', 'plain', 'seeded')

STATUS_KEYS = [
    'name', 'save_path', 'download_location', 'paused', 'state', 'file_priorities', 'files',
    'orig_files', 'num_files', 'num_pieces', 'piece_length', 'total_size', 'total_done',
    'total_wanted', 'progress', 'pieces', 'file_progress', 'max_download_speed',
    'max_upload_speed', 'stop_at_ratio', 'stop_ratio', 'remove_at_ratio', 'auto_managed',
    'is_finished', 'is_seed', 'total_uploaded', 'time_added', 'completed_time'
]

DAEMON_PORT = 58846
PEER_PORT = 6881
LEECHER_PORT = 6882


def file_bytes(path, size):
    """Deterministic, compressible content: numbered text lines naming the file."""
    out = bytearray()
    line = 0
    while len(out) < size:
        out += ('%s line %06d\n' % (path, line)).encode()
        line += 1
    return bytes(out[:size])


def write_payloads(data_dir):
    for files in PAYLOADS.values():
        for rel, size in files:
            path = os.path.join(data_dir, rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, 'wb') as f:
                f.write(file_bytes(rel, size))


def damage_payloads(data_dir):
    with open(os.path.join(data_dir, FLIPPED_FILE), 'r+b') as f:
        f.seek(FLIPPED_OFFSET)
        byte = f.read(1)
        f.seek(FLIPPED_OFFSET)
        f.write(bytes([byte[0] ^ 0xFF]))
    os.truncate(os.path.join(data_dir, TRUNCATED_FILE), TRUNCATED_SIZE)


def write_core_conf(conf_dir, data_dir):
    """Deluge's config format: a version object followed by the settings object.

    Only the settings that matter are given; Deluge fills in its defaults for the rest.
    """
    core = {
        'download_location': data_dir,
        'move_completed_path': data_dir,
        'torrentfiles_location': data_dir,
        'plugins_location': os.path.join(conf_dir, 'plugins'),
        'daemon_port': DAEMON_PORT,
        'allow_remote': False,
        'listen_interface': '127.0.0.1',
        'outgoing_interface': '',
        'random_port': False,
        'listen_ports': [PEER_PORT, PEER_PORT],
        'random_outgoing_ports': True,
        'dht': False,
        'upnp': False,
        'natpmp': False,
        'lsd': False,
        'utpex': False,
        'new_release_check': False,
        'add_paused': False,
        'pre_allocate_storage': False,
        'copy_torrent_file': False,
        'enabled_plugins': [],
    }
    with open(os.path.join(conf_dir, 'core.conf'), 'w') as f:
        f.write(json.dumps({'file': 1, 'format': 1}, indent=2))
        f.write(json.dumps(core, indent=2, sort_keys=True))


def wait_for_port(proc, timeout=60):
    deadline = time.time() + timeout
    while time.time() < deadline:
        if proc.poll() is not None:
            return 'deluged exited early with status %d' % proc.returncode
        try:
            socket.create_connection(('127.0.0.1', DAEMON_PORT), 1).close()
            return None
        except OSError:
            time.sleep(0.2)
    return 'deluged did not listen on 127.0.0.1:%d' % DAEMON_PORT


def local_password(conf_dir):
    with open(os.path.join(conf_dir, 'auth')) as f:
        for line in f:
            user, password, _level = line.strip().split(':')
            if user == 'localclient':
                return password
    sys.exit('no localclient account in %s/auth' % conf_dir)


def drive(conf_dir, data_dir, torrent_dir, manifest_path):
    os.makedirs(conf_dir, exist_ok=True)
    write_core_conf(conf_dir, data_dir)
    # Deluge 2.0.3 logs harmless tracebacks about libtorrent 2.0 session counters: keep its
    # output aside and show it only when something goes wrong.
    log_path = os.path.join(os.path.dirname(conf_dir), 'deluged.log')
    with open(log_path, 'w') as log:
        proc = subprocess.Popen(['/usr/bin/deluged', '-d', '-L', 'none', '-c', conf_dir,
                                 '-u', '127.0.0.1', '-p', str(DAEMON_PORT), '-i', '127.0.0.1'],
                                stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT)
    try:
        error = run_daemon_session(proc, conf_dir, data_dir, torrent_dir, manifest_path)
    finally:
        if proc.poll() is None:
            os.kill(proc.pid, signal.SIGTERM)
            proc.wait(timeout=30)
    if error:
        with open(log_path) as log:
            sys.stderr.write(''.join(log.readlines()[-40:]))
        sys.exit(error)


def run_daemon_session(proc, conf_dir, data_dir, torrent_dir, manifest_path):
    """Returns an error message, or None once the daemon has stopped cleanly."""
    error = wait_for_port(proc)
    if error:
        return error
    result = run_client(local_password(conf_dir), data_dir, torrent_dir,
                        os.path.join(os.path.dirname(conf_dir), 'leecher'))
    if result.get('error'):
        return 'RPC session failed: %s' % result['error']
    try:
        proc.wait(timeout=60)
    except subprocess.TimeoutExpired:
        return 'deluged did not stop after the shutdown request'
    if proc.returncode != 0:
        return 'deluged stopped with status %d' % proc.returncode
    with open(manifest_path, 'w') as f:
        json.dump(result['manifest'], f, indent=2, sort_keys=True)
        f.write('\n')
    return None


def run_client(password, data_dir, torrent_dir, leech_dir):
    from twisted.internet import defer, reactor, task
    from twisted.python import failure
    from deluge.ui.client import client

    result = {}

    def sleep(seconds):
        return task.deferLater(reactor, seconds, lambda: None)

    @defer.inlineCallbacks
    def status(tid):
        st = yield client.core.get_torrent_status(tid, STATUS_KEYS)
        return st

    @defer.inlineCallbacks
    def wait_until(tid, done, what, timeout=60):
        deadline = time.time() + timeout
        while True:
            st = yield status(tid)
            if done(st):
                return st
            if time.time() > deadline:
                raise RuntimeError('%s: timed out waiting for %s (state %s)' %
                                   (tid, what, st.get('state')))
            yield sleep(0.2)

    def not_checking(st):
        return st['state'] not in ('Checking', 'Allocating')

    @defer.inlineCallbacks
    def session():
        yield client.connect('127.0.0.1', DAEMON_PORT, 'localclient', password)
        ids = {}
        for key in ORDER:
            with open(os.path.join(torrent_dir, key + '.torrent'), 'rb') as f:
                dump = base64.b64encode(f.read()).decode()
            options = {'download_location': data_dir, 'add_paused': False,
                       'seed_mode': bool(SETTINGS[key].get('seed_mode'))}
            tid = yield client.core.add_torrent_file(key + '.torrent', dump, options)
            if not tid:
                raise RuntimeError('Deluge refused %s.torrent' % key)
            ids[key] = tid
            yield wait_until(tid, not_checking, 'the check after adding')

        for key in ORDER:
            yield apply_settings(key, ids[key])

        reported = {}
        for key in ORDER:
            tid = ids[key]
            st = yield wait_until(tid, not_checking, 'a settled state')
            want_paused = SETTINGS[key]['paused']
            st = yield wait_until(tid, lambda s: s['paused'] == want_paused, 'paused flag')
            reported[key] = st
        # Let the state and resume data settle before shutdown writes them.
        yield sleep(2)
        for key in ORDER:
            reported[key] = yield status(ids[key])
        result['manifest'] = build_manifest(ids, reported, data_dir)
        yield client.daemon.shutdown()

    @defer.inlineCallbacks
    def apply_settings(key, tid):
        settings = SETTINGS[key]
        st = yield status(tid)
        names = [f['path'] for f in st['files']]
        for old, new in settings['rename'].items():
            yield client.core.rename_files(tid, [(names.index(old), new)])
            yield wait_until(tid, lambda s: new in [f['path'] for f in s['files']],
                             'the rename of %s' % old)
        if settings['file_priorities']:
            by_name = settings['file_priorities']
            prios = [by_name[os.path.basename(f['path'])] for f in st['orig_files']]
            yield client.core.set_torrent_options([tid], {'file_priorities': prios})
        if settings['options']:
            yield client.core.set_torrent_options([tid], settings['options'])
        if settings.get('recheck'):
            yield client.core.force_recheck([tid])
            yield wait_until(tid, lambda s: s['state'] == 'Checking', 'the recheck to start', 10) \
                .addErrback(lambda _: None)
            yield wait_until(tid, not_checking, 'the recheck')
        if settings.get('leeched_pieces'):
            yield leech(os.path.join(torrent_dir, key + '.torrent'), settings['leeched_pieces'])
        if settings['paused']:
            yield client.core.pause_torrent(tid)

    @defer.inlineCallbacks
    def leech(torrent_path, pieces):
        import libtorrent as lt
        ses = lt.session({'listen_interfaces': '127.0.0.1:%d' % LEECHER_PORT,
                          'enable_dht': False, 'enable_lsd': False, 'enable_upnp': False,
                          'enable_natpmp': False})
        info = lt.torrent_info(torrent_path)
        handle = ses.add_torrent({'ti': info, 'save_path': os.path.join(leech_dir, 'data')})
        handle.prioritize_pieces([4 if i in pieces else 0 for i in range(info.num_pieces())])
        deadline = time.time() + 60
        while not all(handle.have_piece(i) for i in pieces):
            if time.time() > deadline:
                raise RuntimeError('the local peer got no pieces from Deluge')
            handle.connect_peer(('127.0.0.1', PEER_PORT))
            yield sleep(0.5)
        ses.remove_torrent(handle)
        del ses

    def stop(outcome):
        if isinstance(outcome, failure.Failure):
            result['error'] = outcome.getErrorMessage()
        elif isinstance(outcome, Exception):
            result['error'] = str(outcome)
        if reactor.running:
            reactor.callLater(0.5, reactor.stop)

    reactor.callWhenRunning(lambda: session().addBoth(stop))
    reactor.callLater(300, lambda: stop(RuntimeError('the RPC session took too long')))
    reactor.run()
    return result


def build_manifest(ids, reported, data_dir):
    manifest = {
        'deluge_version': '2.0.3',
        'save_path': data_dir,
        'torrents': {},
    }
    for key in ORDER:
        settings = SETTINGS[key]
        st = reported[key]
        manifest['torrents'][ids[key]] = {
            'key': key,
            'set': {
                'paused': settings['paused'],
                'file_priorities_by_name': settings['file_priorities'],
                'renamed': settings['rename'],
                'options': settings['options'],
                'rechecked': bool(settings.get('recheck')),
                'payload_present': key in PRESENT,
                'damage': {
                    'flipped_byte': {'file': FLIPPED_FILE, 'offset': FLIPPED_OFFSET},
                    'truncated': {'file': TRUNCATED_FILE, 'size': TRUNCATED_SIZE},
                } if key == 'partial' else None,
            },
            'reported': st,
            # Deluge reports no piece list for a seed: every piece is then done.
            'have_pieces': [True] * st['num_pieces'] if st['is_seed'] else
                           [p == 3 for p in st['pieces']],
        }
    return manifest


def prepare(data_dir, torrent_dir):
    """Writes every payload, hashes it into TORRENT_DIR/<key>.torrent, then leaves on disk only
    the payloads Deluge should find, the partial one damaged."""
    write_payloads(data_dir)
    os.makedirs(torrent_dir, exist_ok=True)
    for key, files in PAYLOADS.items():
        root = os.path.join(data_dir, files[0][0].split('/')[0])
        subprocess.run(['transmission-create', '-s', '32', '-c', 'torrent-mover fixture ' + key,
                        '-o', os.path.join(torrent_dir, key + '.torrent'), root],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    damage_payloads(data_dir)
    for key, files in PAYLOADS.items():
        if key not in PRESENT:
            for rel, _size in files:
                os.remove(os.path.join(data_dir, rel))


def check(state_dir, manifest_path):
    """Fails unless the state files have the shape the tool's Deluge 2 reader relies on."""
    import libtorrent as lt
    with open(os.path.join(state_dir, 'torrents.state'), 'rb') as f:
        if f.read(2) != b'\x80\x02':
            sys.exit('torrents.state is not a protocol-2 pickle')
    with open(manifest_path) as f:
        manifest = json.load(f)
    with open(os.path.join(state_dir, 'torrents.fastresume'), 'rb') as f:
        fastresume = lt.bdecode(f.read())
    flags = set()
    for tid, entry in manifest['torrents'].items():
        resume = lt.bdecode(fastresume[tid.encode()])
        if b'blocks per piece' in resume or b'file sizes' in resume:
            sys.exit('%s: resume data in the libtorrent 1.x layout' % tid)
        pieces = list(resume[b'pieces'])
        if [bool(p & 1) for p in pieces] != entry['have_pieces']:
            sys.exit('%s: resume pieces %s differ from what Deluge reported' % (tid, pieces))
        flags.update(pieces)
        mapped = [m.decode() for m in resume.get(b'mapped_files', [])]
        paths = [f['path'] for f in entry['reported']['files']]
        orig = [f['path'] for f in entry['reported']['orig_files']]
        want = [p if p != o else '' for p, o in zip(paths, orig)]
        while want and not want[-1]:
            want.pop()
        if mapped != want:
            sys.exit('%s: mapped_files %s, expected %s' % (tid, mapped, want))
        if not os.path.isfile(os.path.join(state_dir, tid + '.torrent')):
            sys.exit('%s: no metainfo file' % tid)
    if flags != {0, 1, 3}:
        sys.exit('piece flags %s instead of 0, 1 and 3' % sorted(flags))


def main(argv):
    if len(argv) == 4 and argv[1] == 'prepare':
        prepare(argv[2], argv[3])
    elif len(argv) == 6 and argv[1] == 'drive':
        drive(*argv[2:])
    elif len(argv) == 4 and argv[1] == 'check':
        check(argv[2], argv[3])
    else:
        sys.exit(__doc__)


if __name__ == '__main__':
    main(sys.argv)
