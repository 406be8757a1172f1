#!/usr/bin/python3
"""Times Python's decoders on a Deluge state directory and checks the directory on the way.

Usage: py_decode.py STATE_DIR [REPEAT]

Prints one JSON object: for each input the byte count and the median of REPEAT timings (in
seconds) of libtorrent.bdecode (fast-resume file, its entries, every .torrent file) and of the C
pickle.loads (torrents.state). The files are read into memory first; only decoding is timed.
Exits with status 1 and a message when the directory is not consistent: every torrent of the
state file must have a fast-resume entry and a .torrent file whose info hash is its id.
"""

import gc
import hashlib
import json
import os
import pickle
import statistics
import sys
import time
import types

import libtorrent

MODULE = "deluge.core.torrentmanager"


def register_deluge_classes():
    """Unpickling needs the classes the pickle names; plain empty classes do."""
    for name in ("deluge", "deluge.core"):
        sys.modules.setdefault(name, types.ModuleType(name))
    module = types.ModuleType(MODULE)
    for name in ("TorrentManagerState", "TorrentState"):
        setattr(module, name, type(name, (object,), {"__module__": MODULE}))
    sys.modules[MODULE] = module


def median_time(repeat, action):
    times = []
    for _ in range(repeat):
        start = time.perf_counter()
        result = action()
        times.append(time.perf_counter() - start)
        del result
        gc.collect()
    return statistics.median(times)


def read(path):
    with open(path, "rb") as stream:
        return stream.read()


def check(state, fastresume, torrent_files):
    torrents = state.torrents
    if len(torrents) != len(fastresume) or len(torrents) != len(torrent_files):
        raise SystemExit("counts differ: %d states, %d resume entries, %d .torrent files"
                         % (len(torrents), len(fastresume), len(torrent_files)))
    for entry in torrents:
        torrent_id = entry.torrent_id
        resume = libtorrent.bdecode(fastresume[torrent_id.encode()])
        metainfo = torrent_files[torrent_id]
        info = libtorrent.bencode(libtorrent.bdecode(metainfo)[b"info"])
        if hashlib.sha1(info).hexdigest() != torrent_id or b"pieces" not in resume:
            raise SystemExit("torrent %s is not consistent" % torrent_id)


def main(argv):
    state_dir = argv[0]
    repeat = int(argv[1]) if len(argv) > 1 else 5
    register_deluge_classes()
    fastresume_bytes = read(os.path.join(state_dir, "torrents.fastresume"))
    state_bytes = read(os.path.join(state_dir, "torrents.state"))
    torrent_files = {name[:-len(".torrent")]: read(os.path.join(state_dir, name))
                     for name in sorted(os.listdir(state_dir)) if name.endswith(".torrent")}
    fastresume = libtorrent.bdecode(fastresume_bytes)
    entries = list(fastresume.values())
    metainfos = list(torrent_files.values())
    check(pickle.loads(state_bytes), fastresume, torrent_files)

    results = {
        "fastresume": (len(fastresume_bytes),
                       median_time(repeat, lambda: libtorrent.bdecode(fastresume_bytes))),
        "resume_entries": (sum(map(len, entries)),
                           median_time(repeat, lambda: [libtorrent.bdecode(e) for e in entries])),
        "torrent_files": (sum(map(len, metainfos)),
                          median_time(repeat, lambda: [libtorrent.bdecode(m) for m in metainfos])),
        "state": (len(state_bytes), median_time(repeat, lambda: pickle.loads(state_bytes))),
    }
    print(json.dumps({key: {"bytes": size, "seconds": seconds}
                      for key, (size, seconds) in results.items()}))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
