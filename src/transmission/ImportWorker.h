#pragma once

#include <boost/filesystem/path.hpp>
#include <functional>
#include <string>

#include "io/IFileStreamProvider.h"
#include "model/Box.h"
#include "store/IForwardIterator.h"

// The pieces of TransmissionStateStore::ImportBoxes, apart so that they can be tested alone.

// Number of workers for a platform that reports hardwareThreads (0 when unknown): at least 1.
unsigned WorkerCount(unsigned hardwareThreads);

// The hardware threads this process may run on: the CPUs of its affinity mask, which taskset and
// cpusets narrow, or std::thread::hardware_concurrency() (every CPU of the machine, 0 when
// unknown) when the mask cannot be read.
unsigned UsableHardwareThreads();

// Runs work on count new threads and joins them all, in start order. When a thread cannot be
// started, the ones already started are joined and the failure is rethrown. work must not throw.
void RunWorkers(unsigned count, const std::function<void()>& work);

// "<name>.<first 16 characters of infoHash>". Throws Exception, naming the stem, when it is not
// a single file name (empty name, ".", "..", a "/" or NUL byte) or when "<stem>.torrent" is
// longer than 255 bytes.
std::string TorrentFileStem(const std::string& name, const std::string& infoHash);

// One worker: takes boxes from the shared iterator until it ends, and writes each as
// "torrents/<stem>.torrent" (written and closed first) and "resume/<stem>.resume" under
// configDir through the provider. The whole resume record and the stem are made before any file
// is opened. A torrent that fails, in boxes.Next or later, is reported on standard output as
// "xxx: <message>", whatever it staged is withdrawn with Discard, and the worker goes on with the
// next torrent; boxes must therefore move past an element it fails on. Never throws.
void ImportWorker(const boost::filesystem::path& configDir, IForwardIterator<Box>& boxes,
                  IFileStreamProvider& fileStreamProvider);
