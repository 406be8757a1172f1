#include "deluge/DelugeStateStore.h"

#include <boost/filesystem/operations.hpp>
#include <exception>
#include <future>
#include <istream>
#include <iterator>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>

#include "codec/BencodeDecoder.h"
#include "codec/DecodeError.h"
#include "codec/PickleDecoder.h"
#include "common/Exception.h"
#include "common/FileError.h"
#include "deluge/DelugeFormat.h"
#include "deluge/DelugeLabels.h"
#include "deluge/DelugeTarget.h"
#include "deluge/DelugeTorrentStateIterator.h"
#include "io/IFileStreamProvider.h"
#include "io/MappedFile.h"
#include "io/PathKind.h"

namespace {

// "state/torrents.state": what makes a Deluge directory.
std::string StateFileNeeded() {
    return std::string(kDelugeStateDir) + "/" + kDelugeStateFile;
}

[[noreturn]] void ThrowBadConfigDir(const boost::filesystem::path& configDir) {
    throw Exception("Bad Deluge configuration directory: \"" + configDir.string() + "\" has no " +
                    StateFileNeeded());
}

// Decodes a state file, mapped into memory: the document's strings point into the file's pages,
// of which only those read are in memory. A failure to decode is a FileError "<file>: <reason>".
template <typename Decoder>
Document DecodeFile(const boost::filesystem::path& file, std::shared_ptr<const MappedFile> bytes,
                    Decoder decode) {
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
    return DecodeFile(file, std::make_shared<const MappedFile>(file, provider), DecodeBencodeFile);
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
    return IsRegularFile(configDir / kDelugeStateDir / kDelugeStateFile);
}

std::unique_ptr<IForwardIterator<Box>> DelugeStateStore::ExportBoxes(
    const boost::filesystem::path& configDir, IFileStreamProvider& fileStreamProvider,
    Reporter& report) {
    if (!IsValidConfigDir(configDir)) {
        ThrowBadConfigDir(configDir);
    }
    const boost::filesystem::path stateDir = configDir / kDelugeStateDir;
    // Both files at once, the fast-resume data on a thread of its own. A failure of the
    // fast-resume data is still reported first.
    auto fastResumeRead = InBackground(
        [&] { return ReadFastResume(stateDir / kDelugeFastResumeFile, fileStreamProvider); });
    Document torrentState;
    int pickleProtocol = 0;
    std::exception_ptr stateFailure;
    try {
        const boost::filesystem::path stateFile = stateDir / kDelugeStateFile;
        auto bytes = std::make_shared<const MappedFile>(stateFile, fileStreamProvider);
        pickleProtocol = StatePickleProtocol(bytes->Bytes());
        torrentState = DecodeFile(stateFile, std::move(bytes), DecodePickleFile);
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
    const boost::filesystem::path& configDir, IFileStreamProvider& fileStreamProvider,
    Reporter& report) {
    // A state directory without a state in it is what a run killed before its commit leaves of a
    // new directory (or a Deluge that never saved its state): a new one still.
    if (!IsValidConfigDir(configDir) && !IsMissingOrEmptyDirectory(configDir) &&
        !IsDirectory(configDir / kDelugeStateDir)) {
        ThrowBadConfigDir(configDir);
    }
    return std::make_unique<DelugeTarget>(configDir, fileStreamProvider, report);
}
