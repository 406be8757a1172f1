#!/usr/bin/python3
"""Helper of make-deluge2-fixtures: writes the payloads and drives a real deluged over its RPC.

  deluge2-fixtures.py prepare SOURCE_DIR TORRENT_DIR
      writes every payload under SOURCE_DIR and its metainfo TORRENT_DIR/<key>.torrent, then
      leaves in SOURCE_DIR only what Deluge is to find (the partial payload damaged)
  deluge2-fixtures.py drive CONF_DIR DATA_DIR TORRENT_DIR MANIFEST
      starts deluged on CONF_DIR, adds every torrent below (save path DATA_DIR), applies its
      settings, reads every torrent back, shuts the daemon down cleanly and writes MANIFEST
  deluge2-fixtures.py drive-empty CONF_DIR
      starts deluged on an empty CONF_DIR and shuts it down
  deluge2-fixtures.py check CONF_DIR MANIFEST
      checks the files Deluge wrote against MANIFEST and the Deluge 2 layout

Runs under Debian's /usr/bin/python3, which has deluge 2 and its twisted client: Deluge 2.0.3 on
Debian 12, Deluge 2.2.0 on Debian 13. The same TORRENT_DIR serves both, so both fixture sets hold
the same torrents under the same info-hashes.
"""
import base64
import hashlib
import json
import os
import signal
import socket
import subprocess
import sys
import time

from fixture_payload import file_bytes

MULTI = 'deluge2-multi'
SINGLE = 'deluge2-single.bin'
PARTIAL = 'deluge2-partial'
PLAIN = 'deluge2-plain.txt'
SEEDED = 'deluge2-seeded.bin'
FOLDER = 'deluge2-folder'
MOVED = 'deluge2-moved.bin'
# The info dictionary of "utf8" has both "name" and "name.utf-8"; libtorrent (and so Deluge)
# names the payload after "name.utf-8".
UTF8_NAME, UTF8_NAME_UTF8 = 'deluge2-utf8-plain.bin', 'deluge2-utf8-\u00fcn\u00ef c\u00f6d\u00e9.bin'
NONCANONICAL = 'deluge2-noncanonical.bin'

# Files of each payload: (relative path under the save path, size in bytes).
PAYLOADS = {
    'multi': [
        (MULTI + '/alpha.bin', 40000),
        (MULTI + '/bravo.txt', 1000),
        (MULTI + '/charlie.bin', 70000),
        (MULTI + '/delta.bin', 20000),
        (MULTI + '/echo.bin', 9000),
    ],
    'single': [(SINGLE, 100000)],
    'partial': [(PARTIAL + '/part1.bin', 150000), (PARTIAL + '/part2.bin', 100000)],
    'plain': [(PLAIN, 5000)],
    'seeded': [(SEEDED, 110000)],
    'folder': [(FOLDER + '/one.txt', 3000), (FOLDER + '/sub/two.bin', 50000)],
    'moved': [(MOVED, 60000)],
    'utf8': [(UTF8_NAME_UTF8, 30000)],
    'noncanonical': [(NONCANONICAL, 20000)],
}
PIECE_LENGTH = 32768

# The payloads that stay on disk while Deluge runs; the others are removed after hashing.
PRESENT = ('multi', 'partial', 'seeded', 'folder', 'moved', 'utf8', 'noncanonical')

# Damage of the partial torrent: one byte flipped in part1.bin, part2.bin cut short.
FLIPPED_FILE, FLIPPED_OFFSET = PARTIAL + '/part1.bin', 40000
TRUNCATED_FILE, TRUNCATED_SIZE = PARTIAL + '/part2.bin', 60000

RENAMED_FROM = MULTI + '/bravo.txt'
RENAMED_TO = MULTI + '/renamed/bravo-renamed.txt'
FOLDER_RENAMED_TO = 'deluge2-f\u00f6lder renamed'

