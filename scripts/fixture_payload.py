"""Payload bytes shared by the fixture helpers, so that every fixture set holds the same data."""
import hashlib
import os
import shutil


def file_bytes(path, size):
    """Deterministic, compressible content: numbered text lines naming the file."""
    out = bytearray()
    line = 0
    while len(out) < size:
        out += ('%s line %06d\n' % (path, line)).encode()
        line += 1
    return bytes(out[:size])


def _runs(data, expected):
    """[offset, length] of the runs where data holds expected's bytes; every other byte of data
    must be zero (a hole of a sparse file, or a piece never written). None otherwise."""
    runs, at = [], 0
    while at < len(data):
        if data[at] == 0:
            at += 1
            continue
        start = at
        while at < len(data) and at < len(expected) and data[at] == expected[at]:
            at += 1
        if at == start:
            return None
        runs.append([start, at - start])
    return runs


def describe_payload(data_dir, sources, raw_dir):
    """The files below data_dir as a list of entries that place_payload makes again: a file of
    sources (relative path -> (metainfo path, size)) as the runs of file_bytes it holds, any other
    file copied into raw_dir. Each entry carries the file's SHA-1."""
    entries = []
    for top, _, names in sorted(os.walk(data_dir)):
        for name in sorted(names):
            path = os.path.join(top, name)
            rel = os.path.relpath(path, data_dir)
            with open(path, 'rb') as f:
                data = f.read()
            entry = {'path': rel, 'size': len(data), 'sha1': hashlib.sha1(data).hexdigest()}
            runs = _runs(data, file_bytes(*sources[rel])) if rel in sources else None
            if runs is None:
                os.makedirs(os.path.dirname(os.path.join(raw_dir, rel)), exist_ok=True)
                shutil.copyfile(path, os.path.join(raw_dir, rel))
            else:
                entry.update(source=sources[rel][0], source_size=sources[rel][1], runs=runs)
            entries.append(entry)
    return entries


def place_payload(entries, raw_dir, data_dir):
    """Writes the files described by describe_payload below data_dir; raises if one comes out
    other than described."""
    for entry in entries:
        path = os.path.join(data_dir, entry['path'])
        os.makedirs(os.path.dirname(path), exist_ok=True)
        if 'runs' in entry:
            expected = file_bytes(entry['source'], entry['source_size'])
            data = bytearray(entry['size'])
            for start, length in entry['runs']:
                data[start:start + length] = expected[start:start + length]
        else:
            with open(os.path.join(raw_dir, entry['path']), 'rb') as f:
                data = f.read()
        if hashlib.sha1(data).hexdigest() != entry['sha1']:
            raise RuntimeError('payload file %s does not come out as described' % entry['path'])
        with open(path, 'wb') as f:
            f.write(data)
