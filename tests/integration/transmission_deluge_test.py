#!/usr/bin/env python3
"""Migrates the Transmission fixtures with the built torrent-mover into Deluge 2 directories and
asks a real deluged, over Deluge's own RPC client, what it made of them.

For each fixture (tests/data/transmission300, written by transmission-daemon 3.00, and
transmission41, by 4.1): the configuration directory is copied, its payload is copied to the
download directory the daemon used (under /tmp/tm-fixtures) and one byte of a piece Transmission
has is changed in the copy, so that a hash check would lose that piece. The fixture is then
migrated
  - into a directory that does not exist yet,
  - into a directory deluged has used: one torrent of its own, paused, with a label "alpha" of
    its own options (Transmission's seed has a label "alpha" too) and an upload limit,
  - and once more into that used directory, after deluged ran on it: a re-run replaces what the
    first wrote and keeps backups,
and after each, deluged is started on the directory (this machine's 2.0.3, or with --in-root the
2.2.0 of the Debian 13 test root) through tests/integration/deluge_client.py. Every torrent's
status is compared field by field with what Transmission reported over RPC when the fixture was
made (expected.json); the used directory's own torrent and label must be as they were; every
torrent must still be in the torrents.state deluged wrote at exit, with no archived state (which
Deluge makes when the attributes are not its own); the payload must be as the first run left it
(partial files under their own names, missing 0-byte files made). The
whole test runs in a network namespace of its own.

Usage: transmission_deluge_test.py --binary PATH/torrent-mover --data tests/data
           --version VERSION [--in-root scripts/in-root] [unittest args]
VERSION is the Deluge version deluged must report, 2.0.3 or 2.2.0. Run it under
`flock /tmp/tm-integration.lock`: the payload paths under /tmp/tm-fixtures are shared.
"""

import json
import subprocess
import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from qbittorrent_test import payload_snapshot  # noqa: E402
import transmission_daemon_test  # noqa: E402
from transmission_qbittorrent_test import (EMPTY, copy_transmission_fixture,  # noqa: E402
                                            have_pieces)

ARGS = None  # set by transmission_daemon_test.main()
CLIENT = Path(__file__).resolve().parent / "deluge_client.py"
STOPPED = 0
PIECE_COMPLETED = 3  # of Deluge's "pieces" status
REJECTED_STATES = {"Error", "Checking", "Allocating", "Moving"}
SETTLE_SECONDS = 60  # deluge_client.py's wait for the torrents to load


def deluge_client(*args):
    """Runs deluge_client.py under the Python that has the Deluge to test; returns its JSON."""
    prefix = [ARGS.in_root, "--keep-net"] if ARGS.in_root else []
    run = subprocess.run(prefix + ["/usr/bin/python3", str(CLIENT), *map(str, args)],
                         capture_output=True, text=True, timeout=600)
    if run.returncode != 0:
        raise AssertionError("deluge_client.py %s failed (%d):\n%s%s"
                             % (args[0], run.returncode, run.stdout, run.stderr))
    return json.loads(run.stdout)


def migrate(source, target):
    """Runs torrent-mover from a Transmission directory into a Deluge one; returns its output."""
    run = subprocess.run([ARGS.binary, "--source-dir", str(source), "--target", "deluge",
                          "--target-dir", str(target)], capture_output=True, text=True,
                         timeout=120)
    if run.returncode != 0:
        raise AssertionError("torrent-mover failed (%d):\n%s%s"
                             % (run.returncode, run.stdout, run.stderr))
    return run.stdout


def deluge_priority(wanted, priority):
    """Deluge 2's file priority for Transmission's: skip, low 1, normal 4, high 7."""
    return 0 if not wanted else 7 if priority > 0 else 1 if priority < 0 else 4


def deluge_speed(reported, direction):
    """Transmission's own limit (RPC kB/s of 1000 bytes) in Deluge's KiB/s, -1 for none."""
    limited = reported[direction + "Limited"]
    return reported[direction + "Limit"] * 1000 / 1024 if limited else -1


def stale_backups(config):
    """The state files Deluge would read when a main file is missing."""
    state = Path(config) / "state"
    return [p.name for p in (state / "torrents.state.bak", state / "torrents.fastresume.bak")
            if p.exists()]


