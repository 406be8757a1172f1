#!/usr/bin/python3
"""Helper of make-qbittorrent-fixtures: drives a real qbittorrent-nox over its WebUI API.

  qbittorrent-fixtures.py drive SET STORAGE WORK_DIR DATA_DIR
      writes the payloads and their metainfo files under WORK_DIR, starts a small HTTP tracker,
      libtorrent seeders (each holding only some pieces) and a libtorrent leecher on 127.0.0.x,
      starts qbittorrent-nox on the profile WORK_DIR/profile (STORAGE: Legacy or SQLite) with
      its save paths below DATA_DIR, adds and configures every torrent below, lets the partial
      ones download what the seeders have, reads everything the API shows, shuts qBittorrent
      down through the API and writes WORK_DIR/expected.json; then checks that the profile on
      disk holds what the API showed.

Runs inside a network namespace with only loopback up, under a python3 that has libtorrent
(Debian's python3-libtorrent): /usr/bin/python3 on the host for qBittorrent 4.5.2, the test
root's for 5.1.0.
"""
import hashlib
import json
import os
import sqlite3
import sys
import time
import urllib.error
import urllib.parse
import urllib.request

import libtorrent as lt

from fixture_peers import add_seed, peer_session, running, start_tracker, wait_checked, wait_for
from fixture_payload import describe_payload, make_torrent, write_payload

WEBUI_PORT = 8080
PEER_PORT = 6890
SEEDER_PORT = 6881
TRACKER_PORT = 6969


def tracker_url(host):
    return 'http://127.0.0.%d:%d/announce' % (host, TRACKER_PORT)


TRACKER = tracker_url(1)
PIECE = 16384

# Payloads: key -> (piece length, [(path relative to the save path, size in bytes)]).
PAYLOADS = {
    'seed': (PIECE, [('qbt-seed.bin', 40000)]),
    'partial': (2 * PIECE, [('qbt-partial/skipped.bin', 20000), ('qbt-partial/maximum.bin', 50000),
                            ('qbt-partial/high.bin', 30000), ('qbt-partial/normal.bin', 40000)]),
    'renamed': (PIECE, [('renamed-files/uno.txt', 9000), ('renamed-files/dos.txt', 7000),
                        ('renamed-files/sub/tres.bin', 12000)]),
    'atm': (PIECE, [('qbt-atm.bin', 20000)]),
    'manual': (PIECE, [('qbt-manual.bin', 18000)]),
    'incomplete': (PIECE, [('qbt incomplete/first.bin', 30000),
                           ('qbt incomplete/second.bin', 40000)]),
    'limits': (PIECE, [('qbt-limits.bin', 20000)]),
    'named': (PIECE, [('\u00dcn\u00efc\u00f6d\u00e9 \u540d\u524d/d\u00e9j\u00e0 vu.txt', 15000),
                      ('\u00dcn\u00efc\u00f6d\u00e9 \u540d\u524d/\u00e9t\u00e9.bin', 6000)]),
    'hybrid': (PIECE, [('qbt-hybrid.bin', 36000)]),
    'queued': (PIECE, [('qbt-queued.bin', 50000)]),
    'forced': (PIECE, [('qbt-forced.bin', 22000)]),
}
# Hashed by qBittorrent from the save path when added; the others come from a seeder (or from
# nowhere: queued).
LOCAL = ('seed', 'renamed', 'atm', 'manual', 'limits', 'named', 'hybrid', 'forced')
# The pieces each seeder has (its copy of the other pieces is zeros), and its upload limit.
SEEDERS = {'partial': ((0, 1, 2, 3), 16384), 'incomplete': ((0, 1, 2), 0)}
# Downloads the seed torrent from qBittorrent, so that it has uploaded.
LEECHED = 'seed'

MAGNET_HASH = hashlib.sha1(b'torrent-mover qBittorrent magnet').hexdigest()
MAGNET_NAME = 'Magnet \u00fcn\u00ef & co'
MAGNET = 'magnet:?xt=urn:btih:%s&dn=%s&tr=%s&tr=%s' % (
    MAGNET_HASH, urllib.parse.quote(MAGNET_NAME), urllib.parse.quote(tracker_url(1), safe=''),
    urllib.parse.quote(tracker_url(5), safe=''))

