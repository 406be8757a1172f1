#!/usr/bin/env python3
"""Migrates the Transmission fixtures (tests/data/transmission300, transmission41), the Deluge 2
fixtures (deluge2, deluge2.2) and the qBittorrent fixtures (qbittorrent452 and qbittorrent510,
with files and with SQLite) with the built torrent-mover into a new rTorrent session and loads it
in a real rtorrent 0.9.8, headless (system.daemon.set, XML-RPC over network.scgi.open_local):
this machine's, or with --in-root the one of the Debian 13 test root.

For each fixture the payload is copied to the download directory the source client used (under
/tmp/tm-fixtures) and one byte of a piece the source has is changed in the copy. rtorrent reads a
torrent's resume data only when the torrent starts, so after what rtorrent shows of the stopped
session is compared with what the source client reported (state, directory, label, file
priorities, trackers, dates, totals), every torrent is started and rtorrent's quick check awaited.
A re-hash would find the changed byte; trusted resume data keeps that piece. Every piece the
source has must then be there, except those of a file that rtorrent does not find where it looks
(renamed inside the torrent, under Transmission's ".part" name, or under a "name.utf-8" that
rtorrent ignores); a file of another length than the metainfo's (libtorrent leaves partial files
short) rtorrent hashes again. The
whole test runs in a network namespace of its own.

Usage: rtorrent_target_test.py --binary PATH/torrent-mover --data tests/data
           [--in-root scripts/in-root] [unittest args]
Run it under `flock /tmp/tm-integration.lock`: the payload paths under /tmp/tm-fixtures are shared.
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.parse
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
sys.path.insert(0, str(HERE.parent.parent / "scripts"))
import qbittorrent_test  # noqa: E402
import qbittorrent_transmission_test  # noqa: E402
import rtorrent_rpc  # noqa: E402
from fixture_payload import place_payload  # noqa: E402
import transmission_qbittorrent_test  # noqa: E402
import transmission_daemon_test  # noqa: E402
from transmission_daemon_test import bdecode, free_port  # noqa: E402

ARGS = None  # set by transmission_daemon_test.main()
CHECK_SECONDS = 60
COMPLETED_BUT_UNFINISHED = "Download registered as completed, but hash check returned unfinished"


class RTorrent:
    """rtorrent on a session directory; stopped by its PID on exit."""

    def __init__(self, work, session):
        self.work = work
        os.makedirs(work, exist_ok=True)
        # DHT on, as rtorrent loads no torrent without a tracker otherwise (most Deluge fixtures
        # have none); with only loopback it reaches nobody.
        self.rc = rtorrent_rpc.write_rc(str(work), str(session), str(work / "default"),
                                        free_port(), dht_port=free_port())

    def __enter__(self):
        prefix = [ARGS.in_root, "--keep-net"] if ARGS.in_root else []
        self.process, self.rpc = rtorrent_rpc.start(str(self.work), self.rc, prefix)
        return self

    def __exit__(self, *exc):
        rtorrent_rpc.stop(self.process)
        return False

    def log_text(self):
        return rtorrent_rpc.log_tail(str(self.work))

    def loaded(self, count):
        """The info-hashes of the session's torrents once rtorrent has loaded count of them."""
        deadline = time.monotonic() + CHECK_SECONDS
        while len(self.rpc("download_list", "")) < count:
            if time.monotonic() > deadline:
                raise RuntimeError("rtorrent did not load %d torrents:\n%s"
                                   % (count, self.log_text()))
            time.sleep(0.2)
        time.sleep(1)  # its commands on them run meanwhile
        return self.rpc("download_list", "")

    def shown(self, hash):
        """What rtorrent shows of a torrent: its d.* fields, files and trackers."""
        rpc = self.rpc
        fields = ["d.name", "d.directory", "d.state", "d.priority", "d.custom1",
                  "d.timestamp.finished", "d.up.total", "d.down.total", "d.is_meta",
                  "d.size_chunks", "d.is_multi_file", "d.complete"]
        torrent = {field: rpc(field, hash) for field in fields}
        torrent["addtime"] = rpc("d.custom", hash, "addtime")
        torrent["files"] = [{"path": path, "size": size, "priority": priority}
                            for path, size, priority in rpc("f.multicall", hash, "", "f.path=",
                                                            "f.size_bytes=", "f.priority=")]
        # rtorrent shuffles the trackers of a group; "dht://" stands for DHT.
        torrent["trackers"] = sorted((group, url) for url, group, enabled in rpc(
            "t.multicall", hash, "", "t.url=", "t.group=", "t.is_enabled=")
            if enabled and url != "dht://")
        return torrent

    def start_all_and_check(self, hashes):
        """Starts every torrent, waits for the quick check of those with metadata; returns
        {hash: (pieces present, d.state, d.message)}."""
        for hash in hashes:
            self.rpc("d.start", hash)
        deadline = time.monotonic() + CHECK_SECONDS
        checked = {}
        while len(checked) < len(hashes):
            for hash in hashes:
                if hash in checked:
                    continue
                if self.rpc("d.is_meta", hash) == 1:
                    checked[hash] = ([], self.rpc("d.state", hash), self.rpc("d.message", hash))
                elif self.rpc("d.hashing", hash) == 0 and self.rpc("d.is_hash_checked", hash):
                    checked[hash] = (pieces_of(self.rpc("d.bitfield", hash),
                                               self.rpc("d.size_chunks", hash)),
                                     self.rpc("d.state", hash), self.rpc("d.message", hash))
            if time.monotonic() > deadline:
                raise RuntimeError("rtorrent did not check every torrent within %d s:\n%s"
                                   % (CHECK_SECONDS, self.log_text()))
            time.sleep(0.2)
        time.sleep(1)  # a check that found missing chunks of a "complete" one stops it now
        return {hash: (pieces, self.rpc("d.state", hash), self.rpc("d.message", hash))
                for hash, (pieces, _, _) in checked.items()}


