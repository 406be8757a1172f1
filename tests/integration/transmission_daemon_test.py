#!/usr/bin/env python3
"""Migrates the Deluge fixtures with the built torrent-mover and asks a real Transmission daemon
what it made of them.

For each fixture: the Deluge directory is copied, migrated into a fresh Transmission directory,
and `transmission-daemon -f -g DIR` is started on it (this machine's, or with --in-root the one
of the Debian 13 test root, through scripts/in-root, which sees the same /tmp) with RPC and peer port on 127.0.0.1, DHT,
PEX, LPD, uTP and port forwarding off. `torrent-get` over RPC then gives, per torrent, what the
assertions compare with the values the fixture was made with. The daemon is always stopped, by
its PID. The whole test runs in a network namespace of its own (`unshare --net`, loopback only)
where the machine allows it, so that no tracker is ever contacted.

Usage: transmission_daemon_test.py --binary PATH/torrent-mover --data tests/data
           [--daemon-version VERSION] [--in-root scripts/in-root] [unittest args]
VERSION is the start of the version the daemon must report, e.g. 4.1; the version is printed
either way. Without a test root, --in-root makes the test exit with status 77 (skipped).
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
    "totalSize", "labels", "trackers",
]


def expected_torrent(name, hash, download_dir, added, done=0, uploaded=0, downloaded=0,
                     activity=ACTIVE, files=None, wanted=None, priorities=None,
                     ratio=(RATIO_GLOBAL, 2.0), download=(False, 0), upload=(False, 0),
                     honors_session_limits=True, have_valid=None):
    """What Transmission must show for one torrent. download and upload are (limited, kB/s);
    files are the file names as Transmission shows them (a renamed file under its new name)."""
    return {
        "name": name, "hashString": hash, "downloadDir": download_dir, "addedDate": added,
        "doneDate": done, "uploadedEver": uploaded, "downloadedEver": downloaded,
        "corruptEver": 0, "activity": activity, "files": files, "wanted": wanted,
        "priorities": priorities, "seedRatioMode": ratio[0], "seedRatioLimit": ratio[1],
        "downloadLimited": download[0], "downloadLimit": download[1],
        "uploadLimited": upload[0], "uploadLimit": upload[1],
        "honorsSessionLimits": honors_session_limits, "haveValid": have_valid,
    }


# The Deluge 2 fixtures (scripts/make-deluge2-fixtures): tests/data/deluge2 written by a real
# deluged 2.0.3, tests/data/deluge2.2 by 2.2.0, the same torrents set up the same way. What
# Transmission must show is derived from each set's expected.json, what Deluge reported; the
# payload lies in tests/data/<set>-payload and is placed at the save path before the run.
# Deluge 2 priorities 0 / 1-3 / 4 / 5-7 become skip / low / normal / high. A speed limit of s KiB/s
# is written as trunc(s) kB/s; 0 (no limit in Deluge) as not limited and not honouring the
# session's limits, -1 as not limited.
def deluge2_priority(priority):
    return 0 if priority in (0, 4) else -1 if priority < 4 else 1


def deluge2_speed(speed):
    return (speed > 0, int(speed) if speed > 0 else 0)


def deluge2_have(reported, have_pieces):
    size, length = reported["total_size"], reported["piece_length"]
    return sum(min(length, size - k * length) for k, have in enumerate(have_pieces) if have)


def deluge2_torrent(entry, manifest):
    reported = entry["reported"]
    priorities = reported["file_priorities"]
    top = reported["orig_files"][0]["path"].split("/")[0]
    payload_missing = not entry["payload_present"]
    activity = (NO_DATA if payload_missing and any(entry["have_pieces"]) else
                PAUSED if reported["paused"] else ACTIVE)
    torrent = expected_torrent(
        top, entry["hash"], reported["save_path"], reported["time_added"],
        done=reported["completed_time"], uploaded=reported["total_uploaded"],
        downloaded=reported["all_time_download"], activity=activity,
        files=[f["path"] for f in reported["files"]], wanted=[int(p > 0) for p in priorities],
        priorities=[deluge2_priority(p) for p in priorities],
        ratio=(RATIO_SINGLE if reported["stop_at_ratio"] else RATIO_GLOBAL,
               reported["stop_ratio"]),
        download=deluge2_speed(reported["max_download_speed"]),
        upload=deluge2_speed(reported["max_upload_speed"]),
        honors_session_limits=reported["max_download_speed"] != 0,
        have_valid=deluge2_have(reported, entry["have_pieces"]))
    torrent["labels"] = [manifest["torrent_labels"][entry["hash"]]] \
        if entry["hash"] in manifest["torrent_labels"] else []
    torrent["trackers"] = sorted(t["url"] for t in reported["trackers"])
    return torrent


# What the program does not carry yet, by torrent key: "torrent" (it reports the torrent and
# leaves it out), "resume" (Transmission loads the torrent but not its resume: the file names are
# built from the info "name", Transmission looks for "name.utf-8"), or the fields not compared.
# Carried once the target writes them; each entry goes with the change that carries it.
NOT_CARRIED_YET = {
    "magnet": {"torrent"},
    "utf8": {"resume"},
    "multi": {"labels"},
    "plain": {"labels"},
    "seeded": {"labels"},
    "moved": {"trackers"},
}


def deluge2_fixture(name):
    manifest = json.loads((Path(ARGS.data) / name / "expected.json").read_text())
    expected, failed = {}, []
    for hash, entry in manifest["torrents"].items():
        entry = dict(entry, hash=hash)
        if "torrent" in NOT_CARRIED_YET.get(entry["key"], ()):
            failed.append(hash)
            continue
        torrent = deluge2_torrent(entry, manifest)
        torrent["skip"] = NOT_CARRIED_YET.get(entry["key"], set())
        expected[hash] = torrent
    return manifest, expected, failed


# The Deluge 1.3 fixture "basic" (scripts/make-deluge13-fixtures). The payload of alpha and bundle
# is on no disk, so Transmission stops them with "No data found", paused or not. Of its four
# torrents, "missing" has no .torrent file: torrent-mover reports it and leaves it out. "gamma" has
# no fast-resume data: nothing is known of its blocks, times or totals, so although its whole
# payload is placed at its save path, Transmission must not take it as complete; it has nothing
# and downloads until a verify finds the data. Deluge 1.3 priorities 1 / 2 / 5 / 0 become
# normal / normal / high / skip; its speed limits are kB/s.
DELUGE13_FAILED = ["fe8e69aaad629423038bdf383aecc12cd6d2bce2"]
GAMMA = "5b6f98bd3d5ae71365d096509fbb00c4a54b5ab9"
DELUGE13 = {
    "db7c494bf346787ee72611de76db81afebf8d09f": expected_torrent(
        "alpha.bin", "db7c494bf346787ee72611de76db81afebf8d09f", "/srv/downloads/\u03a9mega",
        1299990000, uploaded=250000, downloaded=75000, activity=NO_DATA, files=["alpha.bin"],
        wanted=[1], priorities=[0], ratio=(RATIO_SINGLE, 1.5), download=(True, 50),
        upload=(False, 0), have_valid=2 * 32768 + 1696),
    "69acf119bd007bdef3a8a4f80c609a4c1f5c5120": expected_torrent(
        "bundle", "69acf119bd007bdef3a8a4f80c609a4c1f5c5120", "/srv/downloads", 1300000000,
        uploaded=1024, downloaded=65536, activity=NO_DATA,
        files=["bundle/docs/a.txt", "bundle/b-renamed.dat", "bundle/e.log", "bundle/skipped.bin"],
        wanted=[1, 1, 1, 0], priorities=[0, 0, 1, 0], have_valid=65536),
    GAMMA: expected_torrent(
        "gamma.bin", GAMMA, str(DELUGE13_DATA), 0, files=["gamma.bin"], wanted=[1],
        priorities=[0], ratio=(RATIO_SINGLE, 0.0), download=(True, 100), upload=(True, 20),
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
        """torrent-get once count torrents are loaded and none is waiting for or in a check."""
        deadline = time.monotonic() + SETTLE_SECONDS
        while True:
            torrents = self.rpc.call("torrent-get", fields=FIELDS)["torrents"]
            checking = [t for t in torrents if t["status"] in (1, 2)]
            if len(torrents) >= count and not checking:
                return torrents
            if time.monotonic() > deadline:
                raise RuntimeError("after %d s Transmission shows %d of %d torrents, %d in a check"
                                   % (SETTLE_SECONDS, len(torrents), count, len(checking)))
            time.sleep(0.2)


def migrate(source, target):
    """Runs torrent-mover from a Deluge to a Transmission directory; returns its output."""
    run = subprocess.run([ARGS.binary, "--source-dir", str(source), "--target-dir", str(target)],
                         capture_output=True, text=True, timeout=120)
    if run.returncode != 0:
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


class MigratedFixture:
    """Mixin for a unittest.TestCase: migrates FIXTURE (a directory under tests/data) and keeps what Transmission shows."""

    FIXTURE = None
    EXPECTED = {}
    FAILED = []  # info-hashes of the torrents that torrent-mover reports and leaves out

    @classmethod
    def place_payload(cls):
        pass

    @classmethod
    def after_load(cls, daemon):
        """Runs with the daemon still up, once every torrent is loaded and shown."""

    @classmethod
    def setUpClass(cls):
        cls.work = Path(tempfile.mkdtemp(prefix="tm-daemon-test-"))
        try:
            source = cls.work / "deluge"
            target = cls.work / "transmission"
            shutil.copytree(Path(ARGS.data) / cls.FIXTURE, source)
            (target / "torrents").mkdir(parents=True)
            (target / "resume").mkdir()
            cls.place_payload()
            cls.output = migrate(source, target)
            with Daemon(target) as daemon:
                cls.version = daemon.version
                shown = daemon.torrents(len(cls.EXPECTED))
                cls.after_load(daemon)
            cls.shown = {torrent["hashString"]: torrent for torrent in shown}
        except BaseException:
            shutil.rmtree(cls.work, ignore_errors=True)
            raise

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def test_daemon_version(self):
        print("Transmission %s: " % self.version, end="", file=sys.stderr, flush=True)
        if ARGS.daemon_version is None:
            self.skipTest("no version expected")
        self.assertRegex(self.version, "^" + re.escape(ARGS.daemon_version) + r"(\D|$)")

    def test_exactly_the_migrated_torrents(self):
        self.assertEqual(sorted(self.shown), sorted(self.EXPECTED),
                         "torrents that Transmission loaded; torrent-mover said:\n" + self.output)

    def test_failed_torrents_reported(self):
        lines = [line for line in self.output.splitlines() if line.startswith("xxx: ")]
        self.assertEqual(len(lines), len(self.FAILED), "\n".join(lines))
        for hash in self.FAILED:
            self.assertTrue(any(hash in line for line in lines), "no line names " + hash)

    def test_every_torrent(self):
        for hash, expected in self.EXPECTED.items():
            with self.subTest(torrent=expected["name"]):
                self.assertIn(hash, self.shown, "%s: not loaded by Transmission" % expected["name"])
                if "resume" not in expected.get("skip", ()):
                    self.check_torrent(expected, self.shown[hash])

    def check_torrent(self, expected, shown):
        name = expected["name"]

        def field(key, actual, wanted):
            self.assertEqual(actual, wanted, "%s: %s" % (name, key))

        for key in ("name", "hashString", "downloadDir", "addedDate", "doneDate",
                    "uploadedEver", "downloadedEver", "corruptEver", "seedRatioMode",
                    "downloadLimited", "downloadLimit", "uploadLimited", "uploadLimit",
                    "honorsSessionLimits", "priorities"):
            field(key, shown[key], expected[key])
        # 4.1 prints reals as float32 (1.1 as 1.100000023841858), 3.00 to 4 decimals.
        self.assertAlmostEqual(shown["seedRatioLimit"], expected["seedRatioLimit"], places=4,
                               msg="%s: seedRatioLimit" % name)
        field("files", [f["name"] for f in shown["files"]], expected["files"])
        field("wanted", [int(w) for w in shown["wanted"]], expected["wanted"])
        field("activity (status %d)" % shown["status"], activity(shown), expected["activity"])
        if expected["haveValid"] is not None:
            field("haveValid", shown["haveValid"], expected["haveValid"])
        skip = expected.get("skip", ())
        if "labels" in expected and "labels" not in skip:
            field("labels", shown["labels"], expected["labels"])
        if "trackers" in expected and "trackers" not in skip:
            field("trackers", sorted(t["announce"] for t in shown["trackers"]),
                  expected["trackers"])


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
    """One Deluge 2 fixture set; EXPECTED and FAILED come from its expected.json."""

    @classmethod
    def setUpClass(cls):
        cls.manifest, cls.EXPECTED, cls.FAILED = deluge2_fixture(cls.FIXTURE)
        super().setUpClass()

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
        complete = [hash for hash, entry in self.manifest["torrents"].items()
                    if entry["payload_present"] and entry["reported"]["is_seed"] and
                    "resume" not in NOT_CARRIED_YET.get(entry["key"], ())]
        self.assertTrue(complete)
        for hash in complete:
            shown = self.shown[hash]
            self.assertEqual(shown["percentDone"], 1.0, "%s: percentDone" % shown["name"])
            self.assertEqual(shown["error"], 0, "%s: error %s" % (shown["name"],
                                                                shown["errorString"]))


class Deluge203(Deluge2Fixture, unittest.TestCase):
    FIXTURE = "deluge2"


class Deluge220(Deluge2Fixture, unittest.TestCase):
    FIXTURE = "deluge2.2"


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


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    parser.add_argument("--data", required=True)
    parser.add_argument("--daemon-version")
    parser.add_argument("--in-root")
    ARGS, rest = parser.parse_known_args()
    if ARGS.in_root:
        probe = subprocess.run([ARGS.in_root, "--keep-net", "true"], capture_output=True, text=True)
        if probe.returncode != 0:
            print("skipped: %s" % probe.stderr.strip(), file=sys.stderr)
            return SKIPPED
    elif shutil.which("transmission-daemon") is None:
        print("transmission-daemon not found: install Debian's transmission-daemon",
              file=sys.stderr)
        return 1
    status = in_own_network_namespace()
    if status is not None:
        return status
    program = unittest.main(argv=[sys.argv[0], *rest], exit=False, verbosity=2)
    return 0 if program.result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
