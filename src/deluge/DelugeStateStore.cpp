#include "deluge/DelugeStateStore.h"

#include <boost/filesystem/operations.hpp>
#include <exception>
#include <future>
#include <istream>
#include <iterator>
#include <optional>
#include <system_error>

#include "codec/BencodeDecoder.h"
#include "codec/DecodeError.h"
#include "codec/PickleDecoder.h"
#include "common/Exception.h"
#include "common/FileError.h"
#include "deluge/DelugeLabels.h"
#include "deluge/DelugeTorrentStateIterator.h"
#include "io/IFileStreamProvider.h"
#include "io/PathKind.h"
#include "io/ReadFile.h"

namespace {

const char kStateDir[] = "state";
const char kFastResumeFile[] = "torrents.fastresume";
const char kTorrentStateFile[] = "torrents.state";

// The protocol a pickle was written with: protocols 2 and later begin with the PROTO opcode 0x80
// and the protocol number, earlier ones have no header (reported as 0).
int PickleProtocol(const std::string& bytes) {
    const bool hasHeader = bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0x80;
    return hasHeader ? static_cast<unsigned char>(bytes[1]) : 0;
}

// "state/torrents.state": what makes a Deluge directory.
std::string StateFileNeeded() {
    return std::string(kStateDir) + "/" + kTorrentStateFile;
}

[[noreturn]] void ThrowBadConfigDir(const boost::filesystem::path& configDir) {
    throw Exception("Bad Deluge configuration directory: \"" + configDir.string() + "\" has no " +
                    StateFileNeeded());
}

// Decodes the bytes of a state file; a failure is a FileError "<file>: <reason>".
template <typename Decoder>
Document DecodeFile(const boost::filesystem::path& file, std::string bytes, Decoder decode) {
    try {
        return decode(std::move(bytes));
    } catch (const DecodeError& error) {
        throw FileError(file.string(), file.string() + ": " + error.what());
    }
}

// Deluge writes no fast-resume file while it has no resume data; completion is then unknown.
std::optional<Document> ReadFastResume(const boost::filesystem::path& file,
                                       IFileStreamProvider& provider) {
    if (!IsRegularFile(file)) {
        return std::nullopt;
    }
    return DecodeFile(file, ReadWholeFile(file, provider), DecodeBencode);
}

// Runs function on a thread of its own, or, when no thread can be started, at the result's get().
template <typename Function>
auto InBackground(Function function) {
    try {
        return std::async(std::launch::async, function);
    } catch (const std::system_error&) {
        return std::async(std::launch::deferred, function);
    }
}

}  // namespace

std::string DelugeStateStore::Name() {
    return "Deluge";
}

std::string DelugeStateStore::ConfigDirNeeds() {
    return StateFileNeeded();
}

// Under the application-data directory on Windows, else under the XDG configuration directory.
std::vector<boost::filesystem::path> DelugeStateStore::DefaultDirs(
    const ClientEnvironment& environment) {
    const std::string appData = environment.Variable("APPDATA");
    if (!appData.empty()) {
        return {boost::filesystem::path(appData) / "deluge"};
    }
    const boost::filesystem::path xdgConfigHome = environment.Variable("XDG_CONFIG_HOME");
    if (xdgConfigHome.is_absolute()) {
        return {xdgConfigHome / "deluge"};
    }
    const std::string home = environment.Variable("HOME");
    if (!home.empty()) {
        return {boost::filesystem::path(home) / ".config" / "deluge"};
    }
    return {};
}

bool DelugeStateStore::IsValidConfigDir(const boost::filesystem::path& configDir) {
    return IsRegularFile(configDir / kStateDir / kTorrentStateFile);
}

std::unique_ptr<IForwardIterator<Box>> DelugeStateStore::ExportBoxes(
    const boost::filesystem::path& configDir, IFileStreamProvider& fileStreamProvider,
    Reporter& report) {
    if (!IsValidConfigDir(configDir)) {
        ThrowBadConfigDir(configDir);
    }
    const boost::filesystem::path stateDir = configDir / kStateDir;
    // Both files at once, the fast-resume data on a thread of its own. A failure of the
    // fast-resume data is still reported first.
    auto fastResumeRead = InBackground(
        [&] { return ReadFastResume(stateDir / kFastResumeFile, fileStreamProvider); });
    Document torrentState;
    int pickleProtocol = 0;
    std::exception_ptr stateFailure;
    try {
        const boost::filesystem::path stateFile = stateDir / kTorrentStateFile;
        std::string bytes = ReadWholeFile(stateFile, fileStreamProvider);
        pickleProtocol = PickleProtocol(bytes);
        torrentState = DecodeFile(stateFile, std::move(bytes), DecodePickle);
    } catch (...) {
        stateFailure = std::current_exception();
    }
    std::optional<Document> fastResume = fastResumeRead.get();
    if (stateFailure) {
        std::rethrow_exception(stateFailure);
    }
    DelugeLabels labels = ReadDelugeLabels(configDir, fileStreamProvider, report);
    try {
        return std::make_unique<DelugeTorrentStateIterator>(
            stateDir, std::move(torrentState), std::move(fastResume), std::move(labels),
            fileStreamProvider, pickleProtocol);
    } catch (const Exception& error) {
        // A state file that is not laid out as Deluge writes it; the message names the file.
        throw FileError(stateDir.string(), error.what());
    }
}

std::unique_ptr<ITorrentTarget> DelugeStateStore::OpenTarget(
    const boost::filesystem::path& configDir, IFileStreamProvider&, Reporter&) {
    if (!IsValidConfigDir(configDir)) {
        ThrowBadConfigDir(configDir);
    }
    throw Exception("Deluge cannot be a migration target yet");
}