def pieces_of(hex_bits, count):
    """d.bitfield: hexadecimal digits, most significant bit first."""
    bits = bytes.fromhex(hex_bits) if hex_bits else b""
    return [bool(i // 8 < len(bits) and bits[i // 8] >> (7 - i % 8) & 1) for i in range(count)]


def migrate(source, session, client):
    run = subprocess.run([ARGS.binary, "--source", client, "--source-dir", str(source),
                          "--target", "rtorrent", "--target-dir", str(session)],
                         capture_output=True, text=True, timeout=120)
    if run.returncode not in (0, 2):  # 2: some torrent skipped
        raise AssertionError("torrent-mover failed (%d):\n%s%s"
                             % (run.returncode, run.stdout, run.stderr))
    return run.stdout


def on_disk(session):
    """{hash: per file, what rtorrent will find where it looks (its "directory", and the
    metainfo's "name" and "path"): "found" (at its length: its resume entry is trusted),
    "resized" (another length: rtorrent hashes its chunks again) or "missing" (its chunks are
    lost)}, taken before rtorrent starts: it creates the files it misses."""
    states = {}
    for torrent in session.glob("*.torrent"):
        info = bdecode(torrent.read_bytes())[0][b"info"]
        if b"meta_download" in info:
            continue
        directory = bdecode(Path(str(torrent) + ".rtorrent").read_bytes())[0][b"directory"]
        files = ([(b"/".join(f[b"path"]), f[b"length"]) for f in info[b"files"]]
                 if b"files" in info else [(info[b"name"], info[b"length"])])
        states[torrent.stem.lower()] = []
        for path, length in files:
            file = Path(os.fsdecode(directory)) / os.fsdecode(path)
            states[torrent.stem.lower()].append(
                "missing" if not file.is_file() else
                "found" if file.stat().st_size == length else "resized")
    return states


def piece_files(piece, piece_length, files):
    """The indices of the files holding bytes of piece."""
    start, end, offset, found = piece * piece_length, (piece + 1) * piece_length, 0, []
    for index, file in enumerate(files):
        if file["size"] and offset < end and start < offset + file["size"]:
            found.append(index)
        offset += file["size"]
    return found


def expected_pieces(have, piece_length, files, states):
    """The pieces the source has but those holding bytes of a file rtorrent does not find."""
    return [present and all(states[f] != "missing" for f in piece_files(p, piece_length, files))
            for p, present in enumerate(have)]


class SessionFixture:
    """Mixin for a unittest.TestCase: migrates FIXTURE into a new session, loads it in rtorrent,
    keeps what it shows before and after every torrent is started. A subclass gives the source's
    view of each torrent through source_view(): {hash: {"name", "directory" (where rtorrent is to
    look), "paused", "label", "priorities" (rtorrent's scale), "trackers" (sorted (tier, URL); None: the metainfo's), "added", "done",
    "uploaded", "downloaded", "have" (pieces), "piece_length", "magnet"}}."""

    FIXTURE = None
    refused = set()  # torrents torrent-mover must leave out, saying why

    @classmethod
    def setUpClass(cls):
        data = Path(ARGS.data)
        if not (data / cls.FIXTURE).is_dir():
            raise unittest.SkipTest("no fixture " + cls.FIXTURE)
        cls.work = Path(tempfile.mkdtemp(prefix="tm-rtorrent-target-test-"))
        cls.addClassCleanup(shutil.rmtree, cls.work, ignore_errors=True)
        source = cls.work / "source"
        session = cls.work / "session"
        cls.expected_all = json.loads((data / cls.FIXTURE / "expected.json").read_text())
        cls.place(data, source)
        cls.view = cls.source_view()
        cls.output = migrate(source, session, cls.CLIENT)
        cls.on_disk = on_disk(session)
        with RTorrent(cls.work / "rtorrent", session) as rtorrent:
            cls.version = rtorrent.rpc("system.client_version")
            cls.loaded = rtorrent.loaded(len(list(session.glob("*.torrent"))))
            cls.shown = {hash.lower(): rtorrent.shown(hash) for hash in cls.loaded}
            cls.checked = {hash.lower(): result for hash, result in
                           rtorrent.start_all_and_check(cls.loaded).items()}
            cls.log = rtorrent.log_text()

    def for_each(self, check, with_metadata=False):
        for hash, view in sorted(self.view.items()):
            if with_metadata and view["magnet"] or hash in self.refused:
                continue
            with self.subTest(torrent=view["name"]):
                self.assertIn(hash, self.shown, "not loaded by rtorrent")
                check(view, self.shown[hash], hash)

    def test_version(self):
        self.assertEqual(self.version, "0.9.8")

    def test_exactly_the_migrated_torrents(self):
        self.assertEqual(sorted(self.shown), sorted(set(self.view) - self.refused), self.output)
        self.assertEqual(self.output.count("Skipped"), len(self.refused), self.output)
        for hash in self.refused:
            self.assertIn("(%s): rtorrent refuses its metainfo" % hash, self.output)

    def test_state_directory_and_label(self):
        def check(view, shown, hash):
            self.assertEqual(shown["d.state"], 0 if view["paused"] else 1, "d.state")
            self.assertEqual(shown["d.directory"].rstrip("/"), view["directory"].rstrip("/"))
            self.assertEqual(urllib.parse.unquote(shown["d.custom1"]), view["label"], "label")
            self.assertEqual(shown["d.priority"], 2, "d.priority")

        self.for_each(check)

    def test_dates_and_totals(self):
        def check(view, shown, hash):
            self.assertEqual(shown["addtime"], str(view["added"]), "addtime")
            if view["done"]:  # else rtorrent stamps a complete torrent when it loads it
                self.assertEqual(shown["d.timestamp.finished"], view["done"], "finished")
            self.assertEqual(shown["d.up.total"], view["uploaded"], "d.up.total")
            self.assertEqual(shown["d.down.total"], view["downloaded"], "d.down.total")

        self.for_each(check)

    def test_files_and_trackers(self):
        def check(view, shown, hash):
            self.assertEqual([f["priority"] for f in shown["files"]], view["priorities"])
            if view["trackers"] is not None:  # else the metainfo's, which the source kept
                self.assertEqual(shown["trackers"], view["trackers"])

        self.for_each(check, with_metadata=True)

    def test_loaded_without_a_rehash(self):
        self.trusted = 0  # torrents whose changed byte lies in files rtorrent trusts

        def check(view, shown, hash):
            pieces, state, message = self.checked[hash]
            states = self.on_disk[hash]
            wanted = expected_pieces(view["have"], view["piece_length"], shown["files"], states)
            self.assertEqual(pieces, wanted, "pieces after the quick check")
            changed = self.changed.get(hash)
            if changed is not None and all(states[f] == "found" for f in piece_files(
                    changed, view["piece_length"], shown["files"])):
                self.assertTrue(pieces[changed], "the piece with the changed byte")
                self.trusted += 1
            self.assertEqual(state, 1, "started, not stopped by the check: " + message)

        self.for_each(check, with_metadata=True)
        self.assertGreater(self.trusted, 0, "no changed byte in a file rtorrent trusts")
        self.assertNotIn(COMPLETED_BUT_UNFINISHED, self.log)

    def test_magnets_wait_for_their_metadata(self):
        def check(view, shown, hash):
            if view["magnet"]:
                self.assertEqual(shown["d.is_meta"], 1)
                self.assertEqual(shown["d.name"], hash.upper() + ".meta")

        self.for_each(check)


class TransmissionFixture(SessionFixture):
    CLIENT = "transmission"

    @classmethod
    def place(cls, data, source):
        shutil.copytree(data / cls.FIXTURE / "config", source)
        data_dir = Path(cls.expected_all["download_dir"])
        shutil.rmtree(data_dir, ignore_errors=True)
        shutil.copytree(data / cls.FIXTURE / "payload", data_dir)
        cls.changed = transmission_qbittorrent_test.change_a_present_byte(
            data_dir, cls.expected_all["torrents"])

    @classmethod
    def source_view(cls):
        view = {}
        for hash, torrent in cls.expected_all["torrents"].items():
            reported = torrent["reported"]
            magnet = reported["metadataPercentComplete"] < 1
            multi = len(reported["files"]) > 1 or "/" in reported["files"][0]["name"] \
                if reported["files"] else False
            folder = reported["files"][0]["name"].split("/")[0] if multi else ""
            view[hash] = {
                "name": reported["name"],
                "directory": os.path.join(reported["downloadDir"], folder) if folder
                else reported["downloadDir"],
                "paused": reported["status"] == 0,
                "label": reported["labels"][0] if reported["labels"] else "",
                "priorities": [0 if not wanted else 2 if priority > 0 else 1 for wanted, priority
                               in zip(reported["wanted"], reported["priorities"])],
                "trackers": sorted((t["tier"], t["announce"]) for t in reported["trackers"]),
                "added": reported["addedDate"],
                "done": reported["doneDate"],
                "uploaded": reported["uploadedEver"],
                "downloaded": reported["downloadedEver"],
                "have": transmission_qbittorrent_test.have_pieces(reported),
                "piece_length": reported["pieceSize"],
                "magnet": magnet,
            }
        return view


class Transmission300(TransmissionFixture, unittest.TestCase):
    FIXTURE = "transmission300"


class Transmission41(TransmissionFixture, unittest.TestCase):
    FIXTURE = "transmission41"


def rtorrent_file_priority(deluge):
    """Deluge's 0-7 on rtorrent's off / normal / high: 6 and 7 are high."""
    return 0 if deluge == 0 else 2 if deluge >= 6 else 1


class DelugeFixture(SessionFixture):
    CLIENT = "deluge"

    @classmethod
    def place(cls, data, source):
        shutil.copytree(data / cls.FIXTURE, source)
        data_dir = Path(cls.expected_all["save_path"])
        shutil.rmtree(data_dir, ignore_errors=True)
        shutil.copytree(data / (cls.FIXTURE + "-payload"), data_dir)
        cls.expected = {torrent.get("info_hash_of_raw_bytes", deluge_id): torrent
                        for deluge_id, torrent in cls.expected_all["torrents"].items()}
        # An info dictionary with its keys out of order, which rtorrent refuses to load.
        cls.refused = {hash for hash, torrent in cls.expected.items()
                       if "info_hash_of_sorted_keys" in torrent}
        cls.changed = qbittorrent_test.change_a_present_byte(data_dir, cls.expected)

    @classmethod
    def source_view(cls):
        view = {}
        for hash, torrent in cls.expected.items():
            reported = torrent["reported"]
            files = reported["files"]
            folder = files[0]["path"].split("/")[0] if files and "/" in files[0]["path"] else ""
            view[hash] = {
                "name": reported["name"],
                "directory": os.path.join(reported["save_path"], folder),
                "paused": reported["paused"],
                "label": reported.get("label", ""),
                "priorities": [rtorrent_file_priority(p) for p in reported["file_priorities"]],
                "trackers": sorted((t["tier"], t["url"]) for t in reported["trackers"])
                if "trackers" in reported else None,
                "added": reported["time_added"],
                "done": reported["completed_time"],
                "uploaded": reported["total_uploaded"],
                "downloaded": reported["all_time_download"],
                "have": torrent["have_pieces"],
                "piece_length": reported["piece_length"],
                "magnet": not files,
            }
        return view


class Deluge203(DelugeFixture, unittest.TestCase):
    FIXTURE = "deluge2"


class Deluge220(DelugeFixture, unittest.TestCase):
    FIXTURE = "deluge2.2"


class QBittorrentFixture(SessionFixture):
    CLIENT = "qbittorrent"

    @classmethod
    def place(cls, data, source):
        fixture = data / cls.FIXTURE
        data_dir = Path(cls.expected_all["data_dir"])
        shutil.rmtree(data_dir, ignore_errors=True)
        place_payload(cls.expected_all["payload"], str(fixture / "payload"), str(data_dir))
        shutil.copytree(fixture / "profile", source)
        torrents = cls.expected_all["torrents"]
        # The v1 info-hash names the torrent; a hybrid's id in qBittorrent is its v2 one.
        cls.expected = {t["v1"]: t for t in torrents.values()}
        cls.changed = {t["v1"]: qbittorrent_transmission_test.change_a_present_byte(t)
                       for t in torrents.values()}
        cls.changed = {hash: piece for hash, piece in cls.changed.items() if piece is not None}

    @classmethod
    def source_view(cls):
        view = {}
        for hash, torrent in cls.expected.items():
            info = torrent["info"]
            files = torrent["files"]
            multi = len(files) > 1 or (files and "/" in files[0]["name"])
            root = qbittorrent_transmission_test.data_root(info)
            labels = qbittorrent_transmission_test.api_labels(info)
            tiers = qbittorrent_transmission_test.api_tiers(torrent["trackers"])
            view[hash] = {
                "name": info["name"],
                "directory": os.path.join(root, files[0]["name"].split("/")[0]) if multi
                else root,
                "paused": info["state"] in qbittorrent_transmission_test.STOPPED_STATES,
                "label": labels[0] if labels else "",
                "priorities": [rtorrent_file_priority(f["priority"]) for f in files],
                "trackers": sorted((tier, url) for tier, urls in enumerate(tiers) for url in urls),
                "added": info["added_on"],
                "done": max(0, info["completion_on"]),
                "uploaded": info["uploaded"],
                "downloaded": info["downloaded"],
                "have": qbittorrent_transmission_test.present_pieces(torrent),
                "piece_length": torrent["piece_length"],
                "magnet": not files,
            }
        return view


class QBittorrent452(QBittorrentFixture, unittest.TestCase):
    FIXTURE = "qbittorrent452"


class QBittorrent452Sqlite(QBittorrentFixture, unittest.TestCase):
    FIXTURE = "qbittorrent452-sqlite"


class QBittorrent510(QBittorrentFixture, unittest.TestCase):
    FIXTURE = "qbittorrent510"


class QBittorrent510Sqlite(QBittorrentFixture, unittest.TestCase):
    FIXTURE = "qbittorrent510-sqlite"


if __name__ == "__main__":
    sys.exit(transmission_daemon_test.main("rtorrent"))
