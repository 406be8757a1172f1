#pragma once

#include <boost/filesystem/path.hpp>
#include <cstdlib>
#include <map>
#include <string>

#include "support/RunProgram.h"

// Runs of the built program with the fault injector (FaultInjector.c beside this file) preloaded.

// The options of a run with the injector preloaded, counting only the calls on paths that hold
// target, set as fault gives ("KILL_AT" for TM_FAULT_KILL_AT and so on).
inline ProgramOptions Injected(const boost::filesystem::path& target,
                               const std::map<std::string, std::string>& fault) {
    ProgramOptions options;
    const char* asan = std::getenv("ASAN_OPTIONS");
    options.env["ASAN_OPTIONS"] =
        std::string(asan != nullptr ? asan : "") + ":verify_asan_link_order=0";
    options.env["LD_PRELOAD"] = std::string(TM_FAULT_INJECTOR);
    options.env["TM_FAULT_ONLY"] = target.string();
    for (const auto& [name, value] : fault) {
        options.env["TM_FAULT_" + name] = value;
    }
    return options;
}

// The content of name's file in files, or "(missing)".
inline std::string FileAt(const std::map<std::string, std::string>& files,
                          const std::string& name) {
    const auto found = files.find(name);
    return found == files.end() ? "(missing)" : found->second;
}
