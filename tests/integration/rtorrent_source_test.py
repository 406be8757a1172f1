#!/usr/bin/env python3
"""Migrates the rTorrent fixture (tests/data/rtorrent098, a session written by the real rtorrent
0.9.8; see scripts/make-rtorrent-fixtures) with the built torrent-mover into a fresh qBittorrent
profile or Transmission directory, and asks the real client what it made of it: qbittorrent-nox
4.5.2 or transmission-daemon 3.00 of this machine, or with --in-root 5.1.0 or 4.1 of the Debian 13
test root.

The payload is copied to the download directory rtorrent used (under /tmp/tm-fixtures), with the
mtimes rtorrent recorded (git keeps none). Two bytes are then changed behind rtorrent's back, the
mtimes put back: one in a piece rtorrent had hashed long before its save, which it trusts, and one
in an "uncertain" piece, finished within 15 minutes of the save, which rtorrent would hash again.
The target must take the first piece as present without a check (a recheck would find the byte),
and must not be told of the second: torrent-mover hashes the uncertain pieces. What the target
shows of every torrent is then compared with what rtorrent reported over XML-RPC (expected.json):
state, save path, files and priorities, label, trackers (the disabled one left out), dates and
totals. Runs in a network namespace of its own.

Usage: rtorrent_source_test.py --binary PATH/torrent-mover --data tests/data
           --target qbittorrent|transmission --version VERSION [--in-root scripts/in-root]
           [unittest args]
Run it under `flock /tmp/tm-integration.lock`: the payload paths under /tmp/tm-fixtures are shared.
"""

import base64
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
import qbittorrent_test  # noqa: E402
import transmission_daemon_test  # noqa: E402
from qbittorrent_test import PAUSED_STATES, PIECE_DOWNLOADED, REJECTED_STATES  # noqa: E402
from transmission_daemon_test import bdecode  # noqa: E402

ARGS = None  # set by transmission_daemon_test.main()
FIXTURE = "rtorrent098"
STOPPED = 0