# A magnet without metadata: two trackers and a percent-encoded display name.
MAGNET_HASH = hashlib.sha1(b'torrent-mover magnet fixture').hexdigest()
MAGNET_NAME = 'deluge2 magnet \u00e9t\u00e9 & co'
MAGNET_URI = ('magnet:?xt=urn:btih:' + MAGNET_HASH +
              '&dn=deluge2%20magnet%20%C3%A9t%C3%A9%20%26%20co'
              '&tr=http%3A%2F%2F127.0.0.1%3A6969%2Fannounce'
              '&tr=http%3A%2F%2F127.0.0.1%3A6970%2Fannounce')

# The tracker list that replaces the "moved" torrent's through the RPC: three tiers.
EDITED_TRACKERS = [
    {'url': 'http://127.0.0.1:6969/announce', 'tier': 0},
    {'url': 'http://127.0.0.1:6971/announce', 'tier': 0},
    {'url': 'http://localhost:6972/announce?passkey=abc%20def', 'tier': 1},
    {'url': 'http://127.0.0.2:6973/announce', 'tier': 2},
]

# Label plugin: the labels made, and the label each torrent gets; "unused" labels none.
LABELS = ['linux', 'tv.shows_2-x', 'unused']

# What is set on each torrent through the RPC, by the torrent's key. "options" go through
# set_torrent_options after the other steps.
SETTINGS = {
    'multi': {'file_priorities': {'alpha.bin': 0, 'bravo.txt': 1, 'charlie.bin': 4,
                                  'delta.bin': 7, 'echo.bin': 2},
              'rename': {RENAMED_FROM: RENAMED_TO}, 'label': 'linux'},
    'single': {'paused': True,
               'options': {'stop_at_ratio': True, 'stop_ratio': 2.5,
                           'max_download_speed': 50, 'max_upload_speed': 123.5}},
    'partial': {'paused': True, 'recheck': True,
                'options': {'sequential_download': True, 'move_completed': True,
                            'move_completed_path': '{data}/completed'}},
    'plain': {'options': {'max_download_speed': 0, 'max_upload_speed': -1,
                          'max_connections': 30},
              'label': 'tv.shows_2-x'},
    # Added without a hash check; a local libtorrent peer then downloads some pieces from Deluge,
    # which verifies exactly the pieces it uploads.
    'seeded': {'seed_mode': True, 'leeched_pieces': [0, 2], 'label': 'linux'},
    'folder': {'rename_folder': [FOLDER + '/', FOLDER_RENAMED_TO + '/']},
    'moved': {'move_storage': '{data}/moved', 'trackers': EDITED_TRACKERS},
    'utf8': {},
    'noncanonical': {},
    'magnet': {'paused': True, 'magnet': MAGNET_URI},
}

ORDER = ('multi', 'single', 'partial', 'plain', 'seeded', 'folder', 'moved', 'utf8',
         'noncanonical', 'magnet')

STATUS_KEYS = [
    'name', 'save_path', 'download_location', 'paused', 'state', 'file_priorities', 'files',
    'orig_files', 'num_files', 'num_pieces', 'piece_length', 'total_size', 'total_done',
    'total_wanted', 'progress', 'pieces', 'file_progress', 'max_download_speed',
    'max_upload_speed', 'max_connections', 'max_upload_slots', 'stop_at_ratio', 'stop_ratio',
    'remove_at_ratio', 'auto_managed', 'is_finished', 'is_seed', 'seed_mode', 'total_uploaded',
    'total_payload_download', 'all_time_download', 'time_added', 'completed_time',
    'active_time', 'seeding_time', 'finished_time', 'last_seen_complete', 'sequential_download',
    'prioritize_first_last', 'super_seeding', 'move_completed', 'move_completed_path',
    'trackers', 'queue', 'label', 'owner', 'shared', 'storage_mode'
]

DAEMON_PORT = 58846
PEER_PORT = 6881
LEECHER_PORT = 6882


def bencode(value):
    """Canonical bencode, except that a list of (key, value) pairs is a dict in that order."""
    if isinstance(value, int):
        return b'i%de' % value
    if isinstance(value, str):
        value = value.encode()
    if isinstance(value, bytes):
        return b'%d:%s' % (len(value), value)
    if isinstance(value, list):
        return b'l' + b''.join(bencode(v) for v in value) + b'e'
    if isinstance(value, dict):
        value = sorted((k.encode() if isinstance(k, str) else k, v) for k, v in value.items())
    if isinstance(value, tuple):
        value = list(value[0])
    return b'd' + b''.join(bencode(k) + bencode(v) for k, v in value) + b'e'