CATEGORY = 'auto-cat'          # a category with a save path of its own
PLAIN_CATEGORY = 'plain-cat'   # one without
TAGS = ['hd', 'to watch']
KIB = 1024


def folders(data_dir):
    return {
        'default': os.path.join(data_dir, 'Default Downloads'),
        'category': os.path.join(data_dir, 'Category Folder'),
        'manual': os.path.join(data_dir, 'Manual Downloads'),
        'final': os.path.join(data_dir, 'Final Place'),
        'incomplete': os.path.join(data_dir, 'Incomplete'),
        'unicode': os.path.join(data_dir, 'D\u00e9j\u00e0 \u00fcn\u00ef'),
    }


def settings(data_dir, is5):
    """What is set on each torrent: 'add' goes with torrents/add, the rest is applied after."""
    f = folders(data_dir)
    share = lambda ratio, seeding, inactive: dict(  # noqa: E731
        ratioLimit=ratio, seedingTimeLimit=seeding, inactiveSeedingTimeLimit=inactive)
    return {
        'seed': {'add': {'savepath': f['manual'], 'tags': 'hd'},
                 'share': share(-1, -2, -2)},
        'partial': {'add': {'savepath': f['manual'], 'category': PLAIN_CATEGORY},
                    'stopped': True, 'priorities': [0, 7, 6, 1],
                    'share': share(0.75, 120, -1)},
        'renamed': {'add': {'savepath': f['manual']},
                    'rename_file': [('renamed-files/uno.txt', 'renamed-files/uno renamed.txt')],
                    'rename_folder': [('renamed-files/sub', 'renamed-files/sub renamed')],
                    'dl_limit': 80 * KIB},
        'atm': {'add': {'autoTMM': 'true', 'category': CATEGORY, 'tags': ','.join(TAGS)}},
        'manual': {'add': {'savepath': f['manual'], 'category': CATEGORY, 'autoTMM': 'false'},
                   'up_limit': 20 * KIB},
        'incomplete': {'add': {'savepath': f['final'], 'useDownloadPath': 'true',
                               'downloadPath': f['incomplete'], 'tags': 'to watch',
                               'sequentialDownload': 'true', 'firstLastPiecePrio': 'true'}},
        'limits': {'add': {'savepath': f['manual']}, 'stopped': True,
                   'dl_limit': 100 * KIB, 'up_limit': 80 * KIB,
                   'share': share(2.5, -1, 45 if is5 else -2)},
        'named': {'add': {'savepath': f['unicode'], 'rename': 'Shown \u00fcn\u00ef name'},
                  'trackers': {'remove': [tracker_url(2)], 'add': [tracker_url(4)]}},
        'magnet': {'add': {'savepath': f['manual'], 'category': PLAIN_CATEGORY,
                           'stopCondition': 'MetadataReceived', 'contentLayout': 'Subfolder'}},
        'hybrid': {'add': {'savepath': f['manual']}, 'share': share(-2, 30, -2)},
        'queued': {'add': {'savepath': f['manual']}, 'top': True},
        'forced': {'add': {'savepath': f['manual'], 'category': PLAIN_CATEGORY},
                   'forced': True, 'share': share(1.5, -2, 10 if is5 else -2)},
    }


ORDER = ('seed', 'partial', 'renamed', 'atm', 'manual', 'incomplete', 'limits', 'named', 'magnet',
         'hybrid', 'queued', 'forced')


def torrent_ids(path):
    """(qBittorrent's id, v1 info-hash) of a metainfo file: a hybrid's id is its truncated v2 hash."""
    hashes = lt.torrent_info(path).info_hashes()
    v1 = hashes.v1.to_bytes().hex()
    return (hashes.v2.to_bytes()[:20].hex() if hashes.has_v2() else v1), v1


