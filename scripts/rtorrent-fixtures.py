#!/usr/bin/python3
"""Helper of make-rtorrent-fixtures: drives a real rtorrent 0.9.8 headless over XML-RPC.

  rtorrent-fixtures.py drive SET WORK_DIR DATA_DIR
      writes the payloads and their metainfo files under WORK_DIR, starts a libtorrent seeder on
      127.0.0.1 and rtorrent (system.daemon.set, XML-RPC over network.scgi.open_local) with its
      session in WORK_DIR/session and DATA_DIR as its download directory, loads and configures
      every torrent below, lets it download from the seeder, gives each payload file a fixed
      mtime, stops rtorrent by its PID and writes WORK_DIR/expected.json: what was set and what
      rtorrent reported over XML-RPC before it stopped, with each payload file's mtime.

  rtorrent-fixtures.py restore-mtimes EXPECTED_JSON DATA_DIR
      gives the files of a copied payload the mtimes recorded in expected.json (git keeps none,
      and rtorrent re-hashes a file whose mtime differs from its resume data).

Runs inside a network namespace with only loopback up, under a python3 that has libtorrent
(Debian's python3-libtorrent): /usr/bin/python3 on the host, the test root's python3 there.
"""
import hashlib
import json
import os
import shutil
import sys
import time
import urllib.parse
import xmlrpc.client

import rtorrent_rpc
from fixture_payload import write_sources
from fixture_peers import start_seeders, wait_for

PEER_PORT = 50000
SEEDER_PORT = 6881
TRACKER = 'http://127.0.0.1:6969/announce'
BACKUP_TRACKER = 'http://127.0.0.1:6969/backup/announce'
EXTRA_TRACKER = 'http://127.0.0.1:6969/extra/announce'
PIECE_KIB = 32
# Every payload file gets this mtime plus its index before rtorrent's last save.
MTIME_BASE = 1700000000

# Payloads: key -> list of (path relative to the download directory, size in bytes).
PAYLOADS = {
    'seed': [('rt-seed.bin', 300000)],
    'multi': [('rt multi ünï/alpha.bin', 40000), ('rt multi ünï/bravo dir/bravo.txt', 70000),
              ('rt multi ünï/charlie.bin', 50000), ('rt multi ünï/empty.dat', 0),
              ('rt multi ünï/delta.bin', 30000)],
    'partial': [('rt-partial/part1.bin', 150000), ('rt-partial/part2.bin', 100000)],
    'moved': [('rt-moved/one.bin', 60000), ('rt-moved/two.bin', 50000)],
    'watched': [('rt-watched.bin', 100000)],
}
# Present in the download directory before rtorrent starts (hashed by it); the others come
# from the seeder.
LOCAL = ('seed', 'moved', 'watched')
# Where the moved torrent's folder ends up, below the download directory, under a new name.
MOVED_TO = 'moved here/rt-moved (renamed)'

# The seeder's copy of part2.bin is damaged from this offset on, so the seeder has only the
# pieces before it and rtorrent stops part-way.
PARTIAL_DAMAGE_FILE, PARTIAL_DAMAGE_OFFSET = 'rt-partial/part2.bin', 30000

MAGNET_HASH = hashlib.sha1(b'torrent-mover rtorrent magnet without metadata').hexdigest()
MAGNET_NAME = 'Magnet Only é'
MAGNET = 'magnet:?xt=urn:btih:%s&dn=%s&tr=%s' % (
    MAGNET_HASH, urllib.parse.quote(MAGNET_NAME), urllib.parse.quote(TRACKER, safe=''))

ADDED = 1690000000
# What is set on each torrent, by key: custom1 (the web front end's label, URL-encoded), the
# front end's custom "addtime", d.priority (0 off, 1 low, 2 normal, 3 high), f.priority per
# file index (0 off, 1 normal, 2 high), and whether it ends stopped.
SETTINGS = {
    'seed': {'label': 'Filme & Serien ü', 'addtime': ADDED, 'priority': 3, 'stopped': False},
    'multi': {'label': 'movies', 'priority': 1, 'files': {0: 2, 4: 0}, 'stopped': False},
    'partial': {'label': '名前', 'addtime': ADDED + 60, 'stopped': True, 'files': {1: 2}},
    'moved': {'priority': 2, 'stopped': False, 'insert_tracker': EXTRA_TRACKER,
              'disable_tracker': BACKUP_TRACKER, 'throttle': 'slow'},
    'watched': {'label': 'watch', 'stopped': True},
    'magnet': {'label': 'magnets', 'stopped': False},
}
ORDER = ('seed', 'multi', 'partial', 'moved', 'watched', 'magnet')