def reported_pieces(reported):
    """rtorrent's pieces: d.bitfield (hex, most significant bit first), or for a stopped torrent,
    whose resume data rtorrent reads only when it starts, the first d.completed_chunks."""
    bits = bytes.fromhex(reported["d.bitfield"]) if reported["d.bitfield"] else None
    count = reported["d.size_chunks"]
    if bits is None:
        return [i < reported["d.completed_chunks"] for i in range(count)]
    return [bool(bits[i // 8] >> (7 - i % 8) & 1) for i in range(count)]


def payload_paths(expected_all, reported):
    """Each file's path below the download directory, where rtorrent had it."""
    directory = os.path.relpath(reported["d.directory"], expected_all["download_dir"])
    return [os.path.normpath(os.path.join(directory, f["f.path"])) for f in reported["files"]]


def uncertain_pieces(session, hash):
    resume = bdecode((session / (hash + ".torrent.libtorrent_resume")).read_bytes())[0]
    raw = resume.get(b"uncertain_pieces", b"")
    return [int.from_bytes(raw[i:i + 4], "big") for i in range(0, len(raw), 4)]


def flip_byte(path, offset):
    data = bytearray(path.read_bytes())
    data[offset] ^= 0xFF
    path.write_bytes(bytes(data))


def restore_mtimes(data_dir, mtimes):
    for rel, mtime in mtimes.items():
        os.utime(data_dir / rel, (mtime, mtime))


def change_bytes(expected_all, session, data_dir):
    """For each torrent, flips the first byte of its first present piece that lies in one file:
    an uncertain piece where it has any, else a trusted one; the mtimes as rtorrent recorded them.
    Returns ({hash: trusted piece changed}, {hash: uncertain piece changed})."""
    trusted, uncertain = {}, {}
    for hash, torrent in expected_all["torrents"].items():
        reported = torrent["reported"]
        if reported["d.is_meta"]:
            continue
        paths = payload_paths(expected_all, reported)
        candidates = uncertain_pieces(session, hash)
        into = uncertain if candidates else trusted
        have = reported_pieces(reported)
        length = reported["d.chunk_size"]
        offset = 0
        spans = []
        for path, file in zip(paths, reported["files"]):
            spans.append((offset, file["f.size_bytes"], path))
            offset += file["f.size_bytes"]
        for piece in candidates or range(len(have)):
            start = piece * length
            spot = [(start - o, p) for o, size, p in spans if o <= start < o + size]
            if have[piece] and spot:
                flip_byte(data_dir / spot[0][1], spot[0][0])
                into[hash] = piece
                break
    restore_mtimes(data_dir, expected_all["mtimes"])
    return trusted, uncertain


def migrate(source, target_dir):
    run = subprocess.run([ARGS.binary, "--source-dir", str(source), "--target", ARGS.target,
                          "--target-dir", str(target_dir)], capture_output=True, text=True,
                         timeout=120)
    if run.returncode != 0:
        raise AssertionError("torrent-mover failed (%d):\n%s%s"
                             % (run.returncode, run.stdout, run.stderr))
    return run.stdout


def target_priority(rtorrent_priority):
    """rtorrent's off / normal / high as the target shows them: high is the top of the scale."""
    if ARGS.target == "qbittorrent":
        return {0: 0, 1: 1, 2: 7}[rtorrent_priority]
    return {0: 0, 1: 0, 2: 1}[rtorrent_priority]


class RTorrentFixture:
    """Mixin for a unittest.TestCase: migrates the fixture into the target and keeps what the
    target shows, by info-hash (load)."""

    @classmethod
    def prepare(cls, target_dir):
        """Readies the target's directory before the migration."""

    @classmethod
    def setUpClass(cls):
        data = Path(ARGS.data)
        cls.expected_all = json.loads((data / FIXTURE / "expected.json").read_text())
        cls.expected = {hash.lower(): t for hash, t in cls.expected_all["torrents"].items()}
        cls.work = Path(tempfile.mkdtemp(prefix="tm-rtorrent-source-test-"))
        cls.addClassCleanup(shutil.rmtree, cls.work, ignore_errors=True)
        session = cls.work / "session"
        shutil.copytree(data / FIXTURE / "session", session)
        data_dir = Path(cls.expected_all["download_dir"])
        shutil.rmtree(data_dir, ignore_errors=True)
        shutil.copytree(data / FIXTURE / "payload", data_dir)
        trusted, uncertain = change_bytes(cls.expected_all, session, data_dir)
        cls.trusted = {h.lower(): p for h, p in trusted.items()}
        cls.uncertain = {h.lower(): p for h, p in uncertain.items()}
        cls.prepare(cls.work / "target")
        cls.output = migrate(session, cls.work / "target")
        cls.shown = cls.load(cls.work / "target")

    def for_each(self, check, with_metadata=False):
        for hash, torrent in sorted(self.expected.items()):
            reported = torrent["reported"]
            if with_metadata and reported["d.is_meta"]:
                continue
            with self.subTest(torrent=torrent["key"]):
                self.assertIn(hash, self.shown, "not loaded")
                check(torrent, self.shown[hash], hash)

    def expected_pieces(self, hash):
        pieces = reported_pieces(self.expected[hash]["reported"])
        if hash in self.uncertain:
            pieces[self.uncertain[hash]] = False
        return pieces

    def save_path(self, reported):
        directory = reported["d.directory"]
        return os.path.dirname(directory) if reported["d.is_multi_file"] else directory

    def file_names(self, torrent):
        """Each file's path below the save path: the folder's own name, then its path."""
        reported = torrent["reported"]
        if not reported["d.is_multi_file"]:
            return [f["f.path"] for f in reported["files"]]
        folder = os.path.basename(reported["d.directory"])
        return [folder + "/" + f["f.path"] for f in reported["files"]]

    def trackers(self, reported):
        return [t["t.url"] for t in sorted(reported["trackers"], key=lambda t: t["t.group"])
                if t["t.is_enabled"]]

    def added(self, torrent):
        addtime = torrent["reported"]["d.custom=addtime"]
        return int(addtime) if addtime else torrent["reported"]["d.timestamp.started"]

    def test_exactly_the_migrated_torrents(self):
        self.assertEqual(sorted(self.shown), sorted(self.expected), self.output)
        self.assertNotIn("Skipped", self.output)

    def test_bytes_changed(self):
        self.assertTrue(self.trusted, "no byte of a trusted piece could be changed")
        self.assertTrue(self.uncertain, "no byte of an uncertain piece could be changed")


class QBittorrentTarget(RTorrentFixture):
    @classmethod
    def load(cls, profile):
        with qbittorrent_test.QBittorrent(profile, cls.work) as qbt:
            cls.version = qbt.version
            return qbt.shown(len(cls.expected))

    def test_version(self):
        self.assertRegex(self.version, r"^v" + re.escape(ARGS.version) + r"(\D|$)")

    def test_loaded_without_a_check(self):
        def check(torrent, shown, hash):
            self.assertNotIn(shown["info"]["state"], REJECTED_STATES)
            self.assertEqual([s == PIECE_DOWNLOADED for s in shown["pieces"]],
                             self.expected_pieces(hash), "pieceStates")
            if hash in self.trusted:
                self.assertEqual(shown["pieces"][self.trusted[hash]], PIECE_DOWNLOADED)

        self.for_each(check, with_metadata=True)

    def test_state_and_place(self):
        def check(torrent, shown, hash):
            reported, info = torrent["reported"], shown["info"]
            self.assertEqual(info["state"] in PAUSED_STATES, reported["d.state"] == STOPPED)
            self.assertEqual(info["save_path"].rstrip("/"), self.save_path(reported))
            self.assertFalse(info["auto_tmm"], "automatic torrent management")

        self.for_each(check)

    def test_files_and_priorities(self):
        def check(torrent, shown, hash):
            self.assertEqual([f["name"] for f in shown["files"]], self.file_names(torrent))
            self.assertEqual([f["priority"] for f in shown["files"]],
                             [target_priority(f["f.priority"])
                              for f in torrent["reported"]["files"]])

        self.for_each(check, with_metadata=True)

    def test_label_trackers_dates_and_totals(self):
        def check(torrent, shown, hash):
            reported, info = torrent["reported"], shown["info"]
            self.assertEqual(info["category"], torrent["set"].get("label", ""))
            urls = [t["url"] for t in shown["trackers"] if not t["url"].startswith("** [")]
            self.assertEqual(urls, self.trackers(reported))
            self.assertEqual(info["added_on"], self.added(torrent))
            if reported["d.timestamp.finished"]:
                self.assertEqual(info["completion_on"], reported["d.timestamp.finished"])
            self.assertEqual(info["uploaded"], reported["d.up.total"])
            self.assertEqual(info["downloaded"], reported["d.down.total"])

        self.for_each(check)


TRANSMISSION_FIELDS = ["hashString", "status", "error", "errorString", "downloadDir", "files",
                       "wanted", "priorities", "labels", "trackers", "addedDate", "doneDate",
                       "uploadedEver", "downloadedEver", "pieces", "pieceCount"]


class TransmissionTarget(RTorrentFixture):
    @classmethod
    def prepare(cls, config_dir):
        (config_dir / "torrents").mkdir(parents=True)
        (config_dir / "resume").mkdir()

    @classmethod
    def load(cls, config_dir):
        with transmission_daemon_test.Daemon(config_dir) as daemon:
            cls.version = daemon.version
            daemon.torrents(len(cls.expected))
            shown = daemon.rpc.call("torrent-get", fields=TRANSMISSION_FIELDS)["torrents"]
        return {torrent["hashString"]: torrent for torrent in shown}

    def test_version(self):
        self.assertTrue(self.version.startswith(ARGS.version), self.version)

    def test_loaded_without_a_check(self):
        def check(torrent, shown, hash):
            bits = base64.b64decode(shown["pieces"])
            pieces = [bool(bits[i // 8] >> (7 - i % 8) & 1) for i in range(shown["pieceCount"])]
            self.assertEqual(pieces, self.expected_pieces(hash))
            if hash in self.trusted:
                self.assertTrue(pieces[self.trusted[hash]], "the trusted piece")
            self.assertEqual(shown["error"], 0, shown["errorString"])

        self.for_each(check, with_metadata=True)

    def test_state_and_place(self):
        def check(torrent, shown, hash):
            reported = torrent["reported"]
            self.assertEqual(shown["status"] == STOPPED, reported["d.state"] == STOPPED)
            self.assertEqual(shown["downloadDir"].rstrip("/"), self.save_path(reported))

        self.for_each(check)

    def test_files_and_priorities(self):
        def check(torrent, shown, hash):
            reported = torrent["reported"]
            self.assertEqual([f["name"] for f in shown["files"]], self.file_names(torrent))
            self.assertEqual(shown["wanted"], [f["f.priority"] != 0 for f in reported["files"]])
            self.assertEqual(shown["priorities"],
                             [target_priority(f["f.priority"]) for f in reported["files"]])

        self.for_each(check, with_metadata=True)

    def test_label_trackers_dates_and_totals(self):
        def check(torrent, shown, hash):
            reported = torrent["reported"]
            label = torrent["set"].get("label")
            self.assertEqual(shown["labels"], [label] if label else [])
            urls = [t["announce"] for t in sorted(shown["trackers"], key=lambda t: t["tier"])]
            self.assertEqual(urls, self.trackers(reported))
            self.assertEqual(shown["addedDate"], self.added(torrent))
            self.assertEqual(shown["doneDate"], reported["d.timestamp.finished"])
            self.assertEqual(shown["uploadedEver"], reported["d.up.total"])
            self.assertEqual(shown["downloadedEver"], reported["d.down.total"])

        self.for_each(check)


def target_tests(args):
    """Makes the test case of the target --target names; returns its daemon's command."""
    checks, program = {"qbittorrent": (QBittorrentTarget, "qbittorrent-nox"),
                       "transmission": (TransmissionTarget, "transmission-daemon")}[args.target]
    name = "RTorrentTo" + checks.__name__
    globals()[name] = type(name, (checks, unittest.TestCase), {})
    return program


if __name__ == "__main__":
    sys.exit(transmission_daemon_test.main(target_tests, "--version", "--target",
                                           share_with=[qbittorrent_test]))