def limited_session(address, upload_limit=0):
    """A peer_session on address; upload_limit (bytes/s) also holds for the peers on loopback,
    which libtorrent's local peer class otherwise leaves unlimited."""
    session = peer_session(address, SEEDER_PORT, upload_rate_limit=upload_limit,
                           allow_multiple_connections_per_ip=True)
    local = session.get_peer_class(lt.session.local_peer_class_id)
    local['upload_limit'] = upload_limit
    session.set_peer_class(lt.session.local_peer_class_id, local)
    return session


def start_peers(work_dir, torrent_dir):
    """A seeder per partial torrent, each on a loopback address of its own holding only the
    pieces of SEEDERS, and the leecher of LEECHED (empty, it connects to qBittorrent itself)."""
    sessions, handles = [], {}
    for number, (key, (pieces, limit)) in enumerate(sorted(SEEDERS.items())):
        address = '127.0.0.%d' % (10 + number)
        seed_dir = os.path.join(work_dir, 'seed-' + key)
        piece_length, files = PAYLOADS[key]
        write_payload(seed_dir, files, piece_length, pieces)
        sessions.append(limited_session(address, limit))
        handles[key] = add_seed(sessions[-1], os.path.join(torrent_dir, key + '.torrent'),
                                seed_dir, address, SEEDER_PORT)
    session = limited_session('127.0.0.20')
    params = lt.add_torrent_params()
    params.ti = lt.torrent_info(os.path.join(torrent_dir, LEECHED + '.torrent'))
    params.save_path = os.path.join(work_dir, 'leech')
    params.trackers = []
    handles['leech'] = session.add_torrent(params)
    sessions.append(session)
    wait_checked(handles.values())
    return sessions, handles


class Api:
    """The WebUI API on 127.0.0.1 (no login: LocalHostAuth is off)."""

    def __init__(self):
        self.base = 'http://127.0.0.1:%d/api/v2/' % WEBUI_PORT

    def get(self, method, **query):
        url = self.base + method + ('?' + urllib.parse.urlencode(query) if query else '')
        with urllib.request.urlopen(url, timeout=30) as response:
            body = response.read().decode()
        return json.loads(body) if body[:1] in '[{' else body

    def post(self, method, **form):
        request = urllib.request.Request(self.base + method,
                                         urllib.parse.urlencode(form).encode())
        with urllib.request.urlopen(request, timeout=30) as response:
            return response.read().decode()

    def add(self, fields, torrent=None):
        """torrents/add as multipart/form-data, with a .torrent file or a 'urls' field."""
        boundary = 'torrent-mover-fixture-boundary'
        parts = []
        for name, value in fields.items():
            parts.append(('--%s\r\nContent-Disposition: form-data; name="%s"\r\n\r\n%s\r\n'
                          % (boundary, name, value)).encode())
        if torrent:
            with open(torrent, 'rb') as f:
                parts.append(('--%s\r\nContent-Disposition: form-data; name="torrents"; '
                              'filename="%s"\r\nContent-Type: application/x-bittorrent\r\n\r\n'
                              % (boundary, os.path.basename(torrent))).encode() + f.read() +
                             b'\r\n')
        body = b''.join(parts) + ('--%s--\r\n' % boundary).encode()
        request = urllib.request.Request(self.base + 'torrents/add', body, {
            'Content-Type': 'multipart/form-data; boundary=' + boundary})
        with urllib.request.urlopen(request, timeout=30) as response:
            reply = response.read().decode()
        if reply.strip() != 'Ok.':
            raise RuntimeError('torrents/add refused %s: %s' % (fields, reply))


