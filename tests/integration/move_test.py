#!/usr/bin/env python3
"""Moving to another machine, on a real Transmission daemon.

The Deluge 2.0.3 fixture (tests/data/deluge2) keeps its torrents' data in
/tmp/tm-fixtures/deluge2-data. Here that folder does not exist: the payload lies in another
folder, as on a new machine. A dry run without --map-path must name every torrent whose data
it cannot find; with --map-path from the old folder to the new one, the dry run names only the
torrent whose data did not come along (one file is left out of the copy), and the migration
gives Transmission (this machine's, 3.00) every torrent at the mapped folder, loaded with its data
found, that one stopped with "No data found" as the tool said. --skip-missing-data leaves those out. --report says the same,
torrent by torrent. The daemon helpers are those of transmission_daemon_test.py.

Usage: move_test.py --binary PATH/torrent-mover --data tests/data [unittest args]
"""

import json
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import transmission_daemon_test as daemon_test  # noqa: E402

ARGS = None  # set by transmission_daemon_test.main()
FIXTURE = "deluge2"
LEFT_BEHIND = "deluge2-seeded.bin"  # the payload file not copied to the new machine
NO_DATA_LINE = re.compile(r"^No data: (.*) \(([0-9a-f]{40})\): (.*)$")


def run(*args):
    result = subprocess.run([ARGS.binary, *args], capture_output=True, text=True, timeout=120)
    return result.returncode, result.stdout, result.stderr


def no_data_lines(output):
    """{hash: path and reason} of the "No data:" lines."""
    found = {}
    for line in output.splitlines():
        match = NO_DATA_LINE.match(line)
        if match:
            found[match.group(2)] = match.group(3)
    return found


