#!/usr/bin/env python3
"""Migrates the Deluge fixtures with the built torrent-mover and asks a real Transmission daemon
what it made of them.

For each fixture: the Deluge directory is copied, migrated into a fresh Transmission directory,
and `transmission-daemon -f -g DIR` is started on it (this machine's, or with --in-root the one
of the Debian 13 test root, through scripts/in-root, which sees the same /tmp) with RPC and peer
port on 127.0.0.1, DHT, PEX, LPD, uTP and port forwarding off. `torrent-get` over RPC then gives,
per torrent, what the assertions compare with the values the fixture was made with (for the
Deluge 2 fixtures: what Deluge itself reported, kept in their expected.json). The *Again tests
run Transmission on the migrated directory first, change every torrent through RPC and migrate
once more into the same directory: Transmission must then show the migrated state again, and
every file replaced must be backed up. The daemon is always stopped, by its PID. The whole test
runs in a network namespace of its own (`unshare --net`, loopback only) where the machine allows
it, so that no tracker is ever contacted.

Usage: transmission_daemon_test.py --binary PATH/torrent-mover --data tests/data
           --daemon-version VERSION [--in-root scripts/in-root] [unittest args]
VERSION is the start of the version the daemon must report, e.g. 4.1; it is printed too.
Without a test root, --in-root makes the test exit with status 77 (skipped).
"""

import argparse
import importlib.machinery
import importlib.util
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.error
import urllib.request
from pathlib import Path

ARGS = None  # set by main()
SKIPPED = 77
DAEMON_START_SECONDS = 30
SETTLE_SECONDS = 30
STOP_SECONDS = 15
DELUGE13_DATA = Path("/tmp/tm-fixtures/deluge13-data")
FIXTURE_SCRIPT = Path(__file__).resolve().parents[2] / "scripts" / "make-deluge13-fixtures"

# What a torrent is doing: paused (stopped, no error), active (checking, queued, downloading or
# seeding) or stopped by Transmission because none of its data is where it should be.
PAUSED, ACTIVE, NO_DATA = "paused", "active", "stopped: no data found"
# Transmission's ratio modes: 0 follow the session, 1 the torrent's own limit, 2 unlimited.
RATIO_GLOBAL, RATIO_SINGLE, RATIO_UNLIMITED = 0, 1, 2

FIELDS = [
    "name", "hashString", "downloadDir", "addedDate", "doneDate", "uploadedEver",
    "downloadedEver", "corruptEver", "status", "error", "errorString", "files", "wanted",
    "priorities", "seedRatioMode", "seedRatioLimit", "downloadLimit", "downloadLimited",
    "uploadLimit", "uploadLimited", "honorsSessionLimits", "haveValid", "percentDone",
    "totalSize", "labels", "trackers", "maxConnectedPeers", "secondsSeeding",
    "secondsDownloading", "activityDate",
]
FIELDS_4 = ["sequential_download"]  # RPC fields of Transmission 4 only
DEFAULT_PEER_LIMIT = 50  # Transmission's peer-limit-per-torrent


def expected_torrent(name, hash, download_dir, added, done=0, uploaded=0, downloaded=0,
                     activity=ACTIVE, files=None, wanted=None, priorities=None,
                     ratio=(RATIO_GLOBAL, 2.0), download=(False, None), upload=(False, None),
                     honors_session_limits=True, have_valid=None, **carried):
    """What Transmission must show for one torrent. download and upload are (limited, kB/s),
    the kB/s compared only when given;
    files are the file names as Transmission shows them (a renamed file under its new name).
    carried holds what only some sources carry, each compared when given: labels, trackers
    ([(url, tier)], tiers numbered from 0), peers, seeding and downloading (seconds),
    activity_date, sequential."""
    expected = {
        "name": name, "hashString": hash, "downloadDir": download_dir, "addedDate": added,
        "doneDate": done, "uploadedEver": uploaded, "downloadedEver": downloaded,
        "corruptEver": 0, "activity": activity, "files": files, "wanted": wanted,
        "priorities": priorities, "seedRatioMode": ratio[0], "seedRatioLimit": ratio[1],
        "downloadLimited": download[0], "downloadLimit": download[1],
        "uploadLimited": upload[0], "uploadLimit": upload[1],
        "honorsSessionLimits": honors_session_limits, "haveValid": have_valid,
    }
    for key in ("labels", "trackers", "peers", "seeding", "downloading", "activity_date",
                "sequential"):
        expected[key] = carried.pop(key, None)
    if carried:
        raise TypeError("unknown expectations: %s" % sorted(carried))
    return expected


