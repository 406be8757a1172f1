#!/usr/bin/python3
"""Drives a real deluged over Deluge's own RPC client, for transmission_deluge_test.py.

  deluge_client.py make-used CONF_DIR DATA_DIR
      makes CONF_DIR a directory Deluge has used: starts deluged on it, enables the Label plugin
      with a label "alpha" of its own options, adds one torrent of its own (payload written to
      DATA_DIR, label "alpha", an upload limit, paused), shuts the daemon down cleanly
  deluge_client.py show CONF_DIR COUNT
      starts deluged on CONF_DIR (its test settings merged into core.conf first), waits until it
      shows COUNT torrents, settled (see settled), reads every torrent's status, shuts the
      daemon down cleanly, and reads the torrents.state it wrote at exit

Both print one JSON object: the Deluge version, the status of every torrent by id (with its
label when the plugin runs), the labels with their options (null without the plugin), and for show the ids in torrents.state after the exit
and whether Deluge archived the state (which it does when the attributes are not its own).
Runs under Debian's /usr/bin/python3, which has deluge 2 and its twisted client (2.0.3 on this
machine, 2.2.0 inside the test root), in the caller's network namespace. Every deluged it
starts is stopped by its PID (scripts/deluge2-fixtures.py's run_deluged).
"""
import base64
import importlib
import json
import os
import pickle
import sys
import time

SCRIPTS = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'scripts')
sys.path.insert(0, SCRIPTS)
fixtures = importlib.import_module('deluge2-fixtures')

OWN_NAME = 'deluge-own.bin'
OWN_SIZE = 70000
OWN_LABEL = 'alpha'
OWN_LABEL_OPTIONS = {'max_connections': 33, 'stop_ratio': 4.5}
OWN_UPLOAD_LIMIT = 12.5
SETTLE_SECONDS = 60

# What a test run needs of core.conf; every other key stays as the directory has it.
TEST_SETTINGS = {
    'allow_remote': False,
    'daemon_port': fixtures.DAEMON_PORT,
    'listen_interface': '127.0.0.1',
    'listen_ports': [fixtures.PEER_PORT, fixtures.PEER_PORT],
    'random_port': False,
    'dht': False,
    'upnp': False,
    'natpmp': False,
    'lsd': False,
    'utpex': False,
    'new_release_check': False,
    'max_active_limit': 100,
    'max_active_downloading': 100,
    'max_active_seeding': 100,
}


def settled(status):
    """Loaded, not checking, and with the paused flag Deluge caches (updated a little after
    the state) agreeing with the state."""
    return (status['state'] not in ('Checking', 'Allocating')
            and status['paused'] == (status['state'] == 'Paused'))


def merge_test_settings(conf_dir):
    path = os.path.join(conf_dir, 'core.conf')
    header, data = {'file': 1, 'format': 1}, {}
    if os.path.exists(path):
        header, data = fixtures.read_deluge_config(path)
    data.update(TEST_SETTINGS)
    with open(path, 'w') as f:
        f.write(json.dumps(header, indent=4))
        f.write(json.dumps(data, indent=4, sort_keys=True))


def statuses(client, defer):
    """Every torrent's status, with its label when the plugin runs, and the labels' options."""

    @defer.inlineCallbacks
    def read():
        plugins = yield client.core.get_enabled_plugins()
        keys = fixtures.STATUS_KEYS + ['state', 'pieces']
        if 'Label' not in plugins:
            keys = [k for k in keys if k != 'label']
        shown = yield client.core.get_torrents_status({}, keys)
        labels = None
        if 'Label' in plugins:
            labels = {}
            for label in (yield client.label.get_labels()):
                labels[label] = yield client.label.get_options(label)
        return shown, labels

    return read()


def make_used(conf_dir, data_dir):
    defer, client, sleep, wait_until = fixtures.helpers()
    os.makedirs(conf_dir, exist_ok=True)
    os.makedirs(data_dir, exist_ok=True)
    fixtures.write_core_conf(conf_dir, data_dir)
    data = fixtures.file_bytes(OWN_NAME, OWN_SIZE)
    with open(os.path.join(data_dir, OWN_NAME), 'wb') as f:
        f.write(data)
    metainfo = fixtures.bencode({
        'announce': 'http://127.0.0.1:6969/own/announce',
        'info': {'length': OWN_SIZE, 'name': OWN_NAME, 'piece length': fixtures.PIECE_LENGTH,
                 'pieces': fixtures.pieces_of(data)}})

    @defer.inlineCallbacks
    def session(password):
        yield client.connect('127.0.0.1', fixtures.DAEMON_PORT, 'localclient', password)
        yield client.core.enable_plugin('Label')
        yield client.label.add(OWN_LABEL)
        yield client.label.set_options(OWN_LABEL, OWN_LABEL_OPTIONS)
        tid = yield client.core.add_torrent_file(
            OWN_NAME + '.torrent', base64.b64encode(metainfo).decode(),
            {'download_location': data_dir, 'add_paused': False})
        yield wait_until(tid, fixtures.not_checking, 'the check after adding')
        yield client.label.set_torrent(tid, OWN_LABEL)
        yield client.core.set_torrent_options([tid], {'max_upload_speed': OWN_UPLOAD_LIMIT})
        yield client.core.pause_torrent(tid)
        yield wait_until(tid, lambda s: s['paused'], 'the pause')
        yield sleep(2)
        shown, labels = yield statuses(client, defer)
        yield client.daemon.shutdown()
        return {'torrents': shown, 'labels': labels}

    return fixtures.run_deluged(conf_dir, session)['value']


def state_ids_and_queue(conf_dir):
    """torrent id -> queue value of every entry of the directory's torrents.state."""
    with open(os.path.join(conf_dir, 'state', 'torrents.state'), 'rb') as f:
        return {t.torrent_id: t.queue for t in pickle.load(f).torrents}


def show(conf_dir, count):
    defer, client, sleep, _wait_until = fixtures.helpers()
    merge_test_settings(conf_dir)
    written = state_ids_and_queue(conf_dir)

    @defer.inlineCallbacks
    def session(password):
        yield client.connect('127.0.0.1', fixtures.DAEMON_PORT, 'localclient', password)
        deadline = time.time() + SETTLE_SECONDS
        while True:
            shown = yield client.core.get_torrents_status({}, ['state', 'paused'])
            unsettled = [t for t, s in shown.items() if not settled(s)]
            if len(shown) >= count and not unsettled:
                break
            if time.time() > deadline:
                raise RuntimeError('after %d s Deluge shows %d of %d torrents, %d unsettled'
                                   % (SETTLE_SECONDS, len(shown), count, len(unsettled)))
            yield sleep(0.2)
        yield sleep(1)
        shown, labels = yield statuses(client, defer)
        yield client.daemon.shutdown()
        return {'torrents': shown, 'labels': labels}

    result = fixtures.run_deluged(conf_dir, session)['value']
    result['queue_written'] = written
    result['state_after_exit'] = sorted(state_ids_and_queue(conf_dir))
    result['archived'] = os.path.isdir(os.path.join(conf_dir, 'archive'))
    return result


def main(argv):
    if len(argv) == 4 and argv[1] == 'make-used':
        result = make_used(argv[2], argv[3])
    elif len(argv) == 4 and argv[1] == 'show':
        result = show(argv[2], int(argv[3]))
    else:
        sys.exit(__doc__)
    result['version'] = fixtures.deluge_version()
    json.dump(fixtures.jsonable(result), sys.stdout)


if __name__ == '__main__':
    main(sys.argv)
