#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "codec/SplicedBytes.h"

// Writes one bencoded value into a string, as it goes, with no tree in between. Dictionary keys
// must be given in ascending byte order, as bencoding requires; a key out of order, a value
// where a key is due, an End without an open container or Finish with one still open is a
// programming error and throws std::logic_error. Integers are plain ASCII whatever the global
// locale. Not thread-safe; one writer per output.
class BencodeWriter {
public:
    // Makes room for an output of about bytes, so that it does not grow by copies.
    void Reserve(std::size_t bytes) { out.reserve(bytes); }

    BencodeWriter& Int(std::int64_t value);
    BencodeWriter& Bytes(std::string_view bytes);
    // A byte string of length bytes that fill (called once with the output) appends itself: a
    // large value made in place, never first aside and then copied. Appending any other number
    // of bytes is a programming error: std::logic_error.
    template <typename Fill>
    BencodeWriter& BytesFilled(std::size_t length, Fill fill) {
        const std::size_t start = BeginBytes(length);
        fill(out);
        return EndBytes(start, length);
    }
    // Bytes that already are one bencoded value (an "info" dictionary as the source had it).
    BencodeWriter& Raw(std::string_view encoded);
    // The same, kept as a view rather than copied: it must outlive what FinishSpliced returns.
    BencodeWriter& Spliced(std::string_view encoded);
    BencodeWriter& BeginList();
    BencodeWriter& BeginDict();
    BencodeWriter& Key(std::string_view key);
    BencodeWriter& End();

    // The encoding of the one value written; the writer is empty afterwards.
    std::string Finish();
    // The same as the writer's bytes with the views of Spliced between them.
    SplicedBytes FinishSpliced();

private:
    struct Open {
        bool isDict;
        bool keyDue;          // a dictionary waiting for its next key
        std::string lastKey;  // of a dictionary, to check the order
        bool hasKey = false;
    };

    void BeforeValue();
    // The length prefix of a byte string; returns where its bytes start.
    std::size_t BeginBytes(std::size_t length);
    BencodeWriter& EndBytes(std::size_t start, std::size_t length);
    // Checks that one whole value was written, and starts the next.
    void EndOutput();

    std::string out;
    std::vector<SplicedBytes::Splice> splices;
    std::vector<Open> open;
    bool complete = false;  // a whole top-level value is written
};
