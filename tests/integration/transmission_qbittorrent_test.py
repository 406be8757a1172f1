#!/usr/bin/env python3
"""Migrates the Transmission fixtures with the built torrent-mover into fresh qBittorrent profiles
and asks a real qbittorrent-nox, through its Web API, what it made of them.

For each fixture (tests/data/transmission300, written by transmission-daemon 3.00, and
transmission41, by 4.1): the configuration directory is copied, its payload is copied to the
download directory the daemon used (under /tmp/tm-fixtures), one byte of a piece Transmission has
is changed in the copy, the fixture is migrated into a profile directory that does not exist yet,
and qbittorrent-nox is started on it (this machine's 4.5.2, or with --in-root the 5.1.0 of the
Debian 13 test root). A recheck would find the changed byte; a trusted resume shows that piece
as present. The API's view of every torrent is compared field by field with what Transmission
reported over RPC when the fixture was made (expected.json), and the payload must be as
qBittorrent itself would have left it: Transmission's partial files "<name>.part" under their own
names, the 0-byte files that Transmission 3.00 never makes there, nothing else changed. Runs in a
network namespace of its own.

Usage: transmission_qbittorrent_test.py --binary PATH/torrent-mover --data tests/data
           --version VERSION [--in-root scripts/in-root] [unittest args]
Run it under `flock /tmp/tm-integration.lock`: the payload paths under /tmp/tm-fixtures are shared.
"""

import base64
import hashlib
import json
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import qbittorrent_test  # noqa: E402
import transmission_daemon_test  # noqa: E402
from qbittorrent_test import (PAUSED_STATES, PIECE_DOWNLOADED, REJECTED_STATES,  # noqa: E402
                              QBittorrent, migrate, payload_snapshot)

STOPPED = 0
RATIO_GLOBAL, RATIO_NONE = -2, -1
EMPTY = (0, hashlib.sha1(b"").hexdigest())


def dry_run(source, target):
    """What a dry run of the migration prints."""
    run = subprocess.run([qbittorrent_test.ARGS.binary, "--source-dir", str(source), "--target",
                          "qbittorrent", "--target-dir", str(target), "--dry-run"],
                         capture_output=True, text=True, timeout=120)
    if run.returncode != 0:
        raise AssertionError("dry run failed (%d):\n%s%s" % (run.returncode, run.stdout, run.stderr))
    return run.stdout


def count(number, noun):
    return "%d %s%s" % (number, noun, "" if number == 1 else "s")