def qbittorrent_config(storage, data_dir):
    return '\n'.join([
        '[LegalNotice]',
        'Accepted=true',
        '',
        '[BitTorrent]',
        'Session\\Port=%d' % PEER_PORT,
        'Session\\Interface=lo',
        'Session\\InterfaceName=lo',
        'Session\\DHTEnabled=false',
        'Session\\PeXEnabled=false',
        'Session\\LSDEnabled=false',
        'Session\\AnnounceToAllTiers=true',
        'Session\\ResumeDataStorageType=%s' % storage,
        'Session\\DefaultSavePath=%s' % folders(data_dir)['default'],
        'Session\\QueueingSystemEnabled=true',
        'Session\\MaxActiveDownloads=50',
        'Session\\MaxActiveUploads=50',
        'Session\\MaxActiveTorrents=100',
        '',
        '[Network]',
        'PortForwardingEnabled=false',
        '',
        '[Preferences]',
        'WebUI\\Enabled=true',
        'WebUI\\Address=127.0.0.1',
        'WebUI\\Port=%d' % WEBUI_PORT,
        'WebUI\\LocalHostAuth=false',
        'WebUI\\HostHeaderValidation=false',
        'WebUI\\CSRFProtection=false',
        '',
    ])


def drive(set_name, storage, work_dir, data_dir):
    is5 = '510' in set_name
    src_dir = os.path.join(work_dir, 'src')
    torrent_dir = os.path.join(work_dir, 'metainfo')
    profile = os.path.join(work_dir, 'profile')
    config_dir = os.path.join(profile, 'qBittorrent', 'config')
    for d in (src_dir, torrent_dir, config_dir):
        os.makedirs(d)
    wanted = settings(data_dir, is5)
    for key, (piece_length, files) in PAYLOADS.items():
        write_payload(src_dir, files)
        # Three tracker tiers; the hybrid one v1+v2.
        make_torrent(src_dir, files, piece_length, [tracker_url(host) for host in (1, 2, 3)],
                     'torrent-mover fixture %s %s' % (set_name, key),
                     os.path.join(torrent_dir, key + '.torrent'), v1_only=key != 'hybrid')
    for key in LOCAL:
        add = wanted[key]['add']
        write_payload(add.get('savepath') or folders(data_dir)['category'], PAYLOADS[key][1])
    with open(os.path.join(config_dir, 'qBittorrent.conf'), 'w') as f:
        f.write(qbittorrent_config(storage, data_dir))

    tracker = start_tracker('', TRACKER_PORT)
    peers, handles = start_peers(work_dir, torrent_dir)
    command = ['qbittorrent-nox', '--profile=' + profile] + (['--confirm-legal-notice']
                                                              if is5 else [])
    try:
        with running(command, os.path.join(work_dir, 'qbittorrent.log')) as qbt:
            expected = run_session(set_name, storage, is5, data_dir, torrent_dir, wanted,
                                   handles)
            wait_for('qBittorrent to exit', lambda: qbt.poll() is not None, 60)
    finally:
        tracker.shutdown()
        del peers
    if qbt.returncode != 0:
        raise RuntimeError('qbittorrent-nox stopped with status %d' % qbt.returncode)
    check_profile(profile, storage, expected)
    expected['payload'] = describe_payload(data_dir, payload_sources(expected, data_dir),
                                           os.path.join(work_dir, 'payload'))
    with open(os.path.join(work_dir, 'expected.json'), 'w') as f:
        json.dump(expected, f, indent=1, sort_keys=True, ensure_ascii=False)
        f.write('\n')


