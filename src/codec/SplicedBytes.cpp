/*
 * Interleaves a string with foreign views by cutting it at each splice offset, either as a list of
 * pieces or joined into one copy.
 */
#include "codec/SplicedBytes.h"

std::vector<std::string_view> SplicedBytes::Pieces() const {
    std::vector<std::string_view> pieces;
    const std::string_view ownBytes = own;
    std::size_t from = 0;
    for (const Splice& splice : splices) {
        // "abcd" with a splice at 2 gives "ab", the view, "cd"; equal offsets give an empty run
        // between their views.
        pieces.push_back(ownBytes.substr(from, splice.at - from));
        pieces.push_back(splice.bytes);
        from = splice.at;
    }
    pieces.push_back(ownBytes.substr(from));
    return pieces;
}

std::string SplicedBytes::Joined() const {
    std::string joined;
    for (const std::string_view piece : Pieces()) {
        joined.append(piece);
    }
    return joined;
}
