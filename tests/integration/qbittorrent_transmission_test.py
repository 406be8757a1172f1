#!/usr/bin/env python3
"""Migrates the qBittorrent fixtures with the built torrent-mover into fresh Transmission
directories and asks a real transmission-daemon, over RPC, what it made of them.

For each fixture (tests/data/qbittorrent452, qbittorrent452-sqlite, qbittorrent510 and
qbittorrent510-sqlite, the profiles qbittorrent-nox 4.5.2 and 5.1.0 wrote with BT_backup files and
with torrents.db; see scripts/make-qbittorrent-fixtures): the payload is written again where
qBittorrent had it (fixture_payload.place_payload, under /tmp/tm-fixtures), one byte of a piece
qBittorrent had is changed in it, the profile is copied and migrated into a Transmission
directory that holds no torrent yet (the daemon has run on it once, as on a user's), and
transmission-daemon is started on that (this machine's 3.00, or with --in-root the 4.1 of the
Debian 13 test root). A verify would find the changed
byte; a trusted resume shows that piece as present. Every field is compared with what
qBittorrent's API showed before it shut down (expected.json); the profile must be exactly as it
was. Transmission 3.00 cannot read a v1+v2 hybrid: the migration skips it, saying why. Runs in
a network namespace of its own.

Usage: qbittorrent_transmission_test.py --binary PATH/torrent-mover --data tests/data
           --daemon-version VERSION [--in-root scripts/in-root] [unittest args]
Run it under `flock /tmp/tm-integration.lock`: the payload paths under /tmp/tm-fixtures are shared.
"""

import json
import shutil
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "scripts"))
import transmission_daemon_test  # noqa: E402
from fixture_payload import place_payload  # noqa: E402
from transmission_daemon_test import Daemon  # noqa: E402
from transmission_qbittorrent_test import have_pieces  # noqa: E402

ARGS = None  # set by transmission_daemon_test.main()
STOPPED_STATES = {"pausedDL", "pausedUP", "stoppedDL", "stoppedUP"}
PIECE_HAVE = 2
CHECKING = (1, 2)  # Transmission's check-wait and check
# Transmission's ratio and idle modes: the session's limit, the torrent's own, none.
RATIO_GLOBAL, RATIO_SINGLE, RATIO_UNLIMITED = 0, 1, 2
# The times on disk are those of qBittorrent's shutdown, a few seconds after the API showed them;
# Transmission counts on while it runs.
TIME_SLACK = 15


def files_snapshot(directory):
    """Every file below directory: relative path -> bytes."""
    return {str(path.relative_to(directory)): path.read_bytes()
            for path in sorted(Path(directory).rglob("*")) if path.is_file()}


def data_root(info):
    """Where qBittorrent keeps the torrent's data now: the download path while unfinished."""
    if info["progress"] < 1 and info["download_path"]:
        return info["download_path"]
    return info["save_path"]