class DelugeFixture:
    """Mixin for a unittest.TestCase: migrates FIXTURE (a directory under tests/data) into a new
    and a used Deluge directory, and again into the used one, loading each in deluged."""

    FIXTURE = None

    @classmethod
    def setUpClass(cls):
        source = copy_transmission_fixture(cls, Path(ARGS.data), "tm-transmission-deluge-test-")
        data_dir = cls.data_dir
        count = len(cls.expected)

        new = cls.work / "new" / "deluge"
        cls.new_output = migrate(source, new)
        cls.payload_migrated = payload_snapshot(data_dir)
        cls.new_stale = stale_backups(new)
        cls.new = deluge_client("show", new, count)

        used = cls.work / "used"
        cls.own = deluge_client("make-used", used, cls.work / "own-data")
        cls.own_id = next(iter(cls.own["torrents"]))
        cls.used_output = migrate(source, used)
        cls.used_stale = stale_backups(used)
        cls.used = deluge_client("show", used, count + 1)

        cls.rerun_output = migrate(source, used)
        cls.rerun_stale = stale_backups(used)
        cls.rerun = deluge_client("show", used, count + 1)
        cls.payload_after = payload_snapshot(data_dir)

    def runs(self):
        """(name, what deluged showed) of each load."""
        return (("new", self.new), ("used", self.used), ("re-run", self.rerun))

    def for_each(self, check, with_metadata=False):
        """Runs check(reported, shown, hash) for every torrent of every load as a subtest:
        reported is what Transmission reported of it, shown Deluge's status of it."""
        for run, result in self.runs():
            for hash, expected in sorted(self.expected.items()):
                reported = expected["reported"]
                if with_metadata and reported["metadataPercentComplete"] < 1:
                    continue
                with self.subTest(run=run, torrent=reported["name"]):
                    self.assertIn(hash, result["torrents"], "not loaded by Deluge")
                    check(reported, result["torrents"][hash], hash)

    def test_version(self):
        for run, result in self.runs():
            self.assertEqual(result["version"], ARGS.version, run)

    def test_exactly_the_migrated_torrents_also_after_the_exit(self):
        ids = sorted(self.expected)
        self.assertEqual(sorted(self.new["torrents"]), ids)
        self.assertEqual(self.new["state_after_exit"], ids)
        for run, result in self.runs()[1:]:
            self.assertEqual(sorted(result["torrents"]), sorted(ids + [self.own_id]), run)
            self.assertEqual(result["state_after_exit"], sorted(ids + [self.own_id]), run)
        for run, result in self.runs():
            self.assertFalse(result["archived"], "%s: Deluge archived the state" % run)
        for output in (self.new_output, self.used_output, self.rerun_output):
            self.assertNotIn("Skipped", output)

    def test_stale_backups_are_gone_and_a_rerun_keeps_backups(self):
        self.assertEqual(self.new_stale + self.used_stale + self.rerun_stale, [])
        self.assertIn("backed up", self.used_output)
        self.assertIn("backed up", self.rerun_output)

    def test_loaded_without_a_check(self):
        self.assertTrue(self.changed, "no byte of a present piece could be changed")

        def check(reported, shown, hash):
            self.assertNotIn(shown["state"], REJECTED_STATES)
            have = have_pieces(reported)
            pieces = [True] * len(have) if shown["pieces"] is None else \
                [p == PIECE_COMPLETED for p in shown["pieces"]]
            self.assertEqual(pieces, have, "pieces")
            if hash in self.changed:
                self.assertTrue(pieces[self.changed[hash]], "the piece with the changed byte")

        self.for_each(check, with_metadata=True)

    def test_payload_as_deluge_reads_it(self):
        # Deluge reads the files in place: the first run renames Transmission's partial files to
        # their own names and makes the 0-byte files Transmission 3.00 never makes; nothing else
        # changes, neither by Deluge nor by the later runs.
        renamed = sorted(p for p in self.payload_before if p.endswith(".part"))
        self.assertTrue(renamed, "the fixture has no partial file")
        empty = {f["name"] for t in self.expected.values() for f in t["reported"]["files"]
                 if f["length"] == 0}
        created = sorted(empty - set(self.payload_before))
        expected = {p.removesuffix(".part"): e for p, e in self.payload_before.items()}
        expected.update({name: EMPTY for name in created})
        self.assertEqual(self.payload_migrated, expected)
        self.assertEqual(self.payload_after, self.payload_migrated, "changed since")
        steps = "; renamed %d partial file%s" % (len(renamed), "" if len(renamed) == 1 else "s")
        self.assertIn(steps, self.new_output.splitlines()[-1])

    def test_paused_or_running_and_progress(self):
        def check(reported, shown, hash):
            self.assertEqual(shown["paused"], reported["status"] == STOPPED, shown["state"])
            self.assertTrue(shown["auto_managed"])
            if reported["metadataPercentComplete"] == 1:
                self.assertAlmostEqual(shown["progress"], 100 * reported["percentDone"],
                                       places=1)

        self.for_each(check)

    def test_stays_where_its_data_is(self):
        def check(reported, shown, hash):
            self.assertEqual(shown["save_path"].rstrip("/"), reported["downloadDir"].rstrip("/"))
            self.assertFalse(shown["move_completed"])

        self.for_each(check)

    def test_files_priorities_and_names(self):
        def check(reported, shown, hash):
            self.assertEqual([f["path"].removesuffix(".part") for f in shown["files"]],
                             [f["name"] for f in reported["files"]], "renamed files")
            self.assertEqual(shown["file_priorities"],
                             [deluge_priority(w, p) for w, p in
                              zip(reported["wanted"], reported["priorities"])], "priorities")

        self.for_each(check, with_metadata=True)

    def test_name_and_label(self):
        def check(reported, shown, hash):
            self.assertEqual(shown["name"], reported["name"], "name")
            labels = reported["labels"]
            self.assertEqual(shown.get("label", ""), labels[0].lower() if labels else "",
                             "label")

        self.for_each(check)

    def test_trackers(self):
        def check(reported, shown, hash):
            self.assertEqual([(t["url"], t["tier"]) for t in shown["trackers"]],
                             [(t["announce"], t["tier"]) for t in reported["trackers"]])

        self.for_each(check)

    def test_limits(self):
        def check(reported, shown, hash):
            self.assertAlmostEqual(shown["max_download_speed"], deluge_speed(reported, "download"))
            self.assertAlmostEqual(shown["max_upload_speed"], deluge_speed(reported, "upload"))
            limited = reported["seedRatioMode"] == 1
            self.assertEqual(shown["stop_at_ratio"], limited, "stop_at_ratio")
            if limited:
                self.assertAlmostEqual(shown["stop_ratio"], reported["seedRatioLimit"])
            self.assertEqual(shown["max_connections"], reported["maxConnectedPeers"])
            self.assertEqual(shown["sequential_download"],
                             reported.get("sequential_download", False), "sequential")

        self.for_each(check)

    def test_dates_and_totals(self):
        def check(reported, shown, hash):
            if reported["metadataPercentComplete"] < 1:
                return  # a magnet starts anew: Deluge gives it the load time
            self.assertEqual(shown["time_added"], reported["addedDate"], "time_added")
            if reported["doneDate"] > 0:
                self.assertEqual(shown["completed_time"], reported["doneDate"], "completed")
            self.assertEqual(shown["total_uploaded"], reported["uploadedEver"], "uploaded")
            self.assertEqual(shown["all_time_download"], reported["downloadedEver"], "down")
            # Transmission counts on until it stops, Deluge while it runs the torrent.
            for key, seconds in (("active_time", reported["secondsDownloading"] +
                                  reported["secondsSeeding"]),
                                 ("seeding_time", reported["secondsSeeding"])):
                self.assertGreaterEqual(shown[key], seconds, key)
                self.assertLessEqual(shown[key], seconds + 3 * SETTLE_SECONDS, key)

        self.for_each(check)

    def test_queue_in_transmissions_order(self):
        def order(positions):
            return [hash for _, hash in sorted((q, h) for h, q in positions.items())]

        def finished(reported):
            return reported["metadataPercentComplete"] == 1 and reported["leftUntilDone"] == 0

        # Transmission 4.x keeps its queue order in queue.json; 3.00 keeps none (its queue
        # follows the order it finds the files in). A torrent outside the source's queue (all of
        # 3.00's) and a finished one are written with -1, as Deluge writes one outside its own.
        positions = (Path(ARGS.data) / self.FIXTURE / "config" / "queue.json").exists()
        transmission = order({h: t["reported"]["queuePosition"] for h, t in self.expected.items()})
        for run, result in self.runs():
            written = {h: q for h, q in result["queue_written"].items() if h in self.expected}
            for hash, queue in written.items():
                reported = self.expected[hash]["reported"]
                self.assertEqual(queue >= 0, positions and not finished(reported),
                                 "%s: %s" % (run, reported["name"]))
            queued = {h: q for h, q in written.items() if q >= 0}
            self.assertEqual(order(queued), [h for h in transmission if h in queued], run)
            # Deluge queues its unfinished torrents, and adds torrents all at once: a magnet
            # (which has no data to look at) may get its place before those written ahead of it
            # (measured in 2.0.3 and 2.2.0), the torrents with metadata keep their order.
            shown = result["torrents"]
            for hash, expected in self.expected.items():
                self.assertEqual(shown[hash]["queue"] >= 0, not shown[hash]["is_finished"],
                                 "%s: %s" % (run, expected["reported"]["name"]))
            queued = {h: shown[h]["queue"] for h in self.expected if shown[h]["queue"] >= 0 and
                      self.expected[h]["reported"]["metadataPercentComplete"] == 1}
            self.assertEqual(order(queued), [h for h in transmission if h in queued], run)

    def test_the_used_directorys_own_torrent_and_label_are_as_they_were(self):
        before = self.own["torrents"][self.own_id]
        for run, result in self.runs()[1:]:
            shown = result["torrents"][self.own_id]
            for key in ("name", "save_path", "progress", "pieces", "files", "file_priorities",
                        "trackers", "max_upload_speed", "max_download_speed", "max_connections",
                        "paused", "state", "label", "queue", "time_added", "completed_time",
                        "total_uploaded", "is_finished", "stop_ratio", "auto_managed"):
                self.assertEqual(shown[key], before[key], "%s: %s" % (run, key))
            self.assertEqual(result["labels"]["alpha"], self.own["labels"]["alpha"], run)


class Transmission300(DelugeFixture, unittest.TestCase):
    FIXTURE = "transmission300"


class Transmission41(DelugeFixture, unittest.TestCase):
    FIXTURE = "transmission41"


if __name__ == "__main__":
    sys.exit(transmission_daemon_test.main("deluged", "--version"))
