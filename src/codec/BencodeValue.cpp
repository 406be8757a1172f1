/*
 * Walks a value tree depth first and replays it as calls on a BencodeWriter, going one call deeper
 * for each nested list or dictionary. CanonicalBencode runs that walk on a fresh writer and takes
 * the finished string.
 */
#include "codec/BencodeValue.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <string_view>

void WriteCanonical(BencodeWriter& writer, const Value& value) {
    switch (value.GetKind()) {
        case Value::Kind::Int:
            writer.Int(value.AsInt());
            break;
        case Value::Kind::BigInt: {
            const std::string_view digits = value.Digits();
            const bool negative = digits.front() == '-';
            std::string_view magnitude = digits.substr(negative ? 1 : 0);
            // The min keeps one digit when all are zeros, as find_first_not_of then gives npos.
            // From "-00099999999999999999999" the sign is set aside, three zeros go and
            // "i-99999999999999999999e" is written.
            magnitude.remove_prefix(
                std::min(magnitude.find_first_not_of('0'), magnitude.size() - 1));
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
                // Key throws unless each key is greater than the one before, so members must come
                // sorted and unique.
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
