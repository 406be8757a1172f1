/*
 * Reads a stream to its end and turns a stream failure into an Exception that names the file.
 */
#include "io/ReadFile.h"

#include <ios>
#include <istream>
#include <memory>
#include <system_error>

#include "codec/StreamBytes.h"
#include "common/Exception.h"
#include "common/Printable.h"
#include "common/SystemError.h"

std::string ReadWholeFile(const boost::filesystem::path& file, IFileStreamProvider& provider) {
    // The temporary stream lives until the full expression ends, so it outlasts the read.
    return ReadWholeFile(file, *provider.OpenRead(file));
}

std::string ReadWholeFile(const boost::filesystem::path& file, std::istream& stream) {
    try {
        return ReadAll(stream);
    } catch (const std::ios_base::failure& error) {
        // Only these categories carry an errno; another code's value would yield an unrelated
        // reason.
        const bool system = error.code().category() == std::system_category() ||
                            error.code().category() == std::generic_category();
        throw Exception("Unable to read: " + Printable(file.string()) +
                        (system ? ": " + SystemErrorText(error.code().value()) : std::string()));
    }
}