def bdecode(data, at=0):
    """(value, end) of the bencoded value at data[at:]; strings stay bytes."""
    kind = data[at:at + 1]
    if kind == b"i":
        end = data.index(b"e", at)
        return int(data[at + 1:end]), end + 1
    if kind in (b"l", b"d"):
        items, at = [], at + 1
        while data[at:at + 1] != b"e":
            item, at = bdecode(data, at)
            items.append(item)
        return (items if kind == b"l" else dict(zip(items[::2], items[1::2]))), at + 1
    colon = data.index(b":", at)
    end = colon + 1 + int(data[at:colon])
    return data[colon + 1:end], end


# Deluge 2 file priorities as Transmission shows them: 0 skip (wanted 0, normal), 1-3 low,
# 4 normal, 5-7 high.
def transmission_priority(deluge_priority):
    return -1 if 1 <= deluge_priority <= 3 else 1 if deluge_priority >= 5 else 0


def speed_limit(kib_per_second):
    """(limited, RPC kB/s) for a Deluge limit in KiB/s: 0 and -1 are no limit of its own."""
    if kib_per_second <= 0:
        return (False, None)
    return (True, int(round(kib_per_second * 1024)) // 1000)


def have_bytes(reported, have_pieces):
    piece, total = reported["piece_length"], reported["total_size"]
    return sum(min(piece, total - index * piece) for index, have in enumerate(have_pieces) if have)


def tracker_tiers(reported_trackers):
    """[(url, tier)] in Deluge's order, the tiers renumbered 0, 1, ... as Transmission does."""
    tiers = sorted({tracker["tier"] for tracker in reported_trackers})
    return [(tracker["url"], tiers.index(tracker["tier"])) for tracker in reported_trackers]


def deluge2_expectations(fixture):
    """What Transmission must show of a Deluge 2 fixture made by scripts/make-deluge2-fixtures:
    its expected.json holds what Deluge itself reported of every torrent ("reported"), and
    state/torrents.fastresume the last transfer times."""
    manifest = json.loads((fixture / "expected.json").read_text())
    resume_data = bdecode((fixture / "state" / "torrents.fastresume").read_bytes())[0]
    expected = {}
    for deluge_id, torrent in manifest["torrents"].items():
        reported = torrent["reported"]
        # A torrent whose info keys are out of order: Deluge named it by the hash of the sorted
        # dictionary, the torrent goes on under the hash of its bytes.
        hash = torrent.get("info_hash_of_raw_bytes", deluge_id)
        have = torrent["have_pieces"]
        if not torrent["payload_present"] and any(have):
            activity = NO_DATA
        else:
            activity = PAUSED if reported["paused"] else ACTIVE
        carried = {}
        if deluge_id.encode() in resume_data:
            resume = bdecode(resume_data[deluge_id.encode()])[0]
            carried["activity_date"] = max(resume.get(b"last_download", 0),
                                           resume.get(b"last_upload", 0))
        if "label" in reported:
            carried["labels"] = [reported["label"]] if reported["label"] else []
        if "trackers" in reported:
            carried["trackers"] = tracker_tiers(reported["trackers"])
        if "max_connections" in reported:
            peers = reported["max_connections"]
            carried["peers"] = peers if peers > 0 else DEFAULT_PEER_LIMIT
        if "seeding_time" in reported:
            carried["seeding"] = reported["seeding_time"]
            carried["downloading"] = reported["active_time"] - reported["finished_time"]
        if "sequential_download" in reported:
            carried["sequential"] = reported["sequential_download"]
        expected[hash] = expected_torrent(
            reported["name"], hash, reported["save_path"], reported["time_added"],
            done=reported["completed_time"], uploaded=reported["total_uploaded"],
            downloaded=reported["all_time_download"], activity=activity,
            files=[file["path"] for file in reported["files"]],
            wanted=[int(priority != 0) for priority in reported["file_priorities"]],
            priorities=[transmission_priority(p) for p in reported["file_priorities"]],
            ratio=(RATIO_SINGLE if reported["stop_at_ratio"] else RATIO_GLOBAL,
                   reported["stop_ratio"]),
            download=speed_limit(reported["max_download_speed"]),
            upload=speed_limit(reported["max_upload_speed"]),
            have_valid=have_bytes(reported, have) if have else 0, **carried)
        expected[hash]["file_hash"] = hash
        if "info_hash_of_sorted_keys" in torrent:
            expected[hash]["sorted_hash"] = torrent["info_hash_of_sorted_keys"]
    return manifest, expected


def as_version_shows(expected, version):
    """Transmission 3.00 hashes its own sorted re-encoding of a non-canonical info dictionary:
    it shows such a torrent under that hash, finds no resume file of that name and loads it with
    its defaults, so only its presence can be checked there ("identity_only")."""
    if not version.startswith("3"):
        return expected
    shown = {}
    for hash, torrent in expected.items():
        if "sorted_hash" in torrent:
            torrent = dict(torrent, hashString=torrent["sorted_hash"], identity_only=True)
        shown[torrent["hashString"]] = torrent
    return shown


# The Deluge 1.3 fixture "basic" (scripts/make-deluge13-fixtures). The payload of alpha and bundle
# is on no disk, so Transmission stops them with "No data found", paused or not. Of its four
# torrents, "missing" has no .torrent file: torrent-mover reports it and leaves it out. "gamma" has
# no fast-resume data: nothing is known of its blocks, times or totals, so although its whole
# payload is placed at its save path, Transmission must not take it as complete; it has nothing
# and downloads until a verify finds the data. Deluge 1.3 priorities 1 / 2 / 5 / 0 become
# normal / normal / high / skip; its speed limits are KiB/s, shown by Transmission in kB/s.
DELUGE13_FAILED = ["fe8e69aaad629423038bdf383aecc12cd6d2bce2"]
GAMMA = "5b6f98bd3d5ae71365d096509fbb00c4a54b5ab9"
DELUGE13 = {
    "db7c494bf346787ee72611de76db81afebf8d09f": expected_torrent(
        "alpha.bin", "db7c494bf346787ee72611de76db81afebf8d09f", "/srv/downloads/\u03a9mega",
        1299990000, uploaded=250000, downloaded=75000, activity=NO_DATA, files=["alpha.bin"],
        wanted=[1], priorities=[0], ratio=(RATIO_SINGLE, 1.5), download=(True, 51),
        upload=(False, None), have_valid=2 * 32768 + 1696),
    "69acf119bd007bdef3a8a4f80c609a4c1f5c5120": expected_torrent(
        "bundle", "69acf119bd007bdef3a8a4f80c609a4c1f5c5120", "/srv/downloads", 1300000000,
        uploaded=1024, downloaded=65536, activity=NO_DATA,
        files=["bundle/docs/a.txt", "bundle/b-renamed.dat", "bundle/e.log", "bundle/skipped.bin"],
        wanted=[1, 1, 1, 0], priorities=[0, 0, 1, 0], have_valid=65536),
    GAMMA: expected_torrent(
        "gamma.bin", GAMMA, str(DELUGE13_DATA), 0, files=["gamma.bin"], wanted=[1],
        priorities=[0], ratio=(RATIO_SINGLE, 0.0), download=(True, 102), upload=(True, 20),
        have_valid=0),
}


def fixture_payload(seed, length):
    """The payload bytes that make-deluge13-fixtures made a torrent's pieces of."""
    loader = importlib.machinery.SourceFileLoader("fixtures", str(FIXTURE_SCRIPT))
    module = importlib.util.module_from_spec(importlib.util.spec_from_loader("fixtures", loader))
    loader.exec_module(module)
    return module.payload(seed, length)


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def write_settings(config_dir, rpc_port):
    settings = {
        "rpc-enabled": True,
        "rpc-bind-address": "127.0.0.1",
        "rpc-port": rpc_port,
        "rpc-authentication-required": False,
        "rpc-whitelist-enabled": True,
        "rpc-whitelist": "127.0.0.1",
        "rpc-host-whitelist-enabled": False,
        "bind-address-ipv4": "127.0.0.1",
        "bind-address-ipv6": "::1",
        "peer-port": free_port(),
        "peer-port-random-on-start": False,
        "port-forwarding-enabled": False,
        "dht-enabled": False,
        "pex-enabled": False,
        "lpd-enabled": False,
        "utp-enabled": False,
        "blocklist-enabled": False,
        "download-dir": str(config_dir / "downloads"),
        "incomplete-dir-enabled": False,
        "watch-dir-enabled": False,
        "ratio-limit-enabled": False,
        "speed-limit-down-enabled": False,
        "speed-limit-up-enabled": False,
        "message-level": 2,
    }
    (config_dir / "settings.json").write_text(json.dumps(settings, indent=2))


class Rpc:
    """Transmission's JSON-RPC with its X-Transmission-Session-Id handshake."""

    def __init__(self, port):
        self.url = "http://127.0.0.1:%d/transmission/rpc" % port
        self.session_id = ""

    def call(self, method, **arguments):
        body = json.dumps({"method": method, "arguments": arguments}).encode()
        for _ in range(2):
            request = urllib.request.Request(
                self.url, data=body, headers={"X-Transmission-Session-Id": self.session_id})
            try:
                with urllib.request.urlopen(request, timeout=10) as response:
                    answer = json.load(response)
            except urllib.error.HTTPError as error:
                if error.code != 409:
                    raise
                self.session_id = error.headers["X-Transmission-Session-Id"]
                continue
            if answer.get("result") != "success":
                raise RuntimeError("RPC %s failed: %s" % (method, answer.get("result")))
            return answer["arguments"]
        raise RuntimeError("RPC %s: no session id accepted" % method)


class Daemon:
    """transmission-daemon in the foreground on config_dir; stopped by its PID on exit."""

    def __init__(self, config_dir):
        self.config_dir = config_dir
        self.port = free_port()
        write_settings(config_dir, self.port)
        self.log_path = config_dir / "daemon.log"

    def __enter__(self):
        self.log = open(self.log_path, "wb")
        self.started = time.monotonic()
        # scripts/in-root execs the daemon in place: the PID started is the daemon's own.
        prefix = [ARGS.in_root, "--keep-net"] if ARGS.in_root else []
        self.process = subprocess.Popen(
            prefix + ["transmission-daemon", "-f", "-g", str(self.config_dir)],
            stdout=self.log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        try:
            self.rpc = self.wait_for_rpc()
        except BaseException:
            self.stop()
            raise
        return self

    def __exit__(self, *exc):
        self.stop()
        return False

    def wait_for_rpc(self):
        rpc = Rpc(self.port)
        deadline = time.monotonic() + DAEMON_START_SECONDS
        while True:
            if self.process.poll() is not None:
                raise RuntimeError("transmission-daemon exited with status %d:\n%s"
                                   % (self.process.returncode, self.log_text()))
            try:
                self.version = rpc.call("session-get")["version"]
                return rpc
            except (urllib.error.URLError, ConnectionError, socket.timeout):
                if time.monotonic() > deadline:
                    raise RuntimeError("transmission-daemon RPC not up within %d s:\n%s"
                                       % (DAEMON_START_SECONDS, self.log_text()))
                time.sleep(0.2)

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(timeout=STOP_SECONDS)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.log.close()

    def log_text(self):
        if not self.log.closed:
            self.log.flush()
        return self.log_path.read_text(errors="replace")

    def torrents(self, count):
        """torrent-get once count torrents are loaded and none is waiting for or in a check;
        after SETTLE_SECONDS with none in a check, the fewer torrents loaded (the tests name the
        missing ones)."""
        deadline = time.monotonic() + SETTLE_SECONDS
        fields = FIELDS + (FIELDS_4 if self.version.startswith("4") else [])
        while True:
            torrents = self.rpc.call("torrent-get", fields=fields)["torrents"]
            checking = [t for t in torrents if t["status"] in (1, 2)]
            late = time.monotonic() > deadline
            if (len(torrents) >= count or late) and not checking:
                self.uptime = time.monotonic() - self.started
                return torrents
            if late:
                raise RuntimeError("after %d s Transmission shows %d of %d torrents, %d in a check"
                                   % (SETTLE_SECONDS, len(torrents), count, len(checking)))
            time.sleep(0.2)


def migrate(source, target):
    """Runs torrent-mover from a Deluge to a Transmission directory; returns its output. Status 2:
    the run went through and skipped some torrents."""
    run = subprocess.run([ARGS.binary, "--source-dir", str(source), "--target-dir", str(target)],
                         capture_output=True, text=True, timeout=120)
    if run.returncode not in (0, 2):
        raise AssertionError("torrent-mover failed (%d):\n%s%s"
                             % (run.returncode, run.stdout, run.stderr))
    return run.stdout


def activity(shown):
    if shown["status"] != 0:
        return ACTIVE
    if shown["error"] == 3 and "No data found" in shown["errorString"]:
        return NO_DATA
    return PAUSED if shown["error"] == 0 else "stopped: error %d %s" % (shown["error"],
                                                                     shown["errorString"])


def snapshot(config_dir):
    """{"torrents/<file>" or "resume/<file>": bytes} of a Transmission directory."""
    return {"%s/%s" % (folder, file.name): file.read_bytes()
            for folder in ("torrents", "resume") for file in (config_dir / folder).iterdir()}


class MigratedFixture:
    """Mixin for a unittest.TestCase: migrates FIXTURE (a directory under tests/data) and keeps
    what Transmission shows. With AGAIN, Transmission first runs on the migrated directory, its
    state of every torrent is changed through RPC and one torrent is left under the legacy names
    "<name>.<hash16>"; a second migration into that directory then must replace all of it."""

    FIXTURE = None
    EXPECTED = {}
    FAILED = []  # info-hashes of the torrents that torrent-mover reports and leaves out
    AGAIN = False

    @classmethod
    def load_expectations(cls):
        pass

    @classmethod
    def place_payload(cls):
        pass

    @classmethod
    def after_load(cls, daemon):
        """Runs with the daemon still up, once every torrent is loaded and shown."""

    @classmethod
    def setUpClass(cls):
        cls.work = Path(tempfile.mkdtemp(prefix="tm-daemon-test-"))
        cls.addClassCleanup(shutil.rmtree, cls.work, ignore_errors=True)
        cls.load_expectations()
        source = cls.work / "deluge"
        target = cls.work / "transmission"
        shutil.copytree(Path(ARGS.data) / cls.FIXTURE, source)
        (target / "torrents").mkdir(parents=True)
        (target / "resume").mkdir()
        cls.place_payload()
        cls.output = migrate(source, target)
        if cls.AGAIN:
            cls.use_and_change(target)
            cls.before_again = snapshot(target)
            cls.output = migrate(source, target)
            cls.after_again = snapshot(target)
        with Daemon(target) as daemon:
            cls.version = daemon.version
            cls.EXPECTED = as_version_shows(cls.EXPECTED, cls.version)
            shown = daemon.torrents(len(cls.EXPECTED))
            cls.uptime = daemon.uptime
            cls.after_load(daemon)
        cls.shown = {torrent["hashString"]: torrent for torrent in shown}

    @classmethod
    def use_and_change(cls, target):
        """Transmission loads the migrated torrents, every setting the migration carries is
        changed and every torrent started or stopped; Transmission writes that at exit. Then one
        torrent's files get the legacy names that an earlier migration wrote."""
        with Daemon(target) as daemon:
            torrents = daemon.torrents(len(cls.EXPECTED))
            ids = [torrent["hashString"] for torrent in torrents]
            daemon.rpc.call("torrent-set", ids=ids, labels=["set in transmission"],
                            downloadLimited=True, downloadLimit=7, uploadLimited=True,
                            uploadLimit=9, seedRatioMode=RATIO_UNLIMITED, **{"peer-limit": 3})
            daemon.rpc.call("torrent-stop", ids=[t["hashString"] for t in torrents
                                                  if t["status"] != 0])
            daemon.rpc.call("torrent-start", ids=[t["hashString"] for t in torrents
                                                   if t["status"] == 0])
        legacy = next(hash for hash, expected in sorted(cls.EXPECTED.items())
                      if expected["files"] and "sorted_hash" not in expected)
        for folder, extension in (("torrents", ".torrent"), ("resume", ".resume")):
            (target / folder / (legacy + extension)).rename(
                target / folder / ("legacy copy.%s%s" % (legacy[:16], extension)))

    def test_daemon_version(self):
        print("Transmission %s: " % self.version, end="", file=sys.stderr, flush=True)
        self.assertRegex(self.version, "^" + re.escape(ARGS.daemon_version) + r"(\D|$)")

    def test_exactly_the_migrated_torrents(self):
        self.assertEqual(sorted(self.shown), sorted(self.EXPECTED),
                         "torrents that Transmission loaded; torrent-mover said:\n" + self.output)

    def test_failed_torrents_reported(self):
        lines = [line for line in self.output.splitlines() if line.startswith("Skipped ")]
        self.assertEqual(len(lines), len(self.FAILED), "\n".join(lines))
        for hash in self.FAILED:
            self.assertTrue(any(hash in line for line in lines), "no line names " + hash)

    def test_every_torrent(self):
        for hash, expected in self.EXPECTED.items():
            with self.subTest(torrent=expected["name"]):
                self.assertTrue(hash in self.shown,
                                "%s: not loaded by Transmission" % expected["name"])
                if not expected.get("identity_only"):
                    self.check_torrent(expected, self.shown[hash])

    def check_torrent(self, expected, shown):
        name = expected["name"]

        def field(key, actual, wanted):
            self.assertEqual(actual, wanted, "%s: %s" % (name, key))

        for key in ("name", "hashString", "downloadDir", "addedDate", "doneDate",
                    "uploadedEver", "downloadedEver", "corruptEver", "seedRatioMode",
                    "downloadLimited", "uploadLimited", "honorsSessionLimits", "priorities"):
            field(key, shown[key], expected[key])
        for key in ("downloadLimit", "uploadLimit"):  # the value of an unused limit is no state
            if expected[key] is not None:
                field(key, shown[key], expected[key])
        # 4.1 prints reals as float32 (1.1 as 1.100000023841858), 3.00 to 4 decimals.
        self.assertAlmostEqual(shown["seedRatioLimit"], expected["seedRatioLimit"], places=4,
                               msg="%s: seedRatioLimit" % name)
        field("files", [f["name"] for f in shown["files"]], expected["files"])
        field("wanted", [int(w) for w in shown["wanted"]], expected["wanted"])
        field("activity (status %d)" % shown["status"], activity(shown), expected["activity"])
        if expected["haveValid"] is not None:
            field("haveValid", shown["haveValid"], expected["haveValid"])
        self.check_carried(expected, shown, field)

    def check_carried(self, expected, shown, field):
        if expected["labels"] is not None:
            field("labels", shown["labels"], expected["labels"])
        if expected["trackers"] is not None:
            trackers = sorted(shown["trackers"], key=lambda tracker: tracker["tier"])
            field("trackers", [t["announce"] for t in trackers],
                  [url for url, _ in expected["trackers"]])
            # 4.x puts the trackers of one host and path into one tier; a magnet's trackers are
            # a tier each in the form that both versions load.
            if self.version.startswith("3") and expected["files"]:
                field("tracker tiers", [t["tier"] for t in trackers],
                      [tier for _, tier in expected["trackers"]])
        if expected["peers"] is not None:
            field("maxConnectedPeers", shown["maxConnectedPeers"], expected["peers"])
        # A running torrent counts on from the migrated times while the daemon is up, on a clock
        # of whole seconds that was seen up to 3 s ahead of the daemon's uptime.
        slack = int(self.uptime) + 5 if activity(shown) == ACTIVE else 0
        for key, wanted in (("secondsSeeding", expected["seeding"]),
                            ("secondsDownloading", expected["downloading"])):
            if wanted is not None:
                self.assertTrue(wanted <= shown[key] <= wanted + slack, "%s: %s %d, not %d + %d"
                                % (expected["name"], key, shown[key], wanted, slack))
        if expected["activity_date"] is not None:
            field("activityDate", shown["activityDate"], expected["activity_date"])
        if expected["sequential"] is not None and "sequential_download" in shown:
            field("sequential_download", shown["sequential_download"], expected["sequential"])


class Deluge13(MigratedFixture, unittest.TestCase):
    FIXTURE = "deluge13/basic"
    EXPECTED = DELUGE13
    FAILED = DELUGE13_FAILED

    @classmethod
    def place_payload(cls):
        shutil.rmtree(DELUGE13_DATA, ignore_errors=True)
        DELUGE13_DATA.mkdir(parents=True)
        (DELUGE13_DATA / "gamma.bin").write_bytes(fixture_payload(3, 40000))

    @classmethod
    def after_load(cls, daemon):
        daemon.rpc.call("torrent-verify", ids=[GAMMA])
        shown = daemon.torrents(len(cls.EXPECTED))
        cls.verified = {torrent["hashString"]: torrent for torrent in shown}[GAMMA]

    def test_unknown_completion_found_by_a_verify(self):
        shown = self.verified
        self.assertEqual(shown["haveValid"], 40000, "gamma.bin: haveValid after a verify")
        self.assertEqual(shown["percentDone"], 1.0, "gamma.bin: percentDone after a verify")
        self.assertEqual(shown["error"], 0, "gamma.bin: " + shown["errorString"])


class Deluge2Fixture(MigratedFixture):
    """A fixture of scripts/make-deluge2-fixtures: FIXTURE under tests/data, its payload in
    FIXTURE + "-payload", placed at the fixture's save path before the run."""

    @classmethod
    def load_expectations(cls):
        cls.manifest, cls.EXPECTED = deluge2_expectations(Path(ARGS.data) / cls.FIXTURE)

    @classmethod
    def place_payload(cls):
        data = Path(cls.manifest["save_path"])
        shutil.rmtree(data, ignore_errors=True)
        shutil.copytree(Path(ARGS.data) / (cls.FIXTURE + "-payload"), data)
        # A byte of a piece Deluge has is damaged on disk: the piece still counts only if
        # Transmission took the migrated completion as it is, without a verify.
        with open(data / "deluge2-partial" / "part1.bin", "r+b") as part:
            byte = part.read(1)
            part.seek(0)
            part.write(bytes([byte[0] ^ 0xFF]))

    def test_payload_found_where_complete(self):
        for hash, expected in self.EXPECTED.items():
            complete = not expected.get("identity_only") and expected["files"] and expected[
                "haveValid"] == sum(
                file["length"] for file in self.shown.get(hash, {}).get("files", []))
            if not complete:
                continue
            shown = self.shown[hash]
            self.assertEqual(shown["percentDone"], 1.0, "%s: percentDone" % shown["name"])
            self.assertEqual(shown["error"], 0, "%s: error %s" % (shown["name"],
                                                                shown["errorString"]))


class MigratedAgain:
    """Mixin for a MigratedFixture: the tests of the second migration (AGAIN)."""

    AGAIN = True

    def test_again_backs_up_everything_it_replaces(self):
        for name, content in sorted(self.before_again.items()):
            if self.after_again.get(name) == content:
                continue
            backups = [other for other in self.after_again
                       if other.startswith(name + ".bak.") and self.after_again[other] == content]
            self.assertEqual(len(backups), 1, "%s: replaced or removed without a backup" % name)

    def test_again_leaves_one_copy_of_each_torrent(self):
        for expected in self.EXPECTED.values():
            if expected.get("identity_only"):
                continue  # 3.00 keeps a copy under its own hash
            hash = expected.get("file_hash", expected["hashString"])
            for folder, extension in (("torrents", ".torrent"), ("resume", ".resume")):
                copies = sorted(name for name in self.after_again
                                if name.startswith(folder + "/") and ".bak." not in name
                                and (hash in name or "." + hash[:16] + "." in name))
                self.assertEqual(copies, ["%s/%s%s" % (folder, hash, extension)])


class Deluge203(Deluge2Fixture, unittest.TestCase):
    FIXTURE = "deluge2"


class Deluge203Again(MigratedAgain, Deluge203):
    pass


class Deluge220(Deluge2Fixture, unittest.TestCase):
    FIXTURE = "deluge2.2"


class Deluge220Again(MigratedAgain, Deluge220):
    pass


def in_own_network_namespace():
    """Re-runs this script inside `unshare --net` with loopback up; None where that cannot be."""
    if os.environ.get("TM_NETNS") or shutil.which("unshare") is None:
        return None
    probe = subprocess.run(["unshare", "--net", "sh", "-c", "ip link set lo up"],
                           capture_output=True)
    if probe.returncode != 0:
        print("unshare --net not possible here; running on the host's loopback", file=sys.stderr)
        return None
    env = dict(os.environ, TM_NETNS="1")
    command = 'ip link set lo up && exec "$@"'
    return subprocess.run(["unshare", "--net", "sh", "-c", command, "sh", sys.executable,
                           *sys.argv], env=env).returncode


def run_tests(in_root, program, unittest_args):
    """Runs this module's tests against program: the root's (in_root: scripts/in-root; skipped
    without a root) or this machine's, inside a network namespace of their own. Returns the
    exit status."""
    if in_root:
        probe = subprocess.run([in_root, "--keep-net", "true"], capture_output=True, text=True)
        if probe.returncode != 0:
            print("skipped: %s" % probe.stderr.strip(), file=sys.stderr)
            return SKIPPED
    elif shutil.which(program) is None:
        print("%s not found: install Debian's %s" % (program, program), file=sys.stderr)
        return 1
    status = in_own_network_namespace()
    if status is not None:
        return status
    tests = unittest.main(argv=[sys.argv[0], *unittest_args], exit=False, verbosity=2)
    return 0 if tests.result.wasSuccessful() else 1


def main(program, *options, share_with=()):
    """The whole main() of a daemon test script: reads --binary (the built torrent-mover), --data
    (tests/data), --in-root (scripts/in-root, for the test root's daemon; else this machine's)
    and the further options named (e.g. "--version"), all required but --in-root; sets them as
    ARGS of the script run, of this module and of the modules in share_with (whose helpers the
    script uses: each reads its own module's ARGS) and runs the script's tests with run_tests.
    program is the daemon's command, or a function of ARGS that returns it (and may set up the
    tests the options choose). Returns the exit status."""
    global ARGS
    parser = argparse.ArgumentParser()
    for option in ("--binary", "--data", *options):
        parser.add_argument(option, required=True)
    parser.add_argument("--in-root")
    ARGS, rest = parser.parse_known_args()
    for module in (sys.modules["__main__"], *share_with):
        module.ARGS = ARGS
    return run_tests(ARGS.in_root, program if isinstance(program, str) else program(ARGS), rest)


if __name__ == "__main__":
    sys.exit(main("transmission-daemon", "--daemon-version"))