DOWNLOAD_FIELDS = [
    'd.hash', 'd.name', 'd.directory', 'd.directory_base', 'd.base_path', 'd.state', 'd.is_open',
    'd.is_active', 'd.complete', 'd.completed_chunks', 'd.wanted_chunks', 'd.size_chunks',
    'd.chunk_size', 'd.size_bytes', 'd.completed_bytes', 'd.bitfield', 'd.up.total',
    'd.down.total', 'd.priority', 'd.custom1', 'd.tied_to_file', 'd.timestamp.started',
    'd.timestamp.finished', 'd.is_meta', 'd.is_multi_file', 'd.throttle_name', 'd.message',
    'd.hashing', 'd.size_files',
]
FILE_FIELDS = ['f.path', 'f.size_bytes', 'f.priority', 'f.completed_chunks', 'f.size_chunks',
               'f.offset']
TRACKER_FIELDS = ['t.url', 't.group', 't.is_enabled', 't.is_extra_tracker']


def write_rc(work_dir, data_dir):
    session = os.path.join(work_dir, 'session')
    watch = os.path.join(work_dir, 'watch')
    os.makedirs(session)
    os.makedirs(watch)
    return rtorrent_rpc.write_rc(work_dir, session, data_dir, PEER_PORT, [
        'throttle.down = slow,100',
        'schedule2 = watch_directory, 1, 1, ((load.start, (cat, "%s/", "*.torrent"), '
        '(cat, "d.directory.set=", "%s")))' % (watch, data_dir),
    ])


def report(rpc, hash):
    torrent = {field: rpc(field, hash) for field in DOWNLOAD_FIELDS}
    torrent['d.custom=addtime'] = rpc('d.custom', hash, 'addtime')
    torrent['files'] = [dict(zip(FILE_FIELDS, row)) for row in
                        rpc('f.multicall', hash, '', *[f + '=' for f in FILE_FIELDS])]
    torrent['trackers'] = [dict(zip(TRACKER_FIELDS, row)) for row in
                           rpc('t.multicall', hash, '', *[f + '=' for f in TRACKER_FIELDS])]
    return torrent


def drive(set_name, work_dir, data_dir):
    import libtorrent as lt
    # The moved torrent has a second tracker tier.
    seed_dir, torrent_dir = write_sources(
        work_dir, data_dir, set_name, PAYLOADS, LOCAL, PIECE_KIB * 1024,
        lambda key: [TRACKER, BACKUP_TRACKER] if key == 'moved' else [TRACKER],
        (PARTIAL_DAMAGE_FILE, PARTIAL_DAMAGE_OFFSET))

    seeder, seeder_handles = start_seeders([k for k in PAYLOADS if k not in LOCAL], torrent_dir,
                                           seed_dir, SEEDER_PORT, out_enc_policy=2,
                                           in_enc_policy=1)
    rc = write_rc(work_dir, data_dir)
    daemon, rpc = rtorrent_rpc.start(work_dir, rc)
    try:
        expected = run_session(set_name, rpc, work_dir, data_dir, torrent_dir, seeder_handles)
    except Exception:
        sys.stderr.write(rtorrent_rpc.log_tail(work_dir))
        raise
    finally:
        rtorrent_rpc.stop(daemon)
        del seeder
    if daemon.returncode != 0:
        raise RuntimeError('rtorrent stopped with status %d' % daemon.returncode)
    if os.path.exists(os.path.join(work_dir, 'session', 'rtorrent.lock')):
        raise RuntimeError('rtorrent left its lock behind')
    expected['mtimes'] = {rel: os.stat(os.path.join(data_dir, rel)).st_mtime_ns // 10**9
                          for rel in payload_files(data_dir)}
    check_mtimes(lt, os.path.join(work_dir, 'session'), expected)
    with open(os.path.join(work_dir, 'expected.json'), 'w') as f:
        json.dump(expected, f, indent=2, sort_keys=True, ensure_ascii=False)
        f.write('\n')


def check_mtimes(lt, session_dir, expected):
    """Every file's mtime in the saved resume data must be the one on disk: else rtorrent itself
    would re-hash the fixture."""
    for hash, torrent in expected['torrents'].items():
        with open(os.path.join(session_dir, hash + '.torrent.libtorrent_resume'), 'rb') as f:
            resume = lt.bdecode(f.read())
        reported = torrent['reported']
        if reported['d.is_meta']:
            continue
        top = os.path.relpath(reported['d.directory'], expected['download_dir'])
        for entry, file in zip(resume[b'files'], reported['files']):
            rel = os.path.normpath(os.path.join(top, file['f.path']))
            if entry[b'mtime'] != expected['mtimes'][rel]:
                raise RuntimeError('%s: resume mtime %d, on disk %d'
                                   % (rel, entry[b'mtime'], expected['mtimes'][rel]))


def payload_files(data_dir):
    files = []
    for dirpath, _, names in os.walk(data_dir):
        for name in names:
            files.append(os.path.relpath(os.path.join(dirpath, name), data_dir))
    return sorted(files)


def info_hash(lt, path):
    return str(lt.torrent_info(path).info_hashes().v1).upper()