def pieces_of(data):
    return b''.join(hashlib.sha1(data[i:i + PIECE_LENGTH]).digest()
                    for i in range(0, len(data), PIECE_LENGTH))


def handmade_torrents(source_dir, torrent_dir):
    """The two torrents transmission-create cannot make: "name.utf-8", and info keys unsorted.
    Returns facts about them for the manifest."""
    facts = {}
    data = file_bytes(UTF8_NAME_UTF8, 30000)
    info = {'length': len(data), 'name': UTF8_NAME, 'name.utf-8': UTF8_NAME_UTF8,
            'piece length': PIECE_LENGTH, 'pieces': pieces_of(data)}
    torrent = bencode({'announce': 'http://127.0.0.1:6969/announce',
                       'created by': 'make-deluge2-fixtures', 'info': info})
    facts['utf8'] = {'info_hash': hashlib.sha1(bencode(info)).hexdigest()}
    with open(os.path.join(torrent_dir, 'utf8.torrent'), 'wb') as f:
        f.write(torrent)
    data = file_bytes(NONCANONICAL, 20000)
    # Keys in the order name, piece length, pieces, length: not sorted.
    info = ([('name', NONCANONICAL), ('piece length', PIECE_LENGTH), ('pieces', pieces_of(data)),
             ('length', len(data))],)
    raw_info = bencode(info)
    sorted_info = bencode(dict(info[0]))
    assert raw_info != sorted_info
    torrent = (b'd8:announce' + bencode('http://127.0.0.1:6969/announce') + b'4:info' +
               raw_info + b'e')
    facts['noncanonical'] = {'info_hash_of_raw_bytes': hashlib.sha1(raw_info).hexdigest(),
                             'info_hash_of_sorted_keys': hashlib.sha1(sorted_info).hexdigest()}
    with open(os.path.join(torrent_dir, 'noncanonical.torrent'), 'wb') as f:
        f.write(torrent)
    return facts


