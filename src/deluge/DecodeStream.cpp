/*
 * Turns a stream's failure during decoding into an Exception that names the file; eofbit, still
 * set after the throw, picks the wording.
 */
#include "deluge/DecodeStream.h"

#include "common/Exception.h"

void DecodeStream(std::istream& stream, const boost::filesystem::path& file,
                  IStructuredDataCodec& codec, Json::Value& value) {
    try {
        codec.Decode(stream, value);
    } catch (const std::ios_base::failure&) {
        throw Exception((stream.eof() ? "Unexpected end of file: " : "Unable to read: ") +
                        file.string());
    }
}
