/*
 * Appends bencoding to one string while a stack of open containers checks the order of calls. Each
 * value passes BeforeValue first, which rejects it where a key is due or the output is already
 * whole. In a dictionary, calls alternate between Key and one value. Finish or FinishSpliced hands
 * over the result and leaves the writer ready for another value.
 */
#include "codec/BencodeWriter.h"

#include <charconv>
#include <stdexcept>
#include <utility>

namespace {

void AppendNumber(std::string& out, std::int64_t value) {
    char digits[24];
    const std::to_chars_result end = std::to_chars(digits, digits + sizeof digits, value);
    out.append(digits, end.ptr);
}

}  // namespace

void BencodeWriter::BeforeValue() {
    if (open.empty()) {
        if (complete) {
            throw std::logic_error("bencode: a second top-level value");
        }
        return;
    }
    Open& container = open.back();
    if (container.isDict) {
        if (container.keyDue) {
            throw std::logic_error("bencode: a value where a key is due");
        }
        // Set before the value is written, so that the dictionary is ready for its next key once a
        // nested container closes.
        container.keyDue = true;
    }
}

BencodeWriter& BencodeWriter::Int(std::int64_t value) {
    BeforeValue();
    out.push_back('i');
    AppendNumber(out, value);
    out.push_back('e');
    complete = open.empty();
    return *this;
}

BencodeWriter& BencodeWriter::Bytes(std::string_view bytes) {
    return BytesFilled(bytes.size(), [bytes](std::string& output) { output.append(bytes); });
}

std::size_t BencodeWriter::BeginBytes(std::size_t length) {
    BeforeValue();
    AppendNumber(out, static_cast<std::int64_t>(length));
    out.push_back(':');
    // An offset rather than a pointer, because filling may make the string reallocate.
    return out.size();
}

BencodeWriter& BencodeWriter::EndBytes(std::size_t start, std::size_t length) {
    if (out.size() - start != length) {
        throw std::logic_error("bencode: a byte string of another length than announced");
    }
    complete = open.empty();
    return *this;
}

BencodeWriter& BencodeWriter::Raw(std::string_view encoded) {
    BeforeValue();
    out.append(encoded);
    complete = open.empty();
    return *this;
}

BencodeWriter& BencodeWriter::Spliced(std::string_view encoded) {
    BeforeValue();
    // The offset counts only the writer's own bytes: after "d4:info" it is 7, and the bytes
    // written after the view also start at 7.
    splices.push_back({out.size(), encoded});
    complete = open.empty();
    return *this;
}

BencodeWriter& BencodeWriter::BeginList() {
    BeforeValue();
    out.push_back('l');
    open.push_back(Open{false, false, {}});
    return *this;
}

BencodeWriter& BencodeWriter::BeginDict() {
    BeforeValue();
    out.push_back('d');
    open.push_back(Open{true, true, {}});
    return *this;
}

BencodeWriter& BencodeWriter::Key(std::string_view key) {
    if (open.empty() || !open.back().isDict || !open.back().keyDue) {
        throw std::logic_error("bencode: a key where none is due");
    }
    Open& dict = open.back();
    // hasKey tells an empty first key from no key yet, as "" <= "" would otherwise refuse it. A
    // repeated key is refused too.
    if (dict.hasKey && key <= dict.lastKey) {
        throw std::logic_error("bencode: key out of order: " + std::string(key));
    }
    dict.lastKey.assign(key);
    dict.hasKey = true;
    dict.keyDue = false;
    AppendNumber(out, static_cast<std::int64_t>(key.size()));
    out.push_back(':');
    out.append(key);
    return *this;
}

BencodeWriter& BencodeWriter::End() {
    // A dictionary whose last key has no value cannot be closed.
    if (open.empty() || (open.back().isDict && !open.back().keyDue)) {
        throw std::logic_error("bencode: End without a complete open container");
    }
    open.pop_back();
    out.push_back('e');
    complete = open.empty();
    return *this;
}

void BencodeWriter::EndOutput() {
    if (!open.empty() || !complete) {
        throw std::logic_error("bencode: Finish before the value is complete");
    }
    complete = false;
}

std::string BencodeWriter::Finish() {
    // Comes before EndOutput, which FinishSpliced calls itself: a second call would find complete
    // cleared and throw.
    if (!splices.empty()) {
        return FinishSpliced().Joined();
    }
    EndOutput();
    std::string result = std::move(out);
    // A moved-from string has unspecified contents, so it is emptied explicitly.
    out.clear();
    return result;
}

SplicedBytes BencodeWriter::FinishSpliced() {
    EndOutput();
    SplicedBytes result(std::move(out), std::move(splices));
    out.clear();
    splices.clear();
    return result;
}
