/*
 * Chooses between holding a torrent file's bytes in memory and mapping them, and sends each
 * operation to whichever is in use. A set mapping takes precedence over owned bytes.
 */
#include "model/MetainfoBytes.h"

#include <istream>
#include <utility>

#include "codec/BencodeDecoder.h"
#include "io/ReadFile.h"

MetainfoBytes& MetainfoBytes::operator=(std::string bytes) {
    owned = std::move(bytes);
    // A mapping left here would hide the new bytes from View().
    mapped.reset();
    return *this;
}

MetainfoBytes MetainfoBytes::Read(const boost::filesystem::path& file,
                                  IFileStreamProvider& provider) {
    std::unique_ptr<std::istream> stream = provider.OpenRead(file);
    const std::optional<std::size_t> size = MappedFile::RegularFileSize(*stream);
    if (size && *size >= kMappedFrom) {
        // The mapping takes over the stream that was already opened and measured, so the file is
        // not opened twice.
        return MetainfoBytes(std::make_shared<const MappedFile>(file, std::move(stream)));
    }
    return MetainfoBytes(ReadWholeFile(file, *stream));
}

void MetainfoBytes::clear() {
    owned.clear();
    mapped.reset();
}

std::optional<FileRange> MetainfoBytes::Range(std::string_view part) const {
    return mapped ? mapped->Range(part) : std::nullopt;
}

Document MetainfoBytes::Decoded() const {
    return mapped ? DecodeBencodeFile(mapped) : DecodeBencode(owned);
}

void MetainfoBytes::Release() const {
    if (mapped) {
        mapped->Release(mapped->Bytes());
    }
}
