#include "deluge/DelugeStateStore.h"

#include <boost/filesystem/operations.hpp>
#include <cstdlib>
#include <exception>
#include <future>
#include <istream>

#include "codec/BencodeCodec.h"
#include "codec/PickleCodec.h"
#include "common/Exception.h"
#include "deluge/DecodeStream.h"
#include "deluge/DelugeTorrentStateIterator.h"
#include "io/IFileStreamProvider.h"

namespace {

const char kStateDir[] = "state";
const char kFastResumeFile[] = "torrents.fastresume";
const char kTorrentStateFile[] = "torrents.state";

// The value of an environment variable, or an empty text when it is unset.
std::string Environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// Where Deluge keeps its configuration for this user: under the application-data directory on
// Windows, else under the XDG configuration directory. Empty when the variables give none.
boost::filesystem::path DefaultConfigDir() {
    const std::string appData = Environment("APPDATA");
    if (!appData.empty()) {
        return boost::filesystem::path(appData) / "deluge";
    }
    const boost::filesystem::path xdgConfigHome = Environment("XDG_CONFIG_HOME");
    if (xdgConfigHome.is_absolute()) {
        return xdgConfigHome / "deluge";
    }
    const std::string home = Environment("HOME");
    if (!home.empty()) {
        return boost::filesystem::path(home) / ".config" / "deluge";
    }
    return {};
}

bool IsRegularFile(const boost::filesystem::path& path) {
    boost::system::error_code error;
    return boost::filesystem::is_regular_file(boost::filesystem::status(path, error));
}

[[noreturn]] void ThrowBadConfigDir(const boost::filesystem::path& configDir) {
    throw Exception("Bad Deluge configuration directory: \"" + configDir.string() + "\"");
}

// The protocol a pickle stream was written with: protocols 2 and later begin with the PROTO
// opcode 0x80 and the protocol number, earlier ones have no header (reported as 0). Leaves the
// stream at its beginning.
int PeekPickleProtocol(std::istream& stream) {
    std::streambuf& buffer = *stream.rdbuf();
    char header[2] = {};
    const std::streamsize read = buffer.sgetn(header, sizeof header);
    if (buffer.pubseekpos(0, std::ios_base::in) != std::streampos(0)) {
        throw Exception(std::string("Unable to read \"") + kTorrentStateFile + "\"");
    }
    const bool hasHeader = read == 2 && static_cast<unsigned char>(header[0]) == 0x80;
    return hasHeader ? static_cast<unsigned char>(header[1]) : 0;
}

}  // namespace

ClientId DelugeStateStore::GetClient() {
    return ClientId::Deluge;
}

boost::filesystem::path DelugeStateStore::FindConfigDir() {
    const boost::filesystem::path candidate = DefaultConfigDir();
    if (candidate.empty() || !IsValidConfigDir(candidate)) {
        return {};
    }
    return candidate;
}

bool DelugeStateStore::IsValidConfigDir(const boost::filesystem::path& configDir) {
    const boost::filesystem::path stateDir = configDir / kStateDir;
    return IsRegularFile(stateDir / kFastResumeFile) && IsRegularFile(stateDir / kTorrentStateFile);
}

std::unique_ptr<IForwardIterator<Box>> DelugeStateStore::ExportBoxes(
    const boost::filesystem::path& configDir, IFileStreamProvider& fileStreamProvider) {
    if (!IsValidConfigDir(configDir)) {
        ThrowBadConfigDir(configDir);
    }
    const boost::filesystem::path stateDir = configDir / kStateDir;
    const boost::filesystem::path fastResumeFile = stateDir / kFastResumeFile;
    const auto fastResumeStream = fileStreamProvider.OpenRead(fastResumeFile);
    auto fastResume = std::make_unique<Json::Value>();
    // The fast-resume data is decoded on a thread of its own (or here, later, when no thread can
    // be started) while this one decodes the state; the future's destructor waits for it.
    std::future<void> fastResumeDecoded =
        std::async(std::launch::async | std::launch::deferred, [&] {
            BencodeCodec codec;
            DecodeStream(*fastResumeStream, fastResumeFile, codec, *fastResume);
        });
    auto torrentState = std::make_unique<Json::Value>();
    int pickleProtocol = 0;
    std::exception_ptr stateFailure;
    try {
        const boost::filesystem::path file = stateDir / kTorrentStateFile;
        const auto stream = fileStreamProvider.OpenRead(file);
        pickleProtocol = PeekPickleProtocol(*stream);
        PickleCodec codec;
        DecodeStream(*stream, file, codec, *torrentState);
    } catch (...) {
        stateFailure = std::current_exception();
    }
    fastResumeDecoded.get();  // a failure of the fast-resume data is reported first
    if (stateFailure) {
        std::rethrow_exception(stateFailure);
    }
    return std::make_unique<DelugeTorrentStateIterator>(stateDir, std::move(fastResume),
                                                        std::move(torrentState), fileStreamProvider,
                                                        pickleProtocol);
}

void DelugeStateStore::ImportBoxes(const boost::filesystem::path& configDir,
                                   std::unique_ptr<IForwardIterator<Box>>, IFileStreamProvider&,
                                   ImportReport&) {
    if (!IsValidConfigDir(configDir)) {
        ThrowBadConfigDir(configDir);
    }
    throw Exception("Deluge cannot be a migration target yet");
}