def run_session(set_name, rpc, work_dir, data_dir, torrent_dir, seeder_handles):
    import libtorrent as lt
    version = rpc('system.client_version')
    library = rpc('system.library_version')
    hashes = {key: info_hash(lt, os.path.join(torrent_dir, key + '.torrent'))
              for key in PAYLOADS}
    hashes['magnet'] = MAGNET_HASH.upper()
    for key in ORDER:
        directory = 'd.directory.set=' + data_dir
        if key == 'watched':
            shutil.copy(os.path.join(torrent_dir, key + '.torrent'),
                        os.path.join(work_dir, 'watch', key + '.torrent'))
        elif key == 'magnet':
            rpc('load.start', '', MAGNET, directory)
        else:
            with open(os.path.join(torrent_dir, key + '.torrent'), 'rb') as f:
                rpc('load.raw_start', '', xmlrpc.client.Binary(f.read()), directory)
    wait_for('every torrent loaded', lambda: len(rpc('download_list', '')) == len(ORDER))

    for key in ORDER:
        s, hash = SETTINGS[key], hashes[key]
        if 'label' in s:
            rpc('d.custom1.set', hash, urllib.parse.quote(s['label']))
        if 'addtime' in s:
            rpc('d.custom.set', hash, 'addtime', str(s['addtime']))
        if 'priority' in s:
            rpc('d.priority.set', hash, s['priority'])
        for index, priority in s.get('files', {}).items():
            rpc('f.priority.set', '%s:f%d' % (hash, index), priority)
        if 'files' in s:
            rpc('d.update_priorities', hash)

    def nudge():
        for handle in seeder_handles.values():
            handle.connect_peer(('127.0.0.1', PEER_PORT))

    def done(key):
        return rpc('d.hashing', hashes[key]) == 0 and rpc('d.wanted_chunks', hashes[key]) == 0

    for key in LOCAL:
        wait_for(key + ' hashed', lambda: done(key))
    wait_for('partial download', lambda: rpc('d.completed_chunks', hashes['partial']) >= 5,
             nudge=nudge)
    wait_for('multi downloaded', lambda: done('multi'), nudge=nudge)

    # The moved torrent: stopped and closed, its folder moved and renamed, pointed there, its
    # trackers edited, started.
    moved = hashes['moved']
    rpc('d.stop', moved)
    rpc('d.close', moved)
    os.makedirs(os.path.dirname(os.path.join(data_dir, MOVED_TO)))
    os.rename(os.path.join(data_dir, PAYLOADS['moved'][0][0].split('/')[0]),
              os.path.join(data_dir, MOVED_TO))
    rpc('d.directory_base.set', moved, os.path.join(data_dir, MOVED_TO))
    rpc('d.throttle_name.set', moved, SETTINGS['moved']['throttle'])  # only while stopped
    rpc('d.tracker.insert', moved, '2', SETTINGS['moved']['insert_tracker'])
    for index, tracker in enumerate(rpc('t.multicall', moved, '', 't.url=')):
        if tracker[0] == SETTINGS['moved']['disable_tracker']:
            rpc('t.disable', '%s:t%d' % (moved, index))
    rpc('d.start', moved)
    wait_for('moved rehashed', lambda: done('moved'))

    # Fixed mtimes, so that the resume data rtorrent saves when it stops a torrent and when it
    # exits names them; after the last write of a downloaded chunk has reached the files.
    time.sleep(2)
    for index, rel in enumerate(payload_files(data_dir)):
        os.utime(os.path.join(data_dir, rel), (MTIME_BASE + index, MTIME_BASE + index))
    for key in ORDER:
        if SETTINGS[key]['stopped']:
            rpc('d.stop', hashes[key])
            rpc('d.close', hashes[key])
    time.sleep(2)
    reported = {key: report(rpc, hashes[key]) for key in ORDER}
    return {
        'set': set_name,
        'version': version,
        'library_version': library,
        'download_dir': data_dir,
        'torrents': {
            hashes[key]: {
                'key': key,
                'payload': [{'path': p, 'length': n} for p, n in PAYLOADS.get(key, [])],
                'set': dict(SETTINGS[key], files={str(i): p for i, p in
                                                  SETTINGS[key].get('files', {}).items()},
                            magnet=MAGNET if key == 'magnet' else None,
                            local_data=key in LOCAL,
                            moved_to=MOVED_TO if key == 'moved' else None),
                'reported': reported[key],
            } for key in ORDER
        },
    }


def restore_mtimes(expected_json, data_dir):
    with open(expected_json) as f:
        mtimes = json.load(f)['mtimes']
    for rel, mtime in mtimes.items():
        os.utime(os.path.join(data_dir, rel), (mtime, mtime))


if __name__ == '__main__':
    if len(sys.argv) == 5 and sys.argv[1] == 'drive':
        drive(*sys.argv[2:])
    elif len(sys.argv) == 4 and sys.argv[1] == 'restore-mtimes':
        restore_mtimes(*sys.argv[2:])
    else:
        sys.exit(__doc__)