def prepare(source_dir, torrent_dir):
    os.makedirs(torrent_dir, exist_ok=True)
    for files in PAYLOADS.values():
        for rel, size in files:
            path = os.path.join(source_dir, rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, 'wb') as f:
                f.write(file_bytes(rel, size))
    facts = handmade_torrents(source_dir, torrent_dir)
    for key, files in PAYLOADS.items():
        if key in facts:
            continue
        root = os.path.join(source_dir, files[0][0].split('/')[0])
        subprocess.run(['transmission-create', '-s', str(PIECE_LENGTH // 1024),
                        '-c', 'torrent-mover fixture ' + key,
                        '-o', os.path.join(torrent_dir, key + '.torrent'), root],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    with open(os.path.join(torrent_dir, 'facts.json'), 'w') as f:
        json.dump(facts, f, indent=2, sort_keys=True)
    with open(os.path.join(source_dir, FLIPPED_FILE), 'r+b') as f:
        f.seek(FLIPPED_OFFSET)
        byte = f.read(1)
        f.seek(FLIPPED_OFFSET)
        f.write(bytes([byte[0] ^ 0xFF]))
    os.truncate(os.path.join(source_dir, TRUNCATED_FILE), TRUNCATED_SIZE)
    for key, files in PAYLOADS.items():
        if key not in PRESENT:
            for rel, _size in files:
                os.remove(os.path.join(source_dir, rel))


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
        # No torrent waits in Deluge's queue: each is paused or running as set.
        'max_active_limit': 100,
        'max_active_downloading': 100,
        'max_active_seeding': 100,
    }
    with open(os.path.join(conf_dir, 'core.conf'), 'w') as f:
        f.write(json.dumps({'file': 1, 'format': 1}, indent=2))
        f.write(json.dumps(core, indent=2, sort_keys=True))


def deluge_version():
    import deluge.common
    return deluge.common.get_version()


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


def local_password(conf_dir, timeout=30):
    # deluged may listen before it has written its auth file, and creates the file before it
    # writes the account into it.
    path = os.path.join(conf_dir, 'auth')
    deadline = time.time() + timeout
    while True:
        try:
            with open(path) as f:
                for line in f:
                    fields = line.strip().split(':')
                    if len(fields) == 3 and fields[0] == 'localclient':
                        return fields[1]
        except FileNotFoundError:
            pass
        if time.time() >= deadline:
            sys.exit('no localclient account in %s/auth' % conf_dir)
        time.sleep(0.2)


def run_deluged(conf_dir, session):
    """Starts deluged on conf_dir, runs session(password) -> result dict in the twisted client,
    and waits until the daemon has stopped cleanly after the shutdown the session requests.
    Deluge 2.0.3 logs harmless tracebacks about libtorrent 2.0 session counters, so it runs with
    -L none; its output is kept aside and shown only when something goes wrong."""
    quiet = ['-L', 'none'] if deluge_version().startswith('2.0.') else []
    log_path = os.path.join(os.path.dirname(conf_dir), 'deluged.log')
    with open(log_path, 'a') as log:
        proc = subprocess.Popen(['/usr/bin/deluged', '-d', *quiet, '-c', conf_dir,
                                 '-u', '127.0.0.1', '-p', str(DAEMON_PORT), '-i', '127.0.0.1'],
                                stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT)
    error, result = None, None
    try:
        error = wait_for_port(proc)
        if not error:
            result = run_client(lambda: session(local_password(conf_dir)))
            error = result.get('error')
        if not error:
            try:
                proc.wait(timeout=60)
                if proc.returncode != 0:
                    error = 'deluged stopped with status %d' % proc.returncode
            except subprocess.TimeoutExpired:
                error = 'deluged did not stop after the shutdown request'
    finally:
        if proc.poll() is None:
            os.kill(proc.pid, signal.SIGTERM)
            proc.wait(timeout=30)
    if error:
        with open(log_path) as log:
            sys.stderr.write(''.join(log.readlines()[-40:]))
        sys.exit(error)
    return result


def run_client(session):
    """Runs the session coroutine in twisted's reactor (once per process: it cannot restart)."""
    from twisted.internet import defer, reactor
    from twisted.python import failure

    result = {}

    def stop(outcome):
        if isinstance(outcome, failure.Failure):
            result['error'] = outcome.getErrorMessage()
        else:
            result['value'] = outcome
        if reactor.running:
            reactor.callLater(0.5, reactor.stop)

    reactor.callWhenRunning(lambda: defer.maybeDeferred(session).addBoth(stop))
    reactor.callLater(300, lambda: stop(failure.Failure(RuntimeError('the session took too long'))))
    reactor.run()
    return result


def helpers():
    """The twisted helpers the sessions share."""
    from twisted.internet import defer, reactor, task
    from deluge.ui.client import client

    def sleep(seconds):
        return task.deferLater(reactor, seconds, lambda: None)

    @defer.inlineCallbacks
    def wait_until(tid, done, what, timeout=60):
        deadline = time.time() + timeout
        while True:
            st = yield client.core.get_torrent_status(tid, STATUS_KEYS)
            if done(st):
                return st
            if time.time() > deadline:
                raise RuntimeError('%s: timed out waiting for %s (state %s)' %
                                   (tid, what, st.get('state')))
            yield sleep(0.2)

    return defer, client, sleep, wait_until


def not_checking(st):
    return st['state'] not in ('Checking', 'Allocating')


def setup_session(data_dir, torrent_dir, leech_dir):
    """The session: adds and sets up every torrent, reads them back, shuts the daemon down."""
    defer, client, sleep, wait_until = helpers()

    @defer.inlineCallbacks
    def session(password):
        yield client.connect('127.0.0.1', DAEMON_PORT, 'localclient', password)
        yield client.core.enable_plugin('Label')
        for label in LABELS:
            yield client.label.add(label)
        ids = {}
        for key in ORDER:
            settings = SETTINGS[key]
            options = {'download_location': data_dir, 'add_paused': False,
                       'seed_mode': bool(settings.get('seed_mode'))}
            if 'magnet' in settings:
                # Added running and paused afterwards: Deluge 2.2.0 saves no resume data for a
                # magnet that never changed.
                tid = yield client.core.add_torrent_magnet(settings['magnet'], options)
            else:
                with open(os.path.join(torrent_dir, key + '.torrent'), 'rb') as f:
                    dump = base64.b64encode(f.read()).decode()
                tid = yield client.core.add_torrent_file(key + '.torrent', dump, options)
            if not tid:
                raise RuntimeError('Deluge refused %s' % key)
            ids[key] = tid
            yield wait_until(tid, not_checking, 'the check after adding')
        for key in ORDER:
            yield apply_settings(key, ids[key])
        for key in ORDER:
            want_paused = bool(SETTINGS[key].get('paused'))
            yield wait_until(ids[key], lambda s: not_checking(s) and s['paused'] == want_paused,
                             'a settled state')
        # Let the state and resume data settle before shutdown writes them.
        yield sleep(2)
        reported = {}
        for key in ORDER:
            reported[key] = yield client.core.get_torrent_status(ids[key], STATUS_KEYS)
        labels = yield client.label.get_labels()
        yield client.daemon.shutdown()
        return {'ids': ids, 'reported': reported, 'labels': labels}

    @defer.inlineCallbacks
    def apply_settings(key, tid):
        settings = SETTINGS[key]
        st = yield client.core.get_torrent_status(tid, STATUS_KEYS)
        names = [f['path'] for f in st['files']]
        for old, new in settings.get('rename', {}).items():
            yield client.core.rename_files(tid, [(names.index(old), new)])
            yield wait_until(tid, lambda s: new in [f['path'] for f in s['files']],
                             'the rename of %s' % old)
        if 'rename_folder' in settings:
            old, new = settings['rename_folder']
            yield client.core.rename_folder(tid, old, new)
            yield wait_until(tid, lambda s: all(f['path'].startswith(new) for f in s['files']),
                             'the rename of folder %s' % old)
        if 'move_storage' in settings:
            dest = resolved(settings['move_storage'], data_dir)
            yield client.core.move_storage([tid], dest)
            yield wait_until(tid, lambda s: s['save_path'] == dest, 'the move to %s' % dest)
        if 'trackers' in settings:
            yield client.core.set_torrent_trackers(tid, settings['trackers'])
        if 'file_priorities' in settings:
            by_name = settings['file_priorities']
            prios = [by_name[os.path.basename(f['path'])] for f in st['orig_files']]
            yield client.core.set_torrent_options([tid], {'file_priorities': prios})
        if 'options' in settings:
            yield client.core.set_torrent_options([tid], resolved(settings['options'], data_dir))
        if 'label' in settings:
            yield client.label.set_torrent(tid, settings['label'])
        if settings.get('recheck'):
            yield client.core.force_recheck([tid])
            yield wait_until(tid, lambda s: s['state'] == 'Checking', 'the recheck to start', 10) \
                .addErrback(lambda _: None)
            yield wait_until(tid, not_checking, 'the recheck')
        if settings.get('leeched_pieces'):
            yield leech(os.path.join(torrent_dir, key + '.torrent'), settings['leeched_pieces'])
        if settings.get('paused'):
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

    return session


def drive(conf_dir, data_dir, torrent_dir, manifest_path):
    os.makedirs(conf_dir, exist_ok=True)
    write_core_conf(conf_dir, data_dir)
    leech_dir = os.path.join(os.path.dirname(conf_dir), 'leecher')
    result = run_deluged(conf_dir, setup_session(data_dir, torrent_dir, leech_dir))['value']
    with open(os.path.join(torrent_dir, 'facts.json')) as f:
        facts = json.load(f)
    with open(manifest_path, 'w') as f:
        json.dump(build_manifest(result, data_dir, facts), f, indent=2, sort_keys=True)
        f.write('\n')


def drive_empty(conf_dir):
    defer, client, _sleep, _wait_until = helpers()

    @defer.inlineCallbacks
    def session(password):
        yield client.connect('127.0.0.1', DAEMON_PORT, 'localclient', password)
        yield client.daemon.shutdown()

    os.makedirs(conf_dir, exist_ok=True)
    write_core_conf(conf_dir, os.path.join(os.path.dirname(conf_dir), 'empty-data'))
    run_deluged(conf_dir, session)


def jsonable(value):
    if isinstance(value, bytes):
        return value.decode('utf-8', 'replace')
    if isinstance(value, dict):
        return {jsonable(k): jsonable(v) for k, v in value.items()}
    if isinstance(value, (list, tuple)):
        return [jsonable(v) for v in value]
    return value


def resolved(value, data_dir):
    """value with "{data}" in its strings replaced by data_dir."""
    if isinstance(value, str):
        return value.format(data=data_dir)
    if isinstance(value, dict):
        return {k: resolved(v, data_dir) for k, v in value.items()}
    if isinstance(value, (list, tuple)):
        return [resolved(v, data_dir) for v in value]
    return value


def build_manifest(result, data_dir, facts):
    import libtorrent as lt
    ids = result['ids']
    torrent_labels = {ids[key]: st['label'] for key, st in result['reported'].items()
                      if st.get('label')}
    manifest = {
        'deluge_version': deluge_version(),
        'libtorrent_version': lt.__version__,
        'save_path': data_dir,
        'labels': sorted(result['labels']),
        'torrent_labels': torrent_labels,
        'magnet_uri': MAGNET_URI,
        'magnet_name': MAGNET_NAME,
        'torrents': {},
    }
    for key, st in result['reported'].items():
        settings = resolved(SETTINGS[key], data_dir)
        settings.setdefault('paused', False)
        entry = {
            'key': key,
            'set': jsonable(settings),
            'payload_present': key in PRESENT,
            'reported': jsonable(st),
            # Deluge reports no piece list for a seed: every piece is then done.
            'have_pieces': [True] * st['num_pieces'] if st['is_seed'] else
                           [p == 3 for p in (st['pieces'] or [])],
        }
        if key == 'partial':
            entry['damage'] = {'flipped_byte': {'file': FLIPPED_FILE, 'offset': FLIPPED_OFFSET},
                               'truncated': {'file': TRUNCATED_FILE, 'size': TRUNCATED_SIZE}}
        entry.update(facts.get(key, {}))
        manifest['torrents'][ids[key]] = entry
    return manifest


def read_deluge_config(path):
    """The two JSON objects of a Deluge config file: the format header and the data."""
    with open(path) as f:
        text = f.read()
    decoder = json.JSONDecoder()
    header, end = decoder.raw_decode(text)
    while text[end].isspace():
        end += 1
    data, _end = decoder.raw_decode(text, end)
    return header, data


def check(conf_dir, manifest_path):
    """Fails unless the files have the shape the tool's Deluge 2 reader relies on."""
    import libtorrent as lt
    state_dir = os.path.join(conf_dir, 'state')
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
        if (b'i2p' in resume) != manifest['deluge_version'].startswith('2.2'):
            sys.exit('%s: resume key i2p where Deluge %s does not write it'
                     % (tid, manifest['deluge_version']))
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
        # Deluge hashes the metainfo it decoded, in sorted key order, but keeps the file as given.
        if 'info_hash_of_sorted_keys' in entry and tid != entry['info_hash_of_sorted_keys']:
            sys.exit('%s: Deluge did not name the unsorted info by its sorted hash' % tid)
        has_metainfo = os.path.isfile(os.path.join(state_dir, tid + '.torrent'))
        if has_metainfo == (entry['key'] == 'magnet'):
            sys.exit('%s: metainfo file %s' % (tid, 'present' if has_metainfo else 'missing'))
    if flags != {0, 1, 3}:
        sys.exit('piece flags %s instead of 0, 1 and 3' % sorted(flags))
    header, labels = read_deluge_config(os.path.join(conf_dir, 'label.conf'))
    if header != {'file': 1, 'format': 1} or labels['torrent_labels'] != manifest['torrent_labels']:
        sys.exit('label.conf holds %s %s' % (header, labels))


def main(argv):
    commands = {'prepare': (prepare, 2), 'drive': (drive, 4),
                'drive-empty': (drive_empty, 1), 'check': (check, 2)}
    if len(argv) < 2 or argv[1] not in commands or len(argv) != commands[argv[1]][1] + 2:
        sys.exit(__doc__)
    commands[argv[1]][0](*argv[2:])


if __name__ == '__main__':
    main(sys.argv)
