#!/usr/bin/env python3
"""Migrates the Deluge 2 fixtures with the built torrent-mover into fresh qBittorrent profiles and
asks a real qbittorrent-nox, through its Web API, what it made of them.

For each fixture (tests/data/deluge2 and, when present, deluge2.2): the Deluge directory and its
payload are copied (the payload to the save path the fixture was made with, under
/tmp/tm-fixtures), one byte of a piece Deluge has is changed in the copy, the fixture is migrated
into a profile directory that does not exist yet, and `qbittorrent-nox --profile=DIR` is started
on it (this machine's, or with --in-root the one of the Debian 13 test root, through
scripts/in-root, which sees the same /tmp) with the WebUI on 127.0.0.1 and DHT, PeX and LSD off.
A recheck would find the changed byte; a trusted resume shows that piece as present. The API's
torrents/info, properties, files, pieceStates and trackers are then compared with what Deluge
reported when the fixture was made (expected.json), and the payload must be exactly as it was.
After qBittorrent is stopped (by its PID), a second migration into the used profile must replace
every file with a backup kept, and qBittorrent must load the same state from it again. The whole
test runs in a network namespace of its own.

Usage: qbittorrent_test.py --binary PATH/torrent-mover --data tests/data --version VERSION
           [--in-root scripts/in-root] [unittest args]
VERSION is the start of the version qBittorrent must report, e.g. 4.5 or 5.1. Without a test
root, --in-root makes the test exit with status 77 (skipped). Run it under
`flock /tmp/tm-integration.lock`: the payload paths under /tmp/tm-fixtures are shared.
"""

import hashlib
import json
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.error
import urllib.parse
import urllib.request
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import transmission_daemon_test  # noqa: E402
from transmission_daemon_test import Daemon, free_port  # noqa: E402

ARGS = None  # set by transmission_daemon_test.main()
START_SECONDS = 60
SETTLE_SECONDS = 60
PAUSED_STATES = {"pausedDL", "pausedUP", "stoppedDL", "stoppedUP"}
# States of a torrent that qBittorrent did not take as it was written.
REJECTED_STATES = {"checkingUP", "checkingDL", "checkingResumeData", "missingFiles", "error",
                   "unknown", "moving"}
PIECE_DOWNLOADED = 2


def qbittorrent_config(port):
    """qBittorrent.conf for a test run: WebUI on 127.0.0.1 without login, nothing but loopback,
    queue limits that keep every fixture torrent active."""
    return "\n".join([
        "[LegalNotice]",
        "Accepted=true",
        "",
        "[BitTorrent]",
        "Session\\Port=%d" % free_port(),
        "Session\\Interface=lo",
        "Session\\InterfaceName=lo",
        "Session\\DHTEnabled=false",
        "Session\\PeXEnabled=false",
        "Session\\LSDEnabled=false",
        "Session\\MaxActiveDownloads=50",
        "Session\\MaxActiveUploads=50",
        "Session\\MaxActiveTorrents=100",
        "",
        "[Preferences]",
        "WebUI\\Enabled=true",
        "WebUI\\Address=127.0.0.1",
        "WebUI\\Port=%d" % port,
        "WebUI\\LocalHostAuth=false",
        "WebUI\\HostHeaderValidation=false",
        "WebUI\\CSRFProtection=false",
        "",
    ])


def payload_snapshot(directory):
    """Every file below directory: relative path -> (size, SHA-1)."""
    files = {}
    for path in sorted(Path(directory).rglob("*")):
        if path.is_file():
            files[str(path.relative_to(directory))] = (
                path.stat().st_size, hashlib.sha1(path.read_bytes()).hexdigest())
    return files


