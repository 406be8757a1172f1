#pragma once

#include <string>

#include "codec/BencodeWriter.h"
#include "codec/Value.h"

// Writes a decoded bencoded value as canonical bencoding: dictionary keys in ascending byte
// order, each once, integers without leading zeros. A value decoded from canonical bytes comes
// out as those bytes. Throws std::logic_error (from the writer) for a value bencoding cannot
// hold (null, bool, double: only pickled values have them).
void WriteCanonical(BencodeWriter& writer, const Value& value);

// The canonical bencoding of value, as above.
std::string CanonicalBencode(const Value& value);

// Whether value's bytes are its canonical bencoding, as CanonicalBencode would give them, found
// without writing it again: integers and string lengths without leading zeros nor "-0",
// dictionary keys in ascending order and each once. False for a value bencoding cannot hold.
bool IsCanonicalBencode(const Value& value);
