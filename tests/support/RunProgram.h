#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

// What a finished child process left behind.
struct ProgramResult {
    int status = -1;  // exit status, or -1 when it did not exit normally
    std::string out;
    std::string err;
};

// Options of one run: environment changes (a value of std::nullopt removes the variable) and the
// working directory (empty: the test's own).
struct ProgramOptions {
    std::map<std::string, std::optional<std::string>> env;
    std::string cwd;
};

namespace detail {

inline std::string ReadAll(int fd) {
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) {
        text.append(buffer, static_cast<std::size_t>(n));
    }
    close(fd);
    return text;
}

inline std::vector<std::string> MakeEnvironment(const ProgramOptions& options) {
    std::map<std::string, std::string> vars;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        std::string text = *entry;
        const auto eq = text.find('=');
        vars[text.substr(0, eq)] = eq == std::string::npos ? "" : text.substr(eq + 1);
    }
    for (const auto& [name, value] : options.env) {
        if (value) {
            vars[name] = *value;
        } else {
            vars.erase(name);
        }
    }
    std::vector<std::string> result;
    for (const auto& [name, value] : vars) {
        result.push_back(name + "=" + value);
    }
    return result;
}

inline std::vector<char*> MakeArgv(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (auto& s : strings) {
        pointers.push_back(s.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

}  // namespace detail

// Runs program with args (argv[0] is program itself), standard input closed, and collects its
// output. Standard error goes to a temporary file so that neither pipe can fill up and block.
inline ProgramResult RunProgram(const std::string& program, std::vector<std::string> args,
                                const ProgramOptions& options = {}) {
    args.insert(args.begin(), program);
    std::vector<std::string> env = detail::MakeEnvironment(options);
    int outPipe[2];
    char errName[] = "/tmp/tm-test-stderr-XXXXXX";
    const int errFd = mkstemp(errName);
    if (errFd < 0 || pipe(outPipe) != 0) {
        throw std::runtime_error("cannot set up child process");
    }
    unlink(errName);
    const pid_t pid = fork();
    if (pid == 0) {
        const int devNull = open("/dev/null", O_RDONLY);
        dup2(devNull, 0);
        dup2(outPipe[1], 1);
        dup2(errFd, 2);
        close(outPipe[0]);
        if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) {
            _exit(127);
        }
        auto argv = detail::MakeArgv(args);
        auto envp = detail::MakeArgv(env);
        execve(program.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    close(outPipe[1]);
    ProgramResult result;
    result.out = detail::ReadAll(outPipe[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    lseek(errFd, 0, SEEK_SET);
    result.err = detail::ReadAll(errFd);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}
