#!/usr/bin/python3
"""Helper of make-transmission-fixtures: drives a real transmission-daemon over its RPC.

  transmission-fixtures.py drive SET WORK_DIR DATA_DIR
      writes the payloads and their metainfo files under WORK_DIR, starts a small HTTP tracker
      and a libtorrent seeder on 127.0.0.1, starts transmission-daemon with WORK_DIR/config and
      DATA_DIR as its download directory, adds and configures every torrent below, lets it
      download from the seeder, stops the daemon by its PID and writes WORK_DIR/expected.json.

Runs inside a network namespace with only loopback up, under a python3 that has libtorrent
(Debian's python3-libtorrent): /usr/bin/python3 on the host for Transmission 3.00, the test
root's python3 for Transmission 4.1.
"""
import base64
import hashlib
import json
import os
import sys
import time
import urllib.parse
import urllib.request

from fixture_peers import running, start_seeders, start_tracker, wait_for
from fixture_payload import write_sources

RPC_PORT = 9091
PEER_PORT = 51413
SEEDER_PORT = 6881
TRACKER_PORT = 6969
TRACKER = 'http://127.0.0.1:%d/announce' % TRACKER_PORT
BACKUP_TRACKER = 'http://127.0.0.1:%d/backup/announce' % TRACKER_PORT
PIECE_KIB = 32

# Payloads: key -> list of (path relative to the download directory, size in bytes).
PAYLOADS = {
    'seed': [('tm-seed.bin', 300000)],
    'limits': [('tm-limits.bin', 200000)],
    'multi': [('tm-multi/alpha.bin', 40000), ('tm-multi/bravo.txt', 70000),
              ('tm-multi/charlie.bin', 50000), ('tm-multi/empty.dat', 0),
              ('tm-multi/delta.bin', 30000)],
    'partial': [('tm-partial/part1.bin', 150000), ('tm-partial/part2.bin', 100000)],
    'fetched': [('tm-fetched.bin', 150000)],
}

# Present in the download directory before Transmission starts (verified there); the others
# come from the seeder.
LOCAL = ('seed', 'limits')

# The seeder's copy of part2.bin is damaged from this offset on, so the seeder has only the
# pieces before it and Transmission stops part-way.
PARTIAL_DAMAGE_FILE, PARTIAL_DAMAGE_OFFSET = 'tm-partial/part2.bin', 30000

MAGNET_HASH = hashlib.sha1(b'torrent-mover magnet without metadata').hexdigest()
MAGNET_NAME = 'Magnet Only é'
MAGNET = 'magnet:?xt=urn:btih:%s&dn=%s&tr=%s' % (
    MAGNET_HASH, urllib.parse.quote(MAGNET_NAME), urllib.parse.quote(TRACKER, safe=''))

# What is set on each torrent, by key. Speeds are RPC kB/s (1000 bytes per second).
SETTINGS = {
    'seed': {'paused': False, 'set': {'labels': ['alpha', 'beta gamma']}},
    'limits': {'paused': True,
               'set': {'downloadLimited': True, 'downloadLimit': 50, 'uploadLimited': True,
                       'uploadLimit': 20, 'honorsSessionLimits': False, 'seedRatioMode': 1,
                       'seedRatioLimit': 2.5, 'seedIdleMode': 1, 'seedIdleLimit': 45,
                       'peer-limit': 7, 'bandwidthPriority': 1}},
    'multi': {'paused': False,
              'add': {'priority-low': [0], 'priority-high': [2], 'files-unwanted': [4]},
              'set': {'labels': ['movies'], 'seedRatioMode': 2, 'seedIdleMode': 2,
                      'peer-limit': 20},
              'rename': [('tm-multi/bravo.txt', 'bravo renamed.txt'),
                         ('tm-multi', 'tm-multi renamed')]},
    'partial': {'paused': True, 'stop_at_have': 5 * PIECE_KIB * 1024,
                'set': {'labels': ['名前'], 'uploadLimited': True, 'uploadLimit': 5},
                'set41': {'sequential_download': True},
                'rename': [('tm-partial/part2.bin', 'part2 renamed.bin')]},
    'fetched': {'paused': False, 'set': {'seedRatioMode': 1, 'seedRatioLimit': 1.25}},
    'magnet': {'paused': True, 'set': {'labels': ['magnets']}},
}
ORDER = ('seed', 'limits', 'multi', 'partial', 'fetched', 'magnet')

