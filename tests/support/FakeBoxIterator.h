#pragma once

#include <atomic>
#include <cstddef>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/Exception.h"
#include "model/Box.h"
#include "store/IForwardIterator.h"

// Yields the given boxes in order. An index in failures is thrown once as
// Exception "Cannot read torrent <index>" and skipped, as the Deluge iterator does. Counts its
// calls; not thread-safe, as the real source is not.
class FakeBoxIterator : public IForwardIterator<Box> {
public:
    explicit FakeBoxIterator(std::vector<Box> boxes, std::set<std::size_t> failures = {},
                             std::atomic<int>* calls = nullptr)
        : boxes(std::move(boxes)), failures(std::move(failures)), calls(calls) {}

    bool Next(Box& box) override {
        if (calls != nullptr) {
            ++*calls;
        }
        if (position == boxes.size()) {
            return false;
        }
        const std::size_t index = position++;
        if (failures.count(index) != 0) {
            throw Exception("Cannot read torrent " + std::to_string(index));
        }
        box = boxes[index];
        return true;
    }

private:
    std::vector<Box> boxes;
    std::set<std::size_t> failures;
    std::atomic<int>* calls;
    std::size_t position = 0;
};

// A box for a single-file torrent of the given name whose info-hash is hash.
inline Box MakeTorrentBox(const std::string& name, const std::string& hash) {
    Box box;
    box.infoHash = hash;
    box.name = name;
    box.metainfo = "d4:infod6:lengthi5e4:name" + std::to_string(name.size()) + ":" + name +
                   "12:piece lengthi16384eee";
    box.pieceLength = 16384;
    box.savePath = "/data";
    box.blockSize = 16384;
    box.files.resize(1);
    box.files[0].length = 5;
    box.blocks = {Box::BlockInfo()};
    return box;
}
