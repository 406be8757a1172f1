#pragma once

#include <boost/filesystem/path.hpp>
#include <string>

#include "io/IFileStreamProvider.h"

// The whole content of file, opened through the provider and read to its end. Throws Exception
// "Unable to open for reading: <path>: <reason>" (the provider's) when it cannot be opened and
// "Unable to read: <path>: <reason>" when reading fails part way (an I/O error, a directory), the
// reason being the system's; a read error never passes for the end of the file. Safe from several
// threads at once as far as the provider is.
std::string ReadWholeFile(const boost::filesystem::path& file, IFileStreamProvider& provider);

// The same, for file already opened as stream (at its start): only the read, and its failure.
std::string ReadWholeFile(const boost::filesystem::path& file, std::istream& stream);
