#!/usr/bin/env python3
"""Migrates the rTorrent fixture (tests/data/rtorrent098, a session written by the real rtorrent
0.9.8) with the built torrent-mover into a Deluge 2 directory that does not exist yet, and asks a
real deluged (this machine's 2.0.3, or with --in-root the 2.2.0 of the Debian 13 test root), over
Deluge's own RPC client (tests/integration/deluge_client.py), what it made of it.

The payload is placed and changed as rtorrent_source_test.py does: one byte in a piece rtorrent
trusts, which Deluge must show present (no hash check), one in an uncertain piece, which
torrent-mover hashes and must not hand over as present. Every torrent's paused or running state,
save path, files and priorities, label, trackers (the disabled one left out) and pieces are
compared with what rtorrent reported over XML-RPC (expected.json); every torrent must still be in
the torrents.state deluged wrote at exit, with no archived state. Runs in a network namespace of
its own.

Usage: rtorrent_deluge_test.py --binary PATH/torrent-mover --data tests/data
           --version VERSION [--in-root scripts/in-root] [unittest args]
Run it under `flock /tmp/tm-integration.lock`: the payload paths under /tmp/tm-fixtures are shared.
"""

import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import rtorrent_source_test  # noqa: E402
import transmission_deluge_test  # noqa: E402
from rtorrent_source_test import STOPPED, RTorrentFixture  # noqa: E402
import transmission_daemon_test  # noqa: E402
from transmission_deluge_test import PIECE_COMPLETED, REJECTED_STATES, deluge_client  # noqa: E402

DELUGE_PRIORITY = {0: 0, 1: 4, 2: 7}  # rtorrent's off / normal / high on Deluge's 0 to 7


class RTorrentToDeluge(RTorrentFixture, unittest.TestCase):
    @classmethod
    def load(cls, config_dir):
        cls.result = deluge_client("show", config_dir, len(cls.expected))
        return cls.result["torrents"]

    def test_version(self):
        self.assertEqual(self.result["version"], rtorrent_source_test.ARGS.version)

    def test_kept_at_exit(self):
        self.assertEqual(self.result["state_after_exit"], sorted(self.expected))
        self.assertFalse(self.result["archived"], "Deluge archived the state")

    def test_loaded_without_a_check(self):
        def check(torrent, shown, hash):
            self.assertNotIn(shown["state"], REJECTED_STATES)
            count = torrent["reported"]["d.size_chunks"]
            pieces = [True] * count if shown["pieces"] is None else \
                [p == PIECE_COMPLETED for p in shown["pieces"]]
            expected = self.expected_pieces(hash)
            self.assertEqual(pieces, expected, "pieces")
            length, size = torrent["reported"]["d.chunk_size"], torrent["reported"]["d.size_bytes"]
            self.assertEqual(shown["total_done"],
                             sum(min(length, size - i * length) for i in range(count)
                                 if expected[i]), "bytes done")
            if hash in self.trusted:
                self.assertTrue(pieces[self.trusted[hash]], "the trusted piece")

        self.for_each(check, with_metadata=True)

    def test_state_and_place(self):
        def check(torrent, shown, hash):
            reported = torrent["reported"]
            self.assertEqual(shown["paused"], reported["d.state"] == STOPPED, shown["state"])
            self.assertEqual(shown["save_path"].rstrip("/"), self.save_path(reported))
            self.assertFalse(shown["move_completed"])

        self.for_each(check)

    def test_files_and_priorities(self):
        def check(torrent, shown, hash):
            reported = torrent["reported"]
            self.assertEqual([f["path"] for f in shown["files"]], self.file_names(torrent))
            self.assertEqual(shown["file_priorities"],
                             [DELUGE_PRIORITY[f["f.priority"]] for f in reported["files"]])

        self.for_each(check, with_metadata=True)

    def test_label_and_trackers(self):
        def check(torrent, shown, hash):
            self.assertEqual(shown.get("label", ""), torrent["set"].get("label", "").lower())
            urls = [t["url"] for t in sorted(shown["trackers"], key=lambda t: t["tier"])]
            self.assertEqual(urls, self.trackers(torrent["reported"]))

        self.for_each(check)


def deluged(args):
    """Sets the target the fixture's helpers migrate into (rtorrent_source_test's --target) to
    Deluge; returns its daemon's command."""
    args.target = "deluge"
    return "deluged"


if __name__ == "__main__":
    sys.exit(transmission_daemon_test.main(deluged, "--version",
                                           share_with=[rtorrent_source_test,
                                                       transmission_deluge_test]))
