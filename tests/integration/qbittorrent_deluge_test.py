#!/usr/bin/env python3
"""Migrates the qBittorrent fixtures with the built torrent-mover into new Deluge 2 directories
and asks a real deluged, over Deluge's own RPC client, what it made of them.

For each fixture (tests/data/qbittorrent452, qbittorrent452-sqlite, qbittorrent510 and
qbittorrent510-sqlite, the profiles qbittorrent-nox 4.5.2 and 5.1.0 wrote with BT_backup files and
with torrents.db): the payload is written again where qBittorrent had it (under /tmp/tm-fixtures)
and one byte of a piece qBittorrent had is changed in it, so that a hash check would lose that
piece; the profile is copied and migrated into a Deluge directory that does not exist yet, and
deluged is started on it twice (this machine's 2.0.3, or with --in-root the 2.2.0 of the Debian
13 test root), through tests/integration/deluge_client.py; 2.0.3 loses a running magnet at its
second start, as it loses its own. Every field Deluge holds is compared
with what qBittorrent's API showed (expected.json), on both starts: a v1+v2 hybrid, which Deluge
saves under libtorrent's id (its truncated v2 info-hash) at exit, must be found again under it.
The profile must be exactly as it was. Runs in a network namespace of its own.

Usage: qbittorrent_deluge_test.py --binary PATH/torrent-mover --data tests/data
           --version VERSION [--in-root scripts/in-root] [unittest args]
Run it under `flock /tmp/tm-integration.lock`: the payload paths under /tmp/tm-fixtures are shared.
"""

import subprocess
import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "scripts"))
import transmission_daemon_test  # noqa: E402
import transmission_deluge_test  # noqa: E402
from qbittorrent_transmission_test import (STOPPED_STATES, api_labels, api_tiers,  # noqa: E402
                                           copy_qbittorrent_fixture, data_root, files_snapshot,
                                           present_pieces)
from transmission_deluge_test import PIECE_COMPLETED, REJECTED_STATES, deluge_client  # noqa: E402

TIME_SLACK = 15  # qBittorrent's times on disk are those of its shutdown, after the API showed them


def deluge_tiers(trackers):
    tiers = {}
    for tracker in trackers:
        tiers.setdefault(tracker["tier"], []).append(tracker["url"])
    return [tiers[tier] for tier in sorted(tiers)]


def deluge_speed(limit):
    """qBittorrent's limit (bytes/s, 0 for none) in Deluge's KiB/s, -1 for none."""
    return limit / 1024 if limit > 0 else -1


def deluge_priority(priority):
    """qBittorrent's 0 (skip), 1 (normal), 6 (high) and 7 (maximum) on Deluge's 0 to 7."""
    return {0: 0, 1: 4}.get(priority, 7 if priority == 7 else 6)