def run_session(set_name, storage, is5, data_dir, torrent_dir, wanted, handles):
    api = Api()
    version = wait_for('the WebUI', lambda: try_call(api.get, 'app/version'), 60)
    api.post('torrents/createCategory', category=CATEGORY, savePath=folders(data_dir)['category'])
    api.post('torrents/createCategory', category=PLAIN_CATEGORY, savePath='')
    api.post('torrents/createTags', tags=','.join(TAGS))
    ids = {}
    stop, start = ('torrents/stop', 'torrents/start') if is5 else ('torrents/pause',
                                                                   'torrents/resume')
    for key in ORDER:
        s = wanted[key]
        fields = dict(s['add'])
        if key not in LOCAL and s.get('stopped'):  # a torrent added stopped is not checked
            fields['stopped' if is5 else 'paused'] = 'true'
        if key == 'magnet':
            fields['urls'] = MAGNET
            api.add(fields)
            ids[key] = (MAGNET_HASH, MAGNET_HASH)
        else:
            path = os.path.join(torrent_dir, key + '.torrent')
            api.add(fields, path)
            ids[key] = torrent_ids(path)
    wait_for('every torrent', lambda: len(api.get('torrents/info')) == len(ORDER), 30)

    def info(key):
        return api.get('torrents/info', hashes=ids[key][0])[0]

    for key in LOCAL:
        wait_for(key + ' checked', lambda: info(key)['progress'] == 1 and
                 not info(key)['state'].startswith('checking'), 60)

    # The partial torrent: its priorities, then whatever its seeder has, stopped in the middle
    # of a piece when the seeder's slow upload allows it.
    hash = ids['partial'][0]
    api.post('torrents/filePrio', hash=hash, id='|'.join(
        str(i) for i, p in enumerate(wanted['partial']['priorities']) if p == 0), priority=0)
    for index, priority in enumerate(wanted['partial']['priorities']):
        if priority:
            api.post('torrents/filePrio', hash=hash, id=str(index), priority=priority)
    api.post(start, hashes=hash)

    def nudge():
        for key in SEEDERS:
            handles[key].connect_peer(('127.0.0.1', PEER_PORT))
        handles['leech'].connect_peer(('127.0.0.1', PEER_PORT))

    piece_length, files = PAYLOADS['partial']
    seeder_pieces = SEEDERS['partial'][0]

    def partial_in_a_piece():
        t = info('partial')
        states = api.get('torrents/pieceStates', hash=hash)
        have = sum(min(piece_length, t['total_size'] - i * piece_length)
                   for i, s in enumerate(states) if s == 2)
        done = sum(1 for i in seeder_pieces if states[i] == 2) == len(seeder_pieces)
        return done or (have >= 2 * piece_length and t['completed'] > have)
    wait_for('partial download', partial_in_a_piece, nudge=nudge)
    api.post(stop, hashes=hash)
    wait_for('incomplete download', lambda: sum(
        1 for s in api.get('torrents/pieceStates', hash=ids['incomplete'][0]) if s == 2) ==
        len(SEEDERS['incomplete'][0]), nudge=nudge)
    wait_for('the leecher', lambda: handles['leech'].status().is_seeding, nudge=nudge)

    for key in ORDER:
        apply_settings(api, ids[key][0], wanted[key], stop)
    time.sleep(2)
    # Stopping a torrent writes its resume data; 5.1.0 does not always write that of running
    # torrents at exit. Every running one is stopped and started again, so that what is on disk
    # is what the API shows. Not the magnet: starting a torrent clears its stop condition.
    running = [k for k in ORDER if not wanted[k].get('stopped') and k != 'magnet']
    api.post(stop, hashes='|'.join(ids[k][0] for k in running))
    wait_for('every torrent stopped', lambda: all(
        info(k)['state'] in ('pausedDL', 'pausedUP', 'stoppedDL', 'stoppedUP') for k in running),
        30)
    time.sleep(2)
    api.post(start, hashes='|'.join(ids[k][0] for k in running))
    for key in running:
        if wanted[key].get('forced'):
            api.post('torrents/setForceStart', hashes=ids[key][0], value='true')
    time.sleep(3)

    shown = {}
    for key in ORDER:
        id = ids[key][0]
        shown[id] = {
            'key': key,
            'v1': ids[key][1],
            'set': wanted[key],
            'payload': [{'path': p, 'length': n} for p, n in PAYLOADS.get(key, (0, []))[1]],
            'piece_length': PAYLOADS[key][0] if key in PAYLOADS else 0,
            'info': info(key),
            'properties': api.get('torrents/properties', hash=id),
            'files': api.get('torrents/files', hash=id),
            'pieces': api.get('torrents/pieceStates', hash=id),
            'trackers': api.get('torrents/trackers', hash=id),
        }
    result = {
        'set': set_name,
        'version': version,
        'storage': storage,
        'data_dir': data_dir,
        'magnet': MAGNET,
        'categories': api.get('torrents/categories'),
        'tags': api.get('torrents/tags'),
        'torrents': shown,
    }
    api.post('app/shutdown')
    return result