class MovedToAnotherMachine(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.work = Path(tempfile.mkdtemp(prefix="tm-move-test-"))
        cls.addClassCleanup(shutil.rmtree, cls.work, ignore_errors=True)
        cls.manifest, expected = daemon_test.deluge2_expectations(Path(ARGS.data) / FIXTURE)
        cls.old = cls.manifest["save_path"]
        # The old machine's folder is gone: only the mapping can find the data.
        shutil.rmtree(cls.old, ignore_errors=True)
        cls.new = cls.work / "new machine" / "data"
        shutil.copytree(Path(ARGS.data) / (FIXTURE + "-payload"), cls.new)
        (cls.new / LEFT_BEHIND).unlink()
        for torrent in expected.values():
            if torrent["name"] == LEFT_BEHIND:
                torrent["activity"] = daemon_test.NO_DATA
        source = cls.work / "deluge"
        shutil.copytree(Path(ARGS.data) / FIXTURE, source)
        mapping = ["--map-path", "%s=%s" % (cls.old, cls.new)]
        common = ["--source-dir", str(source)]

        cls.unmapped = run(*common, "--target-dir", str(cls.fresh("unmapped")), "--dry-run")
        cls.mapped_dry = run(*common, "--target-dir", str(cls.fresh("dry")), "--dry-run",
                             *mapping)
        cls.skipping_target = cls.fresh("skipping")
        cls.skipping = run(*common, "--target-dir", str(cls.skipping_target),
                           "--skip-missing-data", *mapping)
        target = cls.fresh("transmission")
        cls.report_file = cls.work / "report.jsonl"
        cls.migrated = run(*common, "--target-dir", str(target), "--report",
                           str(cls.report_file), *mapping)
        with daemon_test.Daemon(target) as daemon:
            cls.version = daemon.version
            cls.expected = daemon_test.as_version_shows(expected, cls.version)
            shown = daemon.torrents(len(cls.expected))
        cls.shown = {torrent["hashString"]: torrent for torrent in shown}

    @classmethod
    def fresh(cls, name):
        target = cls.work / name
        (target / "torrents").mkdir(parents=True)
        (target / "resume").mkdir()
        return target

    def mapped(self, path):
        self.assertTrue(path == self.old or path.startswith(self.old + "/"), path)
        return str(self.new) + path[len(self.old):]

    def without_data(self):
        """The torrents Transmission finds no data of: the one left behind."""
        missing = {hash for hash, torrent in self.expected.items()
                   if torrent["activity"] == daemon_test.NO_DATA}
        self.assertEqual(len(missing), 1)
        return missing

    def test_daemon_version(self):
        print("Transmission %s: " % self.version, end="", file=sys.stderr, flush=True)
        self.assertTrue(self.version.startswith("3.00"), self.version)

    def test_dry_run_without_mapping_names_the_missing_data(self):
        status, out, err = self.unmapped
        self.assertEqual((status, err), (0, ""), out)
        lines = no_data_lines(out)
        having = {hash for hash, torrent in self.expected.items()
                  if torrent["haveValid"] and not torrent.get("identity_only")}
        self.assertEqual(set(lines) - {t.get("file_hash") for t in self.expected.values()},
                         set(), "lines for torrents it does not know:\n" + out)
        for hash in having:
            shown_hash = self.expected[hash].get("file_hash", hash)
            self.assertIn(shown_hash, lines, "no line for %s:\n%s" % (hash, out))
            self.assertTrue(lines[shown_hash].startswith(self.old + "/"), lines[shown_hash])
            self.assertTrue(lines[shown_hash].endswith(": No such file or directory"),
                            lines[shown_hash])
        self.assertIn("Note: no data found at the save path (see --dry-run): %d torrents"
                      % len(lines), out.splitlines())

    def test_mapped_dry_run_names_what_transmission_cannot_find(self):
        status, out, err = self.mapped_dry
        self.assertEqual((status, err), (0, ""), out)
        lines = no_data_lines(out)
        self.assertEqual(set(lines), self.without_data(), out)
        self.assertEqual(list(lines.values()),
                         ["%s/%s: No such file or directory" % (self.new, LEFT_BEHIND)])
        self.assertIn("%s -> %s: " % (self.old, self.new), out)

    def test_every_torrent_at_the_mapped_folder(self):
        status, out, err = self.migrated
        self.assertEqual((status, err), (0, ""), out)
        self.assertEqual(sorted(self.shown), sorted(self.expected), out)
        for hash, expected in self.expected.items():
            if expected.get("identity_only"):
                continue  # 3.00 loads it under another hash, with its own defaults
            with self.subTest(torrent=expected["name"]):
                self.assertEqual(self.shown[hash]["downloadDir"],
                                 self.mapped(expected["downloadDir"]))

    def test_data_found_where_it_is(self):
        for hash, expected in self.expected.items():
            if expected.get("identity_only"):
                continue
            with self.subTest(torrent=expected["name"]):
                shown = self.shown[hash]
                self.assertEqual(daemon_test.activity(shown), expected["activity"],
                                 shown["errorString"])
                if expected["haveValid"] is not None:
                    self.assertEqual(shown["haveValid"], expected["haveValid"])
                if expected["activity"] != daemon_test.NO_DATA:
                    self.assertEqual(shown["error"], 0, shown["errorString"])

    def test_missing_data_skipped(self):
        status, out, err = self.skipping
        self.assertEqual((status, err), (2, ""), out)
        skipped = {line.split("(")[1][:40] for line in out.splitlines()
                   if line.startswith("Skipped ")}
        self.assertEqual(skipped, self.without_data(), out)
        written = {path.stem for path in (self.skipping_target / "resume").iterdir()}
        file_hashes = {t.get("file_hash", h) for h, t in self.expected.items()}
        self.assertEqual(written, file_hashes - self.without_data())

    def test_report(self):
        lines = self.report_file.read_text().splitlines()
        records = [json.loads(line) for line in lines[:-1]]
        totals = json.loads(lines[-1])
        by_hash = {record["info_hash"]: record for record in records}
        file_hashes = {t.get("file_hash", h): t for h, t in self.expected.items()}
        self.assertEqual(set(by_hash), set(file_hashes))
        for hash, record in by_hash.items():
            with self.subTest(torrent=record["name"]):
                expected = "no-data" if hash in self.without_data() else "moved"
                self.assertEqual(record["outcome"], expected, record)
                self.assertEqual(record["mapped_save_path"], self.mapped(record["save_path"]))
                self.assertEqual(len(record["files"]), 2, record)
        self.assertEqual(totals["totals"], {"moved": len(records) - len(self.without_data()),
                                            "skipped": 0, "left": 0,
                                            "no-data": len(self.without_data())})
        self.assertFalse(totals["dry_run"])


if __name__ == "__main__":
    sys.exit(daemon_test.main("transmission-daemon"))
