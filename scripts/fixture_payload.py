"""Payload bytes and metainfo shared by the fixture helpers, so that every fixture set holds the
same data."""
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


def write_payload(root, files, piece_length=0, only_pieces=None):
    """Writes files ([(path relative to root, size in bytes)], in the torrent's order) with their
    file_bytes under root; with only_pieces (indices of pieces of piece_length bytes), every byte
    of another piece is zero."""
    offset = 0
    for rel, size in files:
        data = bytearray(file_bytes(rel, size))
        if only_pieces is not None:
            for at in range(size):
                if (offset + at) // piece_length not in only_pieces:
                    data[at] = 0
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, 'wb') as out:
            out.write(data)
        offset += size


def make_torrent(root, files, piece_length, tiers, comment, out, v1_only=True):
    """Writes out: the metainfo of files (as for write_payload, their data under root) in
    pieces of piece_length bytes, announce URL tiers[i] as tier i, comment, and the fixtures'
    creator; v1 only, or else a v1+v2 hybrid. Needs libtorrent, which the tests that place a
    payload do without."""
    import libtorrent as lt
    storage = lt.file_storage()
    for rel, size in files:  # in this order, not the directory's
        storage.add_file(rel, size)
    creator = lt.create_torrent(storage, piece_length,
                                flags=lt.create_torrent.v1_only if v1_only else 0)
    for tier, url in enumerate(tiers):
        creator.add_tracker(url, tier)
    creator.set_comment(comment)
    creator.set_creator('torrent-mover fixtures')
    lt.set_piece_hashes(creator, root)
    with open(out, 'wb') as f:
        f.write(lt.bencode(creator.generate()))


def write_sources(work_dir, data_dir, set_name, payloads, local, piece_length, tiers, damage):
    """What a set driven against one seeder starts from: under work_dir, src/ with every payload
    of payloads (key -> files, as for write_payload), metainfo/<key>.torrent for each (announce
    URLs tiers(key)), and each payload again, in data_dir for the keys of local (the client
    finds those there) and in seed/ for the others (the seeder's copy). damage is (path,
    offset): the seeder's copy of that file is zeros from offset on, so the client stops
    part-way. Returns the seed/ and metainfo/ directories."""
    src_dir, seed_dir, torrent_dir = (os.path.join(work_dir, d)
                                      for d in ('src', 'seed', 'metainfo'))
    for d in (src_dir, seed_dir, torrent_dir):
        os.makedirs(d)
    for key, files in payloads.items():
        write_payload(src_dir, files)
        make_torrent(src_dir, files, piece_length, tiers(key),
                     'torrent-mover fixture %s %s' % (set_name, key),
                     os.path.join(torrent_dir, key + '.torrent'))
        write_payload(data_dir if key in local else seed_dir, files)
    path, offset = damage
    with open(os.path.join(seed_dir, path), 'r+b') as f:
        f.seek(offset)
        f.write(b'\0' * (os.fstat(f.fileno()).st_size - offset))
    return seed_dir, torrent_dir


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