def apply_settings(api, id, s, stop):
    for old, new in s.get('rename_file', []):
        api.post('torrents/renameFile', hash=id, oldPath=old, newPath=new)
    for old, new in s.get('rename_folder', []):
        api.post('torrents/renameFolder', hash=id, oldPath=old, newPath=new)
    if 'dl_limit' in s:
        api.post('torrents/setDownloadLimit', hashes=id, limit=s['dl_limit'])
    if 'up_limit' in s:
        api.post('torrents/setUploadLimit', hashes=id, limit=s['up_limit'])
    if 'share' in s:
        api.post('torrents/setShareLimits', hashes=id, **s['share'])
    if 'trackers' in s:
        api.post('torrents/removeTrackers', hash=id, urls='|'.join(s['trackers']['remove']))
        api.post('torrents/addTrackers', hash=id, urls='\n'.join(s['trackers']['add']))
    if s.get('top'):
        api.post('torrents/topPrio', hashes=id)
    if s.get('forced'):
        api.post('torrents/setForceStart', hashes=id, value='true')
    if s.get('stopped'):
        api.post(stop, hashes=id)


def try_call(call, *args):
    try:
        return call(*args)
    except (OSError, urllib.error.URLError):
        return None


def resume_records(profile, storage):
    """id -> (libtorrent resume dictionary, qBittorrent's own facts) as the profile holds them."""
    data = os.path.join(profile, 'qBittorrent', 'data')
    records = {}
    if storage == 'SQLite':
        db = sqlite3.connect('file:%s?immutable=1' % os.path.join(data, 'torrents.db'), uri=True)
        db.row_factory = sqlite3.Row
        for row in db.execute('SELECT * FROM torrents'):
            records[row['torrent_id']] = (lt.bdecode(row['libtorrent_resume_data']), dict(row))
        db.close()
        return records
    backup = os.path.join(data, 'BT_backup')
    for name in os.listdir(backup):
        if name.endswith('.fastresume'):
            with open(os.path.join(backup, name), 'rb') as f:
                resume = lt.bdecode(f.read())
            records[name[:-len('.fastresume')]] = (resume, resume)
    return records


def check_profile(profile, storage, expected):
    """Fails unless the profile on disk holds what the API showed: state, totals and pieces."""
    records = resume_records(profile, storage)
    problems = []
    for id, torrent in expected['torrents'].items():
        if id not in records:
            problems.append('%s: no resume data' % torrent['key'])
            continue
        resume = records[id][0]
        info = torrent['info']
        stopped = info['state'] in ('pausedDL', 'pausedUP', 'stoppedDL', 'stoppedUP')
        pieces = resume.get(b'pieces', b'')
        have = sum(1 for b in pieces if b & 1)
        for what, disk, api in (
                ('stopped', bool(resume[b'paused']) and not resume[b'auto_managed'], stopped),
                ('uploaded', resume.get(b'total_uploaded', 0), info['uploaded']),
                ('downloaded', resume.get(b'total_downloaded', 0), info['downloaded']),
                ('pieces', have, sum(1 for s in torrent['pieces'] if s == 2))):
            if disk != api:
                problems.append('%s: %s %r on disk, %r shown' % (torrent['key'], what, disk, api))
    if problems:
        raise RuntimeError('the profile does not hold what qBittorrent showed:\n  ' +
                           '\n  '.join(problems))


def payload_sources(expected, data_dir):
    """Where each file of the payload is on disk now -> (its metainfo path, size), for every
    torrent with metadata: under the download path while unfinished, else the save path."""
    sources = {}
    for torrent in expected['torrents'].values():
        for index, entry in enumerate(torrent['files']):
            original = torrent['payload'][index]
            for root in (torrent['info'].get('download_path'), torrent['info']['save_path']):
                if root and os.path.isfile(os.path.join(root, entry['name'])):
                    path = os.path.relpath(os.path.join(root, entry['name']), data_dir)
                    sources[path] = (original['path'], original['length'])
                    break
    return sources


if __name__ == '__main__':
    if len(sys.argv) != 6 or sys.argv[1] != 'drive':
        sys.exit(__doc__)
    drive(*sys.argv[2:])
