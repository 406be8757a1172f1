/*
 * Judges and produces canonical bencoding for decoded values. The check compares each value's raw
 * bytes with the size or text its canonical form would have, recursing into containers, and builds
 * no output. Writing walks the same tree through a BencodeWriter and relies on the decoder having
 * sorted the members, since the writer refuses a key that does not ascend.
 */
#include "codec/BencodeValue.h"

#include <algorithm>
#include <charconv>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>

namespace {

// The digits of value in base 10.
std::size_t DecimalDigits(std::uint64_t value) {
    std::size_t digits = 1;
    for (; value >= 10; value /= 10) {
        ++digits;
    }
    return digits;
}

}  // namespace

// The decoder keeps one of equal keys and sorts the members, so a dictionary is canonical when
// its members come in the order of its bytes and those bytes hold nothing else.
bool IsCanonicalBencode(const Value& value) {
    const std::string_view raw = value.Raw();
    switch (value.GetKind()) {
        case Value::Kind::Int: {
            char text[24];
            const auto written = std::to_chars(std::begin(text), std::end(text), value.AsInt());
            // Drops the 'i' and the 'e'. "i007e" leaves "007" against "7", and "i-0e" leaves "-0"
            // against "0", so neither is canonical.
            return raw.substr(1, raw.size() - 2) ==
                   std::string_view(text, static_cast<std::size_t>(written.ptr - text));
        }
        case Value::Kind::Bytes: {
            const std::size_t length = value.AsBytes().size();
            // A length prefix can only be too long through leading zeros: "04:spam" has 7 bytes
            // where 1 + 1 + 4 are due.
            return raw.size() == DecimalDigits(length) + 1 + length;
        }
        case Value::Kind::List:
            return std::all_of(value.begin(), value.end(),
                               [](const Value& element) { return IsCanonicalBencode(element); });
        case Value::Kind::Dict: {
            std::size_t canonicalSize = 2;
            const char* previous = nullptr;
            for (const Member* member = value.MembersBegin(); member != value.MembersEnd();
                 ++member) {
                // Members come sorted by key, so a value lying before its predecessor's means the
                // input had the keys in another order. Value positions are compared because
                // DecodeBencodeFile may have moved the keys out of the input.
                if (member->value.RawBegin() <= previous || !IsCanonicalBencode(member->value)) {
                    return false;
                }
                previous = member->value.RawBegin();
                canonicalSize += DecimalDigits(member->key.size()) + 1 + member->key.size() +
                                 member->value.Raw().size();
            }
            // Extra bytes are a zero-padded key length or a dropped repeat: "d1:ai1e1:ai2ee" has
            // 14 bytes against 8 counted.
            return canonicalSize == raw.size();
        }
        case Value::Kind::BigInt: {
            const std::string_view digits = value.Digits();
            return digits[digits.front() == '-' ? 1 : 0] != '0' &&
                   raw.substr(1, raw.size() - 2) == digits;
        }
        default:
            return false;  // not bencoding at all (a pickled value)
    }
}

void WriteCanonical(BencodeWriter& writer, const Value& value) {
    switch (value.GetKind()) {
        case Value::Kind::Int:
            writer.Int(value.AsInt());
            break;
        case Value::Kind::BigInt: {
            const std::string_view digits = value.Digits();
            const bool negative = digits.front() == '-';
            std::string_view magnitude = digits.substr(negative ? 1 : 0);
            // For zeros alone the search gives npos, so the minimum keeps the last digit.
            magnitude.remove_prefix(
                std::min(magnitude.find_first_not_of('0'), magnitude.size() - 1));
            // Int takes 64 bits at most, so the number goes in as ready-made text.
            writer.Raw("i" + std::string(negative ? "-" : "") + std::string(magnitude) + "e");
            break;
        }
        case Value::Kind::Bytes:
            writer.Bytes(value.AsBytes());
            break;
        case Value::Kind::List:
            writer.BeginList();
            for (const Value& element : value) WriteCanonical(writer, element);
            writer.End();
            break;
        case Value::Kind::Dict:
            writer.BeginDict();
            for (const Member* member = value.MembersBegin(); member != value.MembersEnd();
                 ++member) {
                writer.Key(member->key);
                WriteCanonical(writer, member->value);
            }
            writer.End();
            break;
        default:
            throw std::logic_error("bencode: a value bencoding cannot hold");
    }
}

std::string CanonicalBencode(const Value& value) {
    BencodeWriter writer;
    WriteCanonical(writer, value);
    return writer.Finish();
}
