#include "codec/MemberKeys.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace {

// Bounds of the process-wide store: far more distinct names than real data has, little memory.
constexpr std::size_t kMaxNameLength = 64;
constexpr std::size_t kMaxNames = 16384;

// The texts kept for the process, never freed (trees anywhere may refer to them).
class NameStore {
public:
    // The kept NUL-terminated copy of name, or nullptr when the store is full.
    const char* Keep(std::string_view name) {
        if (full.load(std::memory_order_relaxed)) {
            return nullptr;
        }
        const std::lock_guard<std::mutex> lock(mutex);
        const auto found = names.find(std::string(name));
        if (found != names.end()) {
            return found->c_str();
        }
        if (names.size() >= kMaxNames) {
            full.store(true, std::memory_order_relaxed);
            return nullptr;
        }
        return names.insert(std::string(name)).first->c_str();
    }

private:
    std::atomic<bool> full{false};
    std::mutex mutex;
    std::unordered_set<std::string> names;  // elements never move
};

NameStore& Store() {
    static NameStore* const store = new NameStore;  // outlives every tree, even at exit
    return *store;
}

// Names met this many times by a thread are kept; names that occur once (an info hash naming a
// torrent's entry) are not.
constexpr unsigned kSightingsToKeep = 2;
// Bound of a thread's table of names met but not yet kept; it starts afresh when full.
constexpr std::size_t kMaxCandidates = 4096;

// The kept text of name, looked up first in this thread's own table so that the store's lock is
// taken once per name and thread; nullptr when the name is not (yet) kept.
const char* KeptName(std::string_view name, bool metBefore) {
    thread_local std::unordered_map<std::string_view, const char*> seen;
    thread_local std::unordered_map<std::string, unsigned> candidates;
    const auto found = seen.find(name);
    if (found != seen.end()) {
        return found->second;
    }
    if (metBefore) {
        const char* kept = Store().Keep(name);
        if (kept != nullptr) {
            seen.emplace(std::string_view(kept, name.size()), kept);
        }
        return kept;
    }
    if (candidates.size() >= kMaxCandidates) {
        candidates.clear();
    }
    if (++candidates[std::string(name)] < kSightingsToKeep) {
        return nullptr;
    }
    candidates.erase(std::string(name));
    return KeptName(name, true);
}

// The kept text of the name, or nullptr when it is long, holds a NUL byte or cannot be kept.
const char* Kept(const char* begin, const char* end, bool metBefore) {
    const auto size = static_cast<std::size_t>(end - begin);
    if (size > kMaxNameLength || std::memchr(begin, '\0', size) != nullptr) {
        return nullptr;
    }
    return KeptName(std::string_view(begin, size), metBefore);
}

Json::Value& Slot(Json::Value& object, const char* kept, const char* begin, const char* end) {
    return kept != nullptr ? object[Json::StaticString(kept)] : *object.demand(begin, end);
}

}  // namespace

Json::Value& MemberSlot(Json::Value& object, const char* begin, const char* end) {
    return Slot(object, Kept(begin, end, false), begin, end);
}

MemberName::MemberName(const char* begin, const char* end) : text(begin, end) {}

Json::Value& MemberName::In(Json::Value& object) {
    if (kept == nullptr && ++uses == kSightingsToKeep) {
        kept = Kept(text.data(), text.data() + text.size(), true);
    }
    return Slot(object, kept, text.data(), text.data() + text.size());
}