class MigratedProfile:
    """Mixin for a unittest.TestCase: migrates FIXTURE's profile and keeps what Deluge shows of
    each torrent, by libtorrent's id, on two starts."""

    FIXTURE = None

    @classmethod
    def setUpClass(cls):
        source = copy_qbittorrent_fixture(cls, Path(transmission_deluge_test.ARGS.data) /
                                          cls.FIXTURE, "tm-qbittorrent-deluge-test-")
        target = cls.work / "new" / "deluge"
        cls.migration = subprocess.run(
            [transmission_deluge_test.ARGS.binary, "--source", "qbittorrent", "--source-dir",
             str(source), "--target", "deluge", "--target-dir", str(target)],
            capture_output=True, text=True, timeout=120)
        cls.after = files_snapshot(source)
        if cls.migration.returncode != 0:
            raise AssertionError("torrent-mover failed (%d):\n%s%s"
                                 % (cls.migration.returncode, cls.migration.stdout,
                                    cls.migration.stderr))
        # Deluge 2.0.3 saves a running magnet's resume data at its exit and then drops the
        # magnet at its next start, as it does a magnet added to it (measured); 2.2.0 keeps it.
        cls.lost = [id for id, t in cls.expected["torrents"].items()
                    if t["key"] == "magnet" and t["info"]["state"] not in STOPPED_STATES and
                    transmission_deluge_test.ARGS.version.startswith("2.0.")]
        count = len(cls.expected["torrents"])
        cls.starts = [deluge_client("show", target, count),
                      deluge_client("show", target, count - len(cls.lost))]

    def test_the_profile_is_unchanged(self):
        self.assertEqual(self.after, self.before)

    def test_exactly_the_torrents_on_both_starts_and_after(self):
        ids = sorted(self.expected["torrents"])
        kept = sorted(set(ids) - set(self.lost))
        self.assertNotIn("Skipped", self.migration.stdout)
        for start, result in enumerate(self.starts):
            self.assertEqual(result["version"], transmission_deluge_test.ARGS.version)
            self.assertEqual(sorted(result["torrents"]), ids if start == 0 else kept, start)
            self.assertEqual(result["state_after_exit"], ids if start == 0 else kept, start)
            self.assertFalse(result["archived"])

    def test_every_torrent(self):
        for start, result in enumerate(self.starts):
            for id, torrent in self.expected["torrents"].items():
                if id not in result["torrents"] and id in self.lost:
                    continue
                with self.subTest(start=start, torrent=torrent["key"]):
                    self.check_torrent(id, torrent, result["torrents"][id])

    def check_torrent(self, id, torrent, shown):
        info = torrent["info"]
        self.assertNotIn(shown["state"], REJECTED_STATES)
        self.assertEqual(shown["name"], info["name"])
        self.assertEqual(shown["save_path"], data_root(info))
        moves = info["progress"] < 1 and bool(info["download_path"])
        self.assertEqual(shown["move_completed"], moves)
        if moves:
            self.assertEqual(shown["move_completed_path"], info["save_path"])
        paused = info["state"] in STOPPED_STATES
        self.assertEqual(shown["paused"], paused, shown["state"])
        forced = info["state"].startswith("forced")
        self.assertEqual(shown["auto_managed"], not forced, "forced start")
        labels = api_labels(info)
        self.assertEqual(shown.get("label", ""), labels[0].lower() if labels else "")
        self.assertEqual(deluge_tiers(shown["trackers"]), api_tiers(torrent["trackers"]))
        self.assertAlmostEqual(shown["max_download_speed"], deluge_speed(info["dl_limit"]))
        self.assertAlmostEqual(shown["max_upload_speed"], deluge_speed(info["up_limit"]))
        ratio = info["ratio_limit"]
        self.assertEqual(shown["stop_at_ratio"], ratio >= 0, "stop_at_ratio")
        if ratio >= 0:
            self.assertAlmostEqual(shown["stop_ratio"], ratio, places=4)
        peers = torrent["properties"]["nb_connections_limit"]
        self.assertEqual(shown["max_connections"], peers if peers > 0 else -1)
        self.assertEqual(shown["sequential_download"], info["seq_dl"])
        self.assertEqual(shown["prioritize_first_last"], info["f_l_piece_prio"])
        if torrent["key"] == "magnet":
            return  # a magnet starts anew in Deluge, which takes no resume data for it
        self.assertEqual(shown["time_added"], info["added_on"])
        self.assertEqual(shown["completed_time"], max(0, info["completion_on"]))
        self.assertEqual(shown["total_uploaded"], info["uploaded"])
        self.assertEqual(shown["all_time_download"], info["downloaded"])
        self.assertGreaterEqual(shown["active_time"] + TIME_SLACK, info["time_active"])
        self.assertEqual([f["path"] for f in shown["files"]],
                         [f["name"] for f in torrent["files"]])
        self.assertEqual(shown["file_priorities"],
                         [deluge_priority(f["priority"]) for f in torrent["files"]])
        pieces = [True] * len(torrent["pieces"]) if shown["pieces"] is None else \
            [p == PIECE_COMPLETED for p in shown["pieces"]]
        self.assertEqual(pieces, present_pieces(torrent))
        if self.changed[id] is not None:
            self.assertTrue(pieces[self.changed[id]], "the piece with the changed byte")


class QBittorrent452(MigratedProfile, unittest.TestCase):
    FIXTURE = "qbittorrent452"


class QBittorrent452Sqlite(MigratedProfile, unittest.TestCase):
    FIXTURE = "qbittorrent452-sqlite"


class QBittorrent510(MigratedProfile, unittest.TestCase):
    FIXTURE = "qbittorrent510"


class QBittorrent510Sqlite(MigratedProfile, unittest.TestCase):
    FIXTURE = "qbittorrent510-sqlite"


if __name__ == "__main__":
    sys.exit(transmission_daemon_test.main("deluged", "--version",
                                           share_with=[transmission_deluge_test]))