def piece_spans(torrent):
    """(begin, end, touches a skipped file) of each piece."""
    length = torrent["piece_length"]
    total = sum(f["size"] for f in torrent["files"])
    spans = [[i * length, min(total, (i + 1) * length), False]
             for i in range(len(torrent["pieces"]))]
    offset = 0
    for file in torrent["files"]:
        if file["priority"] == 0 and file["size"] > 0:
            for piece in range(offset // length, (offset + file["size"] - 1) // length + 1):
                spans[piece][2] = True
        offset += file["size"]
    return spans


def present_pieces(torrent):
    """The pieces Transmission must have: those qBittorrent had, but not one holding bytes of a
    skipped file, whose share only libtorrent's .parts file holds."""
    return [state == PIECE_HAVE and not span[2]
            for state, span in zip(torrent["pieces"], piece_spans(torrent))]


def change_a_present_byte(torrent):
    """Flips the first byte of the first present piece whose byte lies in a wanted file on disk;
    returns the piece, or None."""
    info = torrent["info"]
    offsets, offset = [], 0
    for file in torrent["files"]:
        offsets.append((offset, file))
        offset += file["size"]
    for piece, present in enumerate(present_pieces(torrent)):
        start = piece * torrent["piece_length"]
        spot = [(start - begin, f) for begin, f in offsets
                if begin <= start < begin + f["size"] and f["priority"] > 0]
        if not present or not spot:
            continue
        path = Path(data_root(info)) / spot[0][1]["name"]
        data = bytearray(path.read_bytes())
        data[spot[0][0]] ^= 0xFF
        path.write_bytes(bytes(data))
        return piece
    return None


def copy_qbittorrent_fixture(cls, data, prefix):
    """The start of setUpClass for the qBittorrent fixture data (a directory of tests/data): sets
    cls.expected (its expected.json), cls.work (a new directory named prefix..., removed after
    the class), cls.changed (per torrent the piece whose byte change_a_present_byte changed in
    the payload placed where it was made) and cls.before (the profile's files). Returns the copy
    of the profile under cls.work."""
    cls.expected = json.loads((data / "expected.json").read_text())
    cls.work = Path(tempfile.mkdtemp(prefix=prefix))
    cls.addClassCleanup(shutil.rmtree, cls.work, ignore_errors=True)
    data_dir = Path(cls.expected["data_dir"])
    shutil.rmtree(data_dir, ignore_errors=True)
    place_payload(cls.expected["payload"], str(data / "payload"), str(data_dir))
    cls.changed = {id: change_a_present_byte(t) for id, t in cls.expected["torrents"].items()}
    source = cls.work / "profile"
    shutil.copytree(data / "profile", source)
    cls.before = files_snapshot(source)
    return source


def api_tiers(trackers):
    tiers = {}
    for tracker in trackers:
        if tracker["tier"] >= 0:  # not the DHT, PeX and LSD rows
            tiers.setdefault(tracker["tier"], []).append(tracker["url"])
    return [tiers[tier] for tier in sorted(tiers)]


def api_labels(info):
    labels = [info["category"]] if info["category"] else []
    return labels + [tag for tag in info["tags"].split(", ") if tag and tag not in labels]


def rpc_tiers(trackers):
    tiers = {}
    for tracker in trackers:
        tiers.setdefault(tracker["tier"], []).append(tracker["announce"])
    return [tiers[tier] for tier in sorted(tiers)]


def transmission_priority(priority):
    """Transmission's priority of a wanted file: normal for qBittorrent's normal, high above."""
    return 1 if priority > 1 else 0


FIELDS = ["name", "hashString", "downloadDir", "addedDate", "doneDate", "uploadedEver",
          "downloadedEver", "corruptEver", "status", "error", "errorString", "files", "wanted",
          "priorities", "seedRatioMode", "seedRatioLimit", "downloadLimit", "downloadLimited",
          "uploadLimit", "uploadLimited", "haveValid", "haveUnchecked", "labels", "trackers",
          "maxConnectedPeers", "secondsSeeding", "secondsDownloading", "pieces", "pieceCount",
          "metadataPercentComplete", "queuePosition", "seedIdleMode", "seedIdleLimit"]
FIELDS_4 = ["sequential_download"]


class MigratedProfile:
    """Mixin for a unittest.TestCase: migrates FIXTURE's profile and keeps what Transmission
    shows of each torrent, by its v1 info-hash."""

    FIXTURE = None

    @classmethod
    def setUpClass(cls):
        source = copy_qbittorrent_fixture(cls, Path(ARGS.data) / cls.FIXTURE,
                                          "tm-qbittorrent-source-test-")
        target = cls.work / "transmission"
        (target / "torrents").mkdir(parents=True)
        (target / "resume").mkdir()
        # The daemon sets the directory up first, as a user's would be: its settings.json
        # tells the migration which Transmission it is for.
        with Daemon(target):
            pass
        run = subprocess.run([ARGS.binary, "--source", "qbittorrent", "--source-dir",
                              str(source), "--target", "transmission", "--target-dir",
                              str(target)], capture_output=True, text=True, timeout=120)
        cls.migration = run
        cls.after = files_snapshot(source)
        cls.is4 = ARGS.daemon_version.startswith("4")
        cls.loaded = {id: t for id, t in cls.expected["torrents"].items()
                      if cls.is4 or t["key"] != "hybrid"}
        if run.returncode not in (0, 2):
            raise AssertionError("torrent-mover failed (%d):\n%s%s"
                                 % (run.returncode, run.stdout, run.stderr))
        saved = transmission_daemon_test.FIELDS, transmission_daemon_test.FIELDS_4
        transmission_daemon_test.FIELDS, transmission_daemon_test.FIELDS_4 = FIELDS, FIELDS_4
        try:
            with Daemon(target) as daemon:
                cls.version = daemon.version
                shown = daemon.torrents(len(cls.loaded))
        finally:
            transmission_daemon_test.FIELDS, transmission_daemon_test.FIELDS_4 = saved
        cls.shown = {t["hashString"]: t for t in shown}

    def test_daemon_version(self):
        self.assertTrue(self.version.startswith(ARGS.daemon_version), self.version)

    def test_the_profile_is_unchanged(self):
        self.assertEqual(sorted(self.after), sorted(self.before))
        self.assertEqual(self.after, self.before)

    def test_exactly_the_loadable_torrents(self):
        self.assertEqual(sorted(self.shown), sorted(t["v1"] for t in self.loaded.values()))
        skipped = [line for line in self.migration.stdout.splitlines() if line.startswith("Skipped")]
        if self.is4:
            self.assertEqual(skipped, [])
            self.assertEqual(self.migration.returncode, 0, self.migration.stdout + self.migration.stderr)
        else:
            hybrid = [t["v1"] for t in self.expected["torrents"].values() if t["key"] == "hybrid"]
            self.assertEqual(len(skipped), 1, self.migration.stdout)
            self.assertIn(hybrid[0], skipped[0])  # the info-hash Transmission would name it by
            self.assertIn("hybrid", skipped[0])
            self.assertEqual(self.migration.returncode, 2)

    def test_every_torrent(self):
        for id, torrent in self.loaded.items():
            with self.subTest(torrent=torrent["key"]):
                self.check_torrent(torrent, self.shown[torrent["v1"]])

    def test_queue_order(self):
        if not self.is4:
            return  # 3.00 keeps no queue
        queued = sorted((t["info"]["priority"], self.shown[t["v1"]]["queuePosition"])
                        for t in self.loaded.values() if t["info"]["priority"] > 0)
        positions = [position for _, position in queued]
        self.assertEqual(positions, sorted(positions))
        self.assertEqual(positions, list(range(len(positions))))  # qBittorrent's queue first

    def check_torrent(self, torrent, shown):
        info = torrent["info"]
        self.assertEqual(shown["name"], info["name"])
        self.assertEqual(shown["downloadDir"], data_root(info))
        self.assertEqual((shown["error"], shown["errorString"]), (0, ""))
        self.assertNotIn(shown["status"], CHECKING)
        self.assertEqual(shown["status"] == 0, info["state"] in STOPPED_STATES)
        self.assertEqual(shown["labels"], api_labels(info))
        self.assertEqual(shown["addedDate"], info["added_on"])
        self.assertEqual(shown["doneDate"], max(0, info["completion_on"]))
        self.assertEqual(shown["uploadedEver"], info["uploaded"])
        self.assertEqual(shown["downloadedEver"], info["downloaded"])
        self.assertEqual(shown["corruptEver"], 0)
        self.assertEqual(rpc_tiers(shown["trackers"]), api_tiers(torrent["trackers"]))
        self.assertEqual(shown["maxConnectedPeers"],
                         torrent["properties"]["nb_connections_limit"])
        ratio = info["ratio_limit"]
        mode = {-2: RATIO_GLOBAL, -1: RATIO_UNLIMITED}.get(ratio, RATIO_SINGLE)
        self.assertEqual(shown["seedRatioMode"], mode)
        if mode == RATIO_SINGLE:
            self.assertAlmostEqual(shown["seedRatioLimit"], ratio, places=4)
        idle = info.get("inactive_seeding_time_limit", -2)  # 5.x only
        self.assertEqual(shown["seedIdleMode"],
                         {-2: RATIO_GLOBAL, -1: RATIO_UNLIMITED}.get(idle, RATIO_SINGLE))
        if idle >= 0:
            self.assertEqual(shown["seedIdleLimit"], idle)
        for direction, limit in (("download", info["dl_limit"]), ("upload", info["up_limit"])):
            self.assertEqual(shown[direction + "Limited"], limit > 0, direction)
            if limit > 0:
                self.assertEqual(shown[direction + "Limit"], limit // 1000, direction)
        self.assertLessEqual(abs(shown["secondsSeeding"] - info["seeding_time"]), TIME_SLACK)
        downloading = info["time_active"] - info["seeding_time"]
        self.assertLessEqual(abs(shown["secondsDownloading"] - downloading), TIME_SLACK)
        if self.is4:
            self.assertEqual(shown["sequential_download"], info["seq_dl"])
        if torrent["key"] == "magnet":
            self.assertEqual(shown["metadataPercentComplete"], 0)
            return
        self.assertEqual([f["name"] for f in shown["files"]],
                         [f["name"] for f in torrent["files"]])
        self.assertEqual(shown["wanted"], [int(f["priority"] > 0) for f in torrent["files"]])
        self.assertEqual([p for p, f in zip(shown["priorities"], torrent["files"])
                          if f["priority"] > 0],
                         [transmission_priority(f["priority"]) for f in torrent["files"]
                          if f["priority"] > 0])
        present = present_pieces(torrent)
        self.assertEqual(have_pieces(shown), present)
        spans = piece_spans(torrent)
        self.assertEqual(shown["haveValid"],
                         sum(end - begin for (begin, end, _), p in zip(spans, present) if p))
        self.assertLessEqual(shown["haveValid"] + shown["haveUnchecked"], info["completed"])
        changed = self.changed[torrent["v1"] if torrent["key"] != "hybrid" else
                               [i for i, t in self.expected["torrents"].items()
                                if t["key"] == "hybrid"][0]]
        if changed is not None:
            self.assertTrue(have_pieces(shown)[changed], "the changed piece was verified")


class QBittorrent452(MigratedProfile, unittest.TestCase):
    FIXTURE = "qbittorrent452"


class QBittorrent452Sqlite(MigratedProfile, unittest.TestCase):
    FIXTURE = "qbittorrent452-sqlite"


class QBittorrent510(MigratedProfile, unittest.TestCase):
    FIXTURE = "qbittorrent510"


class QBittorrent510Sqlite(MigratedProfile, unittest.TestCase):
    FIXTURE = "qbittorrent510-sqlite"


if __name__ == "__main__":
    sys.exit(transmission_daemon_test.main("transmission-daemon", "--daemon-version"))
