#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Bytes made of a writer's own and of views into bytes it was given (a metainfo's members), in
// order, the views never copied: a file written piece by piece, the long views copied in the
// kernel (store/StagedWrite.h). Owns its own bytes only: whatever the views point into must
// outlive it. A plain value; not synchronised.
class SplicedBytes {
public:
    // A view spliced in: its bytes go between own[0, at) and own[at, ...).
    struct Splice {
        std::size_t at;
        std::string_view bytes;
    };

    SplicedBytes() = default;
    // splices in ascending order of at, each at most own.size().
    SplicedBytes(std::string own, std::vector<Splice> splices)
        : own(std::move(own)), splices(std::move(splices)) {}

    // The bytes in order, own runs and views; valid while this object lives unchanged.
    std::vector<std::string_view> Pieces() const;
    // All of them in one string.
    std::string Joined() const;

private:
    std::string own;
    std::vector<Splice> splices;
};
