#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "codec/Value.h"

// Bencoding read exactly as libtorrent 2.0 reads it (lt::bdecode, which Deluge loads its files
// with), so that a file is taken here when and only when libtorrent takes it:
//  - integers: "i", an optional "-", at least one digit, "e"; leading zeros and "-0" are
//    accepted; an integer beyond 64 bits is accepted and decodes as Kind::BigInt;
//  - strings: decimal length (leading zeros accepted), ":", that many bytes;
//  - dictionary keys must be strings; keys out of order are accepted (the Value sorts them) and
//    of a repeated key the first is kept, as libtorrent's dict_find finds it;
//  - at most 99 nested lists and dictionaries and 2,000,000 items (every integer and string one,
//    every list and dictionary two), libtorrent's default limits;
//  - bytes after the first complete value are ignored, as libtorrent ignores them.
// Transmission differs: it refuses leading zeros and "-0" in integers. Deluge's files are written
// and read by libtorrent, so libtorrent's rules decide here. Every Value knows its raw bytes.
//
// Anything else throws DecodeError naming the fault and its offset ("byte 0x78 at offset 3 is
// not a digit"). Thread-safe: no shared state.

// Decodes the whole of bytes, which the document keeps.
Document DecodeBencode(std::string bytes);

// The same for bytes that can be handed back to the system (a mapped file): the keys of the top
// dictionary are copied into the document, so that finding a member reads no input byte, and the
// input's pages are released once decoded (DocumentBytes::Release): only what is read of it
// later, one member's value at a time, comes back into memory.
Document DecodeBencodeFile(std::shared_ptr<const DocumentBytes> bytes);

// As DecodeBencode, but the document points into bytes, which must outlive it.
Document DecodeBencodeView(std::string_view bytes);

// A member of a metainfo file's top-level dictionary: its key and the raw bytes of its value,
// both views into the metainfo.
struct RawMember {
    std::string_view key;
    std::string_view raw;
};

// The top-level members of metainfo in ascending key order (as BencodeWriter takes them), each
// with its value's bytes as they are in the file: a writer can replace "announce" and
// "announce-list" and copy every other member, "info" above all, byte for byte. Throws
// DecodeError when metainfo is not bencoding or not a dictionary.
std::vector<RawMember> TopLevelMembers(std::string_view metainfo);
