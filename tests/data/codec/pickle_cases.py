#!/usr/bin/env python3
"""Prints the pickle decoder's test cases as one JSON document.

Each case is a value pickled by this Python with one protocol, as hex, the names of the opcodes
in it, and the value that pickle.loads gives back, in the decoder's tree form with every string
and member name as the hex of its bytes (str as UTF-8): integers clamped to 64 bits, tuples, lists
and sets as arrays, dicts as objects, instances as their state.
"""
import json
import pickle
import pickletools
import sys

INT64_MIN, INT64_MAX = -2**63, 2**63 - 1


class TorrentState:
    def __init__(self, torrent_id, save_path, priorities, speed):
        self.torrent_id = torrent_id
        self.save_path = save_path
        self.file_priorities = priorities
        self.max_download_speed = speed
        self.paused = False


class TorrentManagerState:
    def __init__(self, torrents):
        self.torrents = torrents


class WithNewArgs:
    """Pickled with NEWOBJ_EX from protocol 4 on."""

    def __new__(cls, *args, **kwargs):
        return super().__new__(cls)

    def __init__(self, a, k):
        self.a, self.k = a, k

    def __getnewargs_ex__(self):
        return (self.a,), {'k': self.k}


def key_bytes(key):
    if key is None:
        return b''
    if isinstance(key, bool):
        return b'true' if key else b'false'
    if isinstance(key, int):
        return str(key).encode()
    return key.encode('utf-8', 'surrogatepass') if isinstance(key, str) else bytes(key)


def tree(value):
    if value is None or isinstance(value, (bool, float)):
        return value
    if isinstance(value, int):
        return max(INT64_MIN, min(INT64_MAX, value))
    if isinstance(value, str):
        return value.encode('utf-8', 'surrogatepass').hex()
    if isinstance(value, (bytes, bytearray)):
        return bytes(value).hex()
    if isinstance(value, (list, tuple, set, frozenset)):
        return [tree(item) for item in value]
    if isinstance(value, dict):
        return {key_bytes(k).hex(): tree(v) for k, v in value.items()}
    return tree(vars(value))


def plain_values():
    shared = [1]
    many = [str(i) for i in range(300)]
    return {
        'dict': {'a': 1, 'b': [2, True]},
        'scalars': [None, True, False, 0, 1.5, -0.25, 1e100, 3.141592653589793],
        'ints': [5, 255, 256, 300, 65535, 65536, -1, -2**31, 2**31, 2**62, INT64_MAX, 2**63,
                 INT64_MIN, INT64_MIN - 1, 2**70, -2**70, 2**3000, -2**3000],
        'strings': ['', 'abc', 'caf\u00e9', '\u00e9', '\u20ac', '\U0001f600', 'back\\slash',
                    'line\nfeed\r', 'tab\t', "quote's \"", '\x00nul', 'x' * 300],
        'tuples': [(), (1,), (1, 2), (1, 2, 3), (1, 2, 3, 4)],
        'keys': {1: 'one', None: 'none', True: 'yes', 'k\u00e9': {}},
        'shared': [shared, shared, many, many[299]],
        'nested': {'l': [[[]], {'d': ({'t': (None,)},)}]},
        'state': TorrentManagerState([
            TorrentState('ab' * 20, '/home/jos\u00e9/Downloads', (1, 0, 4), -1),
            TorrentState('cd' * 20, 'C:\\Downloads', [7, 1], 123.5),
        ]),
    }


def values(protocol):
    result = plain_values()
    if protocol >= 3:
        result['bytes'] = [b'', b'\x00\xff\x80', b'y' * 300]
    if protocol >= 4:
        result['sets'] = [set(), {1, 2, 3}, frozenset({4, 5})]
        result['newobj_ex'] = WithNewArgs(1, 'two')
    if protocol >= 5:
        result['bytearray'] = bytearray(b'\x01\x00\x02')
    return result


def cases():
    for protocol in (0, 2, 3, 4, 5):
        for name, value in values(protocol).items():
            data = pickle.dumps(value, protocol)
            yield {
                'name': '%s_protocol%d' % (name, protocol),
                'pickle': data.hex(),
                'opcodes': sorted({op.name for op, _, _ in pickletools.genops(data)}),
                'expected': tree(pickle.loads(data)),
            }


if __name__ == '__main__':
    json.dump(list(cases()), sys.stdout)