FIELDS = [
    'id', 'hashString', 'name', 'status', 'error', 'errorString', 'downloadDir', 'addedDate',
    'doneDate', 'activityDate', 'downloadedEver', 'uploadedEver', 'corruptEver', 'haveValid',
    'haveUnchecked', 'percentDone', 'leftUntilDone', 'sizeWhenDone', 'totalSize', 'pieceCount',
    'pieceSize', 'pieces', 'files', 'fileStats', 'priorities', 'wanted', 'labels',
    'downloadLimit', 'downloadLimited', 'uploadLimit', 'uploadLimited', 'honorsSessionLimits',
    'seedRatioLimit', 'seedRatioMode', 'seedIdleLimit', 'seedIdleMode', 'maxConnectedPeers',
    'bandwidthPriority', 'secondsDownloading', 'secondsSeeding', 'trackers', 'magnetLink',
    'isFinished', 'queuePosition', 'metadataPercentComplete', 'torrentFile'
]
FIELDS41 = ['sequential_download']


class Rpc:
    def __init__(self):
        self.url = 'http://127.0.0.1:%d/transmission/rpc' % RPC_PORT
        self.session_id = ''

    def __call__(self, method, **arguments):
        body = json.dumps({'method': method, 'arguments': arguments}).encode()
        for _ in range(2):
            request = urllib.request.Request(self.url, body, {
                'X-Transmission-Session-Id': self.session_id,
                'Content-Type': 'application/json'})
            try:
                with urllib.request.urlopen(request, timeout=30) as response:
                    reply = json.load(response)
            except urllib.error.HTTPError as e:
                if e.code == 409:
                    self.session_id = e.headers['X-Transmission-Session-Id']
                    continue
                raise
            if reply['result'] != 'success':
                raise RuntimeError('%s: %s' % (method, reply['result']))
            return reply['arguments']
        raise RuntimeError('%s: no session id' % method)


def write_settings(config_dir, data_dir):
    settings = {
        'download-dir': data_dir,
        'incomplete-dir-enabled': False,
        'rename-partial-files': True,
        'rpc-bind-address': '127.0.0.1',
        'rpc-port': RPC_PORT,
        'rpc-authentication-required': False,
        'rpc-whitelist-enabled': True,
        'rpc-whitelist': '127.0.0.1',
        'rpc-host-whitelist-enabled': False,
        'bind-address-ipv4': '127.0.0.1',
        'peer-port': PEER_PORT,
        'peer-port-random-on-start': False,
        'port-forwarding-enabled': False,
        'dht-enabled': False,
        'lpd-enabled': False,
        'pex-enabled': False,
        'utp-enabled': False,
        'blocklist-enabled': False,
        'download-queue-enabled': False,
        'seed-queue-enabled': False,
        'ratio-limit-enabled': False,
        'start-added-torrents': True,
        'trash-original-torrent-files': False,
        'message-level': 2,
    }
    os.makedirs(config_dir, exist_ok=True)
    with open(os.path.join(config_dir, 'settings.json'), 'w') as f:
        json.dump(settings, f, indent=4, sort_keys=True)


def get(rpc, ids, fields):
    return rpc('torrent-get', ids=ids, fields=fields)['torrents']