def have_pieces(reported):
    """Transmission's RPC "pieces": a base64 bit field, most significant bit first."""
    bits = base64.b64decode(reported["pieces"]) if reported["pieces"] else b""
    return [bool(bits[i // 8] >> (7 - i % 8) & 1) for i in range(reported["pieceCount"])]


def change_a_present_byte(data_dir, expected):
    """Flips the first byte of the first present piece whose byte lies in a file under its own
    name, for every torrent with payload; returns {hash: piece index}."""
    changed = {}
    for hash, torrent in expected.items():
        reported = torrent["reported"]
        offset, spans = 0, []
        for entry in reported["files"]:
            spans.append((offset, entry["length"], entry["name"], entry["bytesCompleted"]))
            offset += entry["length"]
        for piece, have in enumerate(have_pieces(reported)):
            start = piece * reported["pieceSize"]
            spot = [(start - o, name) for o, length, name, done in spans
                    if o <= start < o + length and done == length]
            file = Path(data_dir) / spot[0][1] if have and spot else None
            if file is None or not file.is_file():
                continue
            data = bytearray(file.read_bytes())
            data[spot[0][0]] ^= 0xFF
            file.write_bytes(bytes(data))
            changed[hash] = piece
            break
    return changed


def copy_transmission_fixture(cls, data, prefix):
    """The start of setUpClass for the Transmission fixture cls.FIXTURE under data (skipped when
    there is none): sets cls.expected_all (its expected.json), cls.expected (the torrents),
    cls.work (a new directory named prefix..., removed after the class), cls.data_dir (the
    download directory it was made with, now holding a copy of its payload with a byte changed
    in each torrent, see change_a_present_byte), cls.changed and cls.payload_before (see
    payload_snapshot). Returns the copy of its configuration directory under cls.work."""
    if not (data / cls.FIXTURE).is_dir():
        raise unittest.SkipTest("no fixture " + cls.FIXTURE)
    cls.expected_all = json.loads((data / cls.FIXTURE / "expected.json").read_text())
    cls.expected = cls.expected_all["torrents"]
    cls.work = Path(tempfile.mkdtemp(prefix=prefix))
    cls.addClassCleanup(shutil.rmtree, cls.work, ignore_errors=True)
    source = cls.work / "transmission"
    shutil.copytree(data / cls.FIXTURE / "config", source)
    cls.data_dir = Path(cls.expected_all["download_dir"])
    shutil.rmtree(cls.data_dir, ignore_errors=True)
    shutil.copytree(data / cls.FIXTURE / "payload", cls.data_dir)
    cls.changed = change_a_present_byte(cls.data_dir, cls.expected)
    cls.payload_before = payload_snapshot(cls.data_dir)
    return source


def qbittorrent_priority(wanted, priority):
    """qBittorrent's file priority for Transmission's: skip; normal for low and normal (it has
    nothing below normal); maximum for high, the top of Transmission's scale as of Deluge's."""
    return 0 if not wanted else 7 if priority > 0 else 1


def idle_limit(reported):
    """qBittorrent's inactive seeding time limit for Transmission's idle limit: -2 the global
    one, -1 none, else the torrent's own minutes."""
    mode = reported["seedIdleMode"]
    return reported["seedIdleLimit"] if mode == 1 else -1 if mode == 2 else -2


def speed_limit(reported, direction):
    """Transmission's own limit in bytes/s (RPC kB/s are 1000 bytes), 0 for none."""
    limited = reported[direction + "Limited"]
    return reported[direction + "Limit"] * 1000 if limited else 0


class TransmissionFixture:
    """Mixin for a unittest.TestCase: migrates FIXTURE (a directory under tests/data) into a
    fresh profile and loads it."""

    FIXTURE = None

    @classmethod
    def setUpClass(cls):
        source = copy_transmission_fixture(cls, Path(qbittorrent_test.ARGS.data),
                              "tm-transmission-qbittorrent-test-")
        profile = cls.work / "profile"
        data_dir = cls.data_dir
        cls.dry_run = dry_run(source, profile)
        cls.output = migrate(source, profile)
        cls.payload_migrated = payload_snapshot(data_dir)
        with QBittorrent(profile, cls.work) as qbt:
            cls.version = qbt.version
            cls.shown = qbt.shown(len(cls.expected))
        cls.payload_after = payload_snapshot(data_dir)

    def for_each(self, check, with_metadata=False):
        """Runs check(reported, shown, hash) for every torrent as a subtest: reported is what
        Transmission reported of it, shown what qBittorrent's API shows."""
        for hash, expected in sorted(self.expected.items()):
            reported = expected["reported"]
            if with_metadata and reported["metadataPercentComplete"] < 1:
                continue
            with self.subTest(torrent=reported["name"]):
                self.assertIn(hash, self.shown, "not loaded by qBittorrent")
                check(reported, self.shown[hash], hash)

    def test_version(self):
        wanted = re.escape(qbittorrent_test.ARGS.version)
        self.assertRegex(self.version, r"^v" + wanted + r"(\D|$)")

    def test_exactly_the_migrated_torrents(self):
        self.assertEqual(sorted(self.shown), sorted(self.expected), self.output)
        self.assertNotIn("Skipped", self.output)

    def test_loaded_without_a_check(self):
        self.assertTrue(self.changed, "no byte of a present piece could be changed")

        def check(reported, shown, hash):
            self.assertNotIn(shown["info"]["state"], REJECTED_STATES)
            self.assertEqual([s == PIECE_DOWNLOADED for s in shown["pieces"]],
                             have_pieces(reported), "pieceStates")
            if hash in self.changed:
                self.assertEqual(shown["pieces"][self.changed[hash]], PIECE_DOWNLOADED,
                                 "the piece with the changed byte")

        self.for_each(check, with_metadata=True)

    def renamed_and_created(self):
        """The payload steps of the migration: the partial files to rename (relative paths) and
        the 0-byte files to create."""
        renamed = sorted(p for p in self.payload_before if p.endswith(".part"))
        created = sorted(self.empty_files() - set(self.payload_before))
        return renamed, created

    def test_payload_as_qbittorrent_keeps_it(self):
        renamed, created = self.renamed_and_created()
        self.assertTrue(renamed, "the fixture has no partial file")
        expected = {p.removesuffix(".part"): e for p, e in self.payload_before.items()}
        expected.update({name: EMPTY for name in created})
        self.assertEqual(self.payload_migrated, expected)
        self.assertEqual(self.payload_after, self.payload_migrated, "changed by qBittorrent")
        self.assertEqual([p for p in self.payload_after if p.endswith(".part")], [])

    def test_summary_and_dry_run_name_the_payload_steps(self):
        renamed, created = self.renamed_and_created()
        steps = "; renamed " + count(len(renamed), "partial file")
        if created:
            steps += ", created " + count(len(created), "empty file")
        self.assertTrue(self.output.splitlines()[-1].endswith(steps), self.output)
        listed = [line for line in self.dry_run.splitlines() if line.startswith("Would ")]
        self.assertEqual(
            listed[:-1],
            ["Would rename %s to %s" % (self.data_dir / p, self.data_dir / p.removesuffix(".part"))
             for p in renamed] +
            ["Would create empty file %s" % (self.data_dir / name) for name in created])
        self.assertIn(steps.replace("renamed", "would rename").replace("created", "create"),
                      listed[-1])

    def empty_files(self):
        """Every 0-byte file of the fixture's torrents, by its path under the download dir."""
        return {f["name"] for t in self.expected.values() for f in t["reported"]["files"]
                if f["length"] == 0}

    def test_paused_or_running_and_progress(self):
        def check(reported, shown, hash):
            info = shown["info"]
            self.assertEqual(info["state"] in PAUSED_STATES, reported["status"] == STOPPED,
                             info["state"])
            if reported["metadataPercentComplete"] == 1:
                self.assertAlmostEqual(info["progress"], reported["percentDone"], places=3)

        self.for_each(check)

    def test_stays_where_its_data_is(self):
        def check(reported, shown, hash):
            info = shown["info"]
            self.assertEqual(info["save_path"].rstrip("/"), reported["downloadDir"].rstrip("/"))
            self.assertFalse(info["auto_tmm"], "automatic torrent management")

        self.for_each(check)

    def test_files_priorities_and_names(self):
        def check(reported, shown, hash):
            self.assertEqual([f["name"] for f in shown["files"]],
                             [f["name"] for f in reported["files"]], "renamed files")
            self.assertEqual([f["priority"] for f in shown["files"]],
                             [qbittorrent_priority(w, p) for w, p in
                              zip(reported["wanted"], reported["priorities"])], "priorities")

        self.for_each(check, with_metadata=True)

    def test_name_category_and_tags(self):
        def check(reported, shown, hash):
            info = shown["info"]
            self.assertEqual(info["name"], reported["name"], "name")
            labels = reported["labels"]
            self.assertEqual(info["category"], labels[0] if labels else "", "category")
            tags = [t for t in info["tags"].split(", ") if t]
            self.assertEqual(sorted(tags), sorted(labels[1:]), "tags")

        self.for_each(check)

    def test_trackers(self):
        def check(reported, shown, hash):
            urls = [t["url"] for t in shown["trackers"] if not t["url"].startswith("** [")]
            wanted = [t["announce"] for t in sorted(reported["trackers"],
                                                    key=lambda t: t["tier"])]
            self.assertEqual(urls, wanted, "trackers")

        self.for_each(check)

    def test_limits(self):
        def check(reported, shown, hash):
            info = shown["info"]
            self.assertEqual(info["dl_limit"], speed_limit(reported, "download"), "dl_limit")
            self.assertEqual(info["up_limit"], speed_limit(reported, "upload"), "up_limit")
            mode = reported["seedRatioMode"]
            if mode == 1:
                self.assertAlmostEqual(info["ratio_limit"], reported["seedRatioLimit"], places=3)
            else:
                self.assertEqual(info["ratio_limit"], RATIO_NONE if mode == 2 else RATIO_GLOBAL)
            self.assertEqual(shown["properties"]["nb_connections_limit"],
                             reported["maxConnectedPeers"], "peer limit")
            if "sequential_download" in reported:
                self.assertEqual(info["seq_dl"], reported["sequential_download"], "sequential")
            if not qbittorrent_test.ARGS.version.startswith("4."):  # 4.5 has no such limit
                self.assertEqual(info["inactive_seeding_time_limit"], idle_limit(reported),
                                 "inactive seeding time limit")
                if reported["seedIdleMode"] == 1:
                    self.assertEqual(info["max_inactive_seeding_time"], reported["seedIdleLimit"])

        self.for_each(check)

    def test_dates_and_totals(self):
        def check(reported, shown, hash):
            info = shown["info"]
            self.assertEqual(info["added_on"], reported["addedDate"], "added_on")
            if reported["doneDate"] > 0:
                self.assertEqual(info["completion_on"], reported["doneDate"], "completion_on")
            self.assertEqual(info["uploaded"], reported["uploadedEver"], "uploaded")
            self.assertEqual(info["downloaded"], reported["downloadedEver"], "downloaded")
            active = reported["secondsDownloading"] + reported["secondsSeeding"]
            # Transmission counts on until it stops, qBittorrent while it runs the torrent.
            for api, seconds in (("time_active", active),
                                 ("seeding_time", reported["secondsSeeding"])):
                self.assertGreaterEqual(info[api], seconds, api)
                self.assertLessEqual(info[api], seconds + 2 * qbittorrent_test.SETTLE_SECONDS,
                                     api)

        self.for_each(check)


class Transmission300(TransmissionFixture, unittest.TestCase):
    FIXTURE = "transmission300"


class Transmission41(TransmissionFixture, unittest.TestCase):
    FIXTURE = "transmission41"


if __name__ == "__main__":
    sys.exit(transmission_daemon_test.main("qbittorrent-nox", "--version",
                                           share_with=[qbittorrent_test]))
