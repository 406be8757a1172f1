// Decodes the input as bencoding. Whatever decodes must know its raw bytes (a prefix of the
// input), find every member of every dictionary by its key, and decode again to the same tree
// once written canonically.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "codec/BencodeDecoder.h"
#include "codec/BencodeWriter.h"
#include "codec/DecodeError.h"

namespace {

// Aborts instead of throwing, so a broken property ends the process where the fuzzer records the
// input, and no handler can swallow it.
void Check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

void Write(BencodeWriter& writer, const Value& value) {
    switch (value.GetKind()) {
        case Value::Kind::Int:
            writer.Int(value.AsInt());
            break;
        case Value::Kind::BigInt:
            // Written from its digit text, unchanged, so digits 123 come out as i123e and no
            // number conversion can lose any of them.
            writer.Raw("i" + std::string(value.Digits()) + "e");
            break;
        case Value::Kind::Bytes:
            writer.Bytes(value.AsBytes());
            break;
        case Value::Kind::List:
            writer.BeginList();
            for (const Value& element : value) Write(writer, element);
            writer.End();
            break;
        case Value::Kind::Dict:
            writer.BeginDict();
            for (const Member* m = value.MembersBegin(); m != value.MembersEnd(); ++m) {
                // Compares addresses, not contents: a lookup landing on another member with an
                // equal value still aborts. Two members sharing one key could not both pass, so
                // decoded keys have to be unique.
                Check(value.Find(m->key) == &m->value);
                writer.Key(m->key);
                Write(writer, m->value);
            }
            writer.End();
            break;
        default:
            Check(false);  // bencoding has no other kinds
    }
}

bool Same(const Value& a, const Value& b) {
    // Kinds come first so that the accessors below suit both sides; an Int and a BigInt with the
    // same digits count as different.
    if (a.GetKind() != b.GetKind()) return false;
    switch (a.GetKind()) {
        case Value::Kind::Int:
            return a.AsInt() == b.AsInt();
        case Value::Kind::BigInt:
            return a.Digits() == b.Digits();
        case Value::Kind::Bytes:
            return a.AsBytes() == b.AsBytes();
        case Value::Kind::List:
            if (a.Size() != b.Size()) return false;
            for (std::size_t i = 0; i < a.Size(); ++i) {
                if (!Same(a[i], b[i])) return false;
            }
            return true;
        case Value::Kind::Dict:
            if (a.Size() != b.Size()) return false;
            // Members are matched by position, so {a, b} against {b, a} is a difference even when
            // the values agree.
            for (std::size_t i = 0; i < a.Size(); ++i) {
                const Member& x = a.MembersBegin()[i];
                const Member& y = b.MembersBegin()[i];
                if (x.key != y.key || !Same(x.value, y.value)) return false;
            }
            return true;
        default:
            return false;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    Document document;
    try {
        document = DecodeBencode(bytes);
    } catch (const DecodeError&) {
        return 0;
    }
    const Value& root = document.Root();
    // Only the first Raw().size() bytes are compared, so bytes after the root value are tolerated,
    // while a Raw() longer than the input fails.
    Check(bytes.compare(0, root.Raw().size(), root.Raw()) == 0);
    BencodeWriter writer;
    Write(writer, root);
    // Stands outside the try block on purpose: if the written form cannot be decoded, the
    // DecodeError escapes and ends the run as a failure.
    const Document again = DecodeBencode(writer.Finish());
    Check(Same(root, again.Root()));
    return 0;
}
