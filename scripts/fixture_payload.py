"""Payload bytes shared by the fixture helpers, so that every fixture set holds the same data."""


def file_bytes(path, size):
    """Deterministic, compressible content: numbered text lines naming the file."""
    out = bytearray()
    line = 0
    while len(out) < size:
        out += ('%s line %06d\n' % (path, line)).encode()
        line += 1
    return bytes(out[:size])