class QBittorrent(Daemon):
    """qbittorrent-nox on a profile; stopped by its PID on exit (Daemon's stop and log)."""

    def __init__(self, profile, work):
        self.profile = profile
        self.port = free_port()
        config = profile / "qBittorrent" / "config"
        config.mkdir(parents=True, exist_ok=True)
        (config / "qBittorrent.conf").write_text(qbittorrent_config(self.port))
        self.home = work / "home"
        self.home.mkdir(exist_ok=True)
        self.log_path = work / ("qbittorrent-%d.log" % self.port)

    def __enter__(self):
        self.log = open(self.log_path, "wb")
        # scripts/in-root execs the program in place: the PID started is qBittorrent's own.
        prefix = [ARGS.in_root, "--keep-net"] if ARGS.in_root else []
        self.process = subprocess.Popen(
            prefix + ["env", "HOME=%s" % self.home, "qbittorrent-nox",
                      "--profile=%s" % self.profile],
            stdout=self.log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        try:
            self.version = self.wait_for_api()
        except BaseException:
            self.stop()
            raise
        return self

    def api(self, method, **query):
        url = "http://127.0.0.1:%d/api/v2/%s" % (self.port, method)
        if query:
            url += "?" + urllib.parse.urlencode(query)
        with urllib.request.urlopen(url, timeout=10) as response:
            body = response.read().decode()
        return json.loads(body) if body[:1] in "[{" else body

    def wait_for_api(self):
        deadline = time.monotonic() + START_SECONDS
        while True:
            if self.process.poll() is not None:
                raise RuntimeError("qbittorrent-nox exited with status %d:\n%s"
                                   % (self.process.returncode, self.log_text()))
            try:
                return self.api("app/version")
            except (urllib.error.URLError, ConnectionError, OSError):
                if time.monotonic() > deadline:
                    raise RuntimeError("qBittorrent WebUI not up within %d s:\n%s"
                                       % (START_SECONDS, self.log_text()))
                time.sleep(0.2)

    def settled(self, count):
        """torrents/info once count torrents are loaded and none is checking its resume data."""
        deadline = time.monotonic() + SETTLE_SECONDS
        while True:
            torrents = self.api("torrents/info")
            loading = [t for t in torrents if t["state"] == "checkingResumeData"]
            if len(torrents) >= count and not loading:
                return torrents
            if time.monotonic() > deadline:
                raise RuntimeError("after %d s qBittorrent shows %d of %d torrents:\n%s"
                                   % (SETTLE_SECONDS, len(torrents), count, self.log_text()))
            time.sleep(0.2)

    def shown(self, count):
        """Everything the API tells of each torrent, by info-hash."""
        result = {}
        for info in self.settled(count):
            hash = info["hash"]
            result[hash] = {
                "info": info,
                "properties": self.api("torrents/properties", hash=hash),
                "files": self.api("torrents/files", hash=hash),
                "pieces": self.api("torrents/pieceStates", hash=hash),
                "trackers": self.api("torrents/trackers", hash=hash),
            }
        return result


def migrate(source, target):
    """Runs torrent-mover from a Deluge directory into a qBittorrent profile; returns its output."""
    run = subprocess.run([ARGS.binary, "--source-dir", str(source), "--target", "qbittorrent",
                          "--target-dir", str(target)], capture_output=True, text=True,
                         timeout=120)
    if run.returncode != 0:
        raise AssertionError("torrent-mover failed (%d):\n%s%s"
                             % (run.returncode, run.stdout, run.stderr))
    return run.stdout


def file_offsets(reported):
    """(offset, size, current path) of every file, in metainfo order."""
    files, offset = [], 0
    for entry in reported["files"]:
        files.append((offset, entry["size"], entry["path"]))
        offset += entry["size"]
    return files


def change_a_present_byte(data_dir, expected):
    """Flips the first byte of the first piece Deluge has whose byte is on disk, for every torrent
    with payload; returns {hash: piece index}."""
    changed = {}
    for hash, torrent in expected.items():
        reported = torrent["reported"]
        if not reported["files"]:
            continue
        piece_length = reported["piece_length"]
        for piece, have in enumerate(torrent["have_pieces"]):
            if not have:
                continue
            start = piece * piece_length
            spot = [(start - offset, path) for offset, size, path in file_offsets(reported)
                    if offset <= start < offset + size]
            if not spot:
                continue
            position, path = spot[0]
            file = Path(reported["save_path"]) / path
            if not file.is_file() or file.stat().st_size <= position:
                continue
            data = bytearray(file.read_bytes())
            data[position] ^= 0xFF
            file.write_bytes(bytes(data))
            changed[hash] = piece
            break
    return changed


def qbittorrent_priority(deluge):
    """qBittorrent's file priority for Deluge's: skip, normal, high, maximum."""
    return 0 if deluge == 0 else 1 if deluge <= 4 else 6 if deluge <= 6 else 7


def speed_limit(kib):
    """Deluge's KiB/s as qBittorrent shows it: bytes/s, 0 for no limit."""
    return round(kib * 1024) if kib > 0 else 0


class DelugeFixture:
    """Mixin for a unittest.TestCase: migrates FIXTURE (a directory under tests/data) into a
    fresh profile, loads it, migrates it again into the used profile and loads that."""

    FIXTURE = None

    @classmethod
    def setUpClass(cls):
        data = Path(ARGS.data)
        if not (data / cls.FIXTURE).is_dir():
            raise unittest.SkipTest("no fixture " + cls.FIXTURE)
        cls.expected_all = json.loads((data / cls.FIXTURE / "expected.json").read_text())
        # A torrent whose info keys are out of order: Deluge named it by the hash of the sorted
        # dictionary, the torrent goes on under the hash of its bytes.
        cls.expected = {torrent.get("info_hash_of_raw_bytes", deluge_id): torrent
                        for deluge_id, torrent in cls.expected_all["torrents"].items()}
        cls.work = Path(tempfile.mkdtemp(prefix="tm-qbittorrent-test-"))
        cls.addClassCleanup(shutil.rmtree, cls.work, ignore_errors=True)
        source = cls.work / "deluge"
        profile = cls.work / "profile"
        shutil.copytree(data / cls.FIXTURE, source)
        data_dir = Path(cls.expected_all["save_path"])
        shutil.rmtree(data_dir, ignore_errors=True)
        shutil.copytree(data / (cls.FIXTURE + "-payload"), data_dir)
        cls.changed = change_a_present_byte(data_dir, cls.expected)
        cls.payload_before = payload_snapshot(data_dir)
        cls.output = migrate(source, profile)
        cls.written = payload_snapshot(profile / "qBittorrent" / "data" / "BT_backup")
        # What was written loads: torrents the migration left out fail a test of their own.
        cls.count = sum(1 for name in cls.written if name.endswith(".fastresume"))
        with QBittorrent(profile, cls.work) as qbt:
            cls.version = qbt.version
            cls.shown = qbt.shown(cls.count)
        cls.payload_after = payload_snapshot(data_dir)
        cls.second_output = migrate(source, profile)
        cls.backup_dir = profile / "qBittorrent" / "data" / "BT_backup"
        with QBittorrent(profile, cls.work) as qbt:
            cls.shown_again = qbt.shown(cls.count)

    def for_each(self, check, shown=None):
        """Runs check(reported, shown, hash) for every torrent of the fixture, as a subtest:
        reported is what Deluge reported of it, shown what qBittorrent's API shows."""
        shown = self.shown if shown is None else shown
        for hash, expected in sorted(self.expected.items()):
            with self.subTest(torrent=expected["reported"]["name"]):
                self.assertTrue(hash in shown, "not loaded by qBittorrent")
                check(expected["reported"], shown[hash], hash)

    def test_version(self):
        self.assertRegex(self.version, r"^v" + re.escape(ARGS.version) + r"(\D|$)")

    def test_exactly_the_migrated_torrents(self):
        self.assertEqual(sorted(self.shown), sorted(self.expected), self.output)
        self.assertNotIn("Skipped", self.output)

    def test_loaded_without_a_check(self):
        self.assertTrue(self.changed, "no byte of a present piece could be changed")

        def check(reported, shown, hash):
            states = [PIECE_DOWNLOADED if have else 0 for have in self.expected[hash]["have_pieces"]]
            self.assertEqual([PIECE_DOWNLOADED if s == PIECE_DOWNLOADED else 0
                              for s in shown["pieces"]], states, "pieceStates")
            self.assertNotIn(shown["info"]["state"], REJECTED_STATES)
            if hash in self.changed:
                self.assertEqual(shown["pieces"][self.changed[hash]], PIECE_DOWNLOADED,
                                 "the piece with the changed byte")

        self.for_each(check)

    def test_payload_untouched(self):
        self.assertEqual(self.payload_after, self.payload_before)

    def test_paused_or_running_and_progress(self):
        def check(reported, shown, hash):
            info = shown["info"]
            self.assertEqual(info["state"] in PAUSED_STATES, reported["paused"], info["state"])
            self.assertAlmostEqual(info["progress"], reported["progress"] / 100, places=3)

        self.for_each(check)

    def test_stays_where_its_data_is(self):
        def check(reported, shown, hash):
            info = shown["info"]
            moves = reported.get("move_completed") and not reported["is_finished"]
            save = reported["move_completed_path"] if moves else reported["save_path"]
            self.assertEqual(info["save_path"].rstrip("/"), save.rstrip("/"), "save_path")
            if moves:
                self.assertEqual(info["download_path"].rstrip("/"),
                                 reported["save_path"].rstrip("/"), "download_path")
            self.assertFalse(info["auto_tmm"], "automatic torrent management")

        self.for_each(check)

    def test_files_priorities_and_names(self):
        def check(reported, shown, hash):
            self.assertEqual([f["name"] for f in shown["files"]],
                             [f["path"] for f in reported["files"]], "renamed files")
            self.assertEqual([f["priority"] for f in shown["files"]],
                             [qbittorrent_priority(p) for p in reported["file_priorities"]],
                             "file priorities")

        self.for_each(check)

    def test_display_name_and_category(self):
        def check(reported, shown, hash):
            info = shown["info"]
            self.assertEqual(info["name"], reported["name"], "name")
            self.assertEqual(info["category"], reported.get("label", ""), "category")

        self.for_each(check)

    def test_trackers(self):
        def check(reported, shown, hash):
            if "trackers" not in reported:
                return
            urls = [t["url"] for t in shown["trackers"] if not t["url"].startswith("** [")]
            wanted = [t["url"] for t in sorted(reported["trackers"], key=lambda t: t["tier"])]
            # libtorrent reorders the trackers of a running torrent as their announces fail.
            if reported["paused"]:
                self.assertEqual(urls, wanted, "trackers")
            else:
                self.assertEqual(sorted(urls), sorted(wanted), "trackers")

        self.for_each(check)

    def test_limits(self):
        def check(reported, shown, hash):
            info = shown["info"]
            self.assertEqual(info["dl_limit"], speed_limit(reported["max_download_speed"]))
            self.assertEqual(info["up_limit"], speed_limit(reported["max_upload_speed"]))
            if reported["stop_at_ratio"]:
                self.assertAlmostEqual(info["ratio_limit"], reported["stop_ratio"], places=3)
            else:
                self.assertIn(info["ratio_limit"], (-2, -1), "no ratio limit of its own")
            if reported.get("max_connections", -1) > 0:
                self.assertEqual(shown["properties"]["nb_connections_limit"],
                                 reported["max_connections"])

        self.for_each(check)

    def test_dates_and_totals(self):
        def check(reported, shown, hash):
            info = shown["info"]
            self.assertEqual(info["added_on"], reported["time_added"], "added_on")
            self.assertEqual(max(info["completion_on"], 0), reported["completed_time"],
                             "completion_on")
            self.assertEqual(info["uploaded"], reported["total_uploaded"], "uploaded")
            if "all_time_download" in reported:
                self.assertEqual(info["downloaded"], reported["all_time_download"], "downloaded")
            # qBittorrent's seeding time is libtorrent's time finished.
            for api, deluge in (("time_active", "active_time"), ("seeding_time", "finished_time")):
                if deluge in reported:
                    # qBittorrent counts on while it runs the torrent.
                    self.assertGreaterEqual(info[api], reported[deluge], api)
                    self.assertLessEqual(info[api], reported[deluge] + SETTLE_SECONDS, api)

        self.for_each(check)

    def test_second_run_replaces_with_backups(self):
        self.assertNotIn("Skipped", self.second_output)
        names = [p.name for p in self.backup_dir.iterdir()]
        for name in self.written:
            if name == "queue":
                continue  # written only when it changes
            self.assertEqual(sum(1 for n in names if n.startswith(name + ".bak.")), 1,
                             "one backup of " + name)

        def check(reported, shown, hash):
            self.assertEqual(shown["info"]["state"] in PAUSED_STATES,
                             reported["paused"], shown["info"]["state"])
            self.assertEqual([s == PIECE_DOWNLOADED for s in shown["pieces"]],
                             self.expected[hash]["have_pieces"], "pieces after the second run")

        self.for_each(check, self.shown_again)


class Deluge2(DelugeFixture, unittest.TestCase):
    FIXTURE = "deluge2"


class Deluge22(DelugeFixture, unittest.TestCase):
    FIXTURE = "deluge2.2"


if __name__ == "__main__":
    sys.exit(transmission_daemon_test.main("qbittorrent-nox", "--version"))