def drive(set_name, work_dir, data_dir):
    is41 = set_name.endswith('41')
    config_dir = os.path.join(work_dir, 'config')
    # The multi-file torrent has a second tracker tier.
    seed_dir, torrent_dir = write_sources(
        work_dir, data_dir, set_name, PAYLOADS, LOCAL, PIECE_KIB * 1024,
        lambda key: [TRACKER, BACKUP_TRACKER] if key == 'multi' else [TRACKER],
        (PARTIAL_DAMAGE_FILE, PARTIAL_DAMAGE_OFFSET))

    tracker = start_tracker('127.0.0.1', TRACKER_PORT)
    seeder, seeder_handles = start_seeders([k for k in PAYLOADS if k not in LOCAL], torrent_dir,
                                           seed_dir, SEEDER_PORT)
    write_settings(config_dir, data_dir)
    try:
        with running(['transmission-daemon', '-f', '-g', config_dir],
                     os.path.join(work_dir, 'daemon.log')) as daemon:
            expected = run_session(set_name, is41, data_dir, torrent_dir, seeder_handles)
    finally:
        tracker.shutdown()
        del seeder
    if daemon.returncode != 0:
        raise RuntimeError('transmission-daemon stopped with status %d' % daemon.returncode)
    with open(os.path.join(work_dir, 'expected.json'), 'w') as f:
        json.dump(expected, f, indent=2, sort_keys=True, ensure_ascii=False)
        f.write('\n')


def run_session(set_name, is41, data_dir, torrent_dir, seeder_handles):
    rpc = Rpc()
    session = wait_for('the RPC server', lambda: try_call(rpc, 'session-get'), 30)
    ids = {}
    for key in ORDER:
        s = SETTINGS[key]
        if key == 'magnet':
            args = {'filename': MAGNET, 'paused': True}
        else:
            with open(os.path.join(torrent_dir, key + '.torrent'), 'rb') as f:
                args = {'metainfo': base64.b64encode(f.read()).decode()}
            args.update(s.get('add', {}))
        args['download-dir'] = data_dir
        added = rpc('torrent-add', **args)
        ids[key] = (added.get('torrent-added') or added['torrent-duplicate'])['id']

    for key in LOCAL:
        rpc('torrent-verify', ids=[ids[key]])
    for key in LOCAL:
        wait_for(key + ' verified', lambda: get(rpc, [ids[key]], ['percentDone', 'status'])[0]
                 in ({'percentDone': 1, 'status': 6},))

    def nudge():
        for handle in seeder_handles.values():
            handle.connect_peer(('127.0.0.1', PEER_PORT))
            handle.force_reannounce()

    # The partial torrent gets what the seeder has, and is stopped there.
    want = SETTINGS['partial']['stop_at_have']
    wait_for('partial download', lambda: get(rpc, [ids['partial']], ['haveValid'])[0]
             ['haveValid'] >= want, nudge=nudge)
    rpc('torrent-stop', ids=[ids['partial']])
    for key in ('multi', 'fetched'):
        wait_for(key + ' downloaded', lambda: get(rpc, [ids[key]], ['leftUntilDone'])[0]
                 ['leftUntilDone'] == 0 and get(rpc, [ids[key]], ['status'])[0]['status'] == 6,
                 nudge=nudge)

    for key in ORDER:
        s = SETTINGS[key]
        for path, name in s.get('rename', []):
            rpc('torrent-rename-path', ids=[ids[key]], path=path, name=name)
        if s.get('set'):
            rpc('torrent-set', ids=[ids[key]], **s['set'])
        if is41 and s.get('set41'):
            rpc('torrent-set', ids=[ids[key]], **s['set41'])
        if s['paused']:
            rpc('torrent-stop', ids=[ids[key]])
    time.sleep(3)
    fields = FIELDS + (FIELDS41 if is41 else [])
    reported = {}
    for key in ORDER:
        reported[key] = get(rpc, [ids[key]], fields)[0]
        if reported[key]['status'] != (0 if SETTINGS[key]['paused'] else 6):
            raise RuntimeError('%s: status %d' % (key, reported[key]['status']))
    return {
        'set': set_name,
        'version': session['version'],
        'download_dir': data_dir,
        'torrents': {
            reported[key]['hashString']: {
                'key': key,
                'payload': [{'path': p, 'length': n} for p, n in PAYLOADS.get(key, [])],
                'set': dict(SETTINGS[key], magnet=MAGNET if key == 'magnet' else None,
                            local_data=key in LOCAL),
                'reported': reported[key],
            } for key in ORDER
        },
    }


def try_call(rpc, method):
    try:
        return rpc(method)
    except OSError:
        return None


if __name__ == '__main__':
    if len(sys.argv) != 5 or sys.argv[1] != 'drive':
        sys.exit(__doc__)
    drive(*sys.argv[2:])
