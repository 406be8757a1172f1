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
    int signal = 0;   // the signal that ended it, or 0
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

// A temporary file, already unlinked, open for reading and writing; not inherited by children.
inline int AnonymousFile() {
    char name[] = "/tmp/tm-test-output-XXXXXX";
    const int fd = mkostemp(name, O_CLOEXEC);
    if (fd < 0) {
        throw std::runtime_error("cannot set up child process");
    }
    unlink(name);
    return fd;
}

// Forks and runs program with args (argv[0] is program itself) in the child, standard input
// closed, standard output on outFd and standard error on errFd. Returns the child's id.
inline pid_t Spawn(const std::string& program, std::vector<std::string> args,
                   const ProgramOptions& options, int outFd, int errFd) {
    args.insert(args.begin(), program);
    std::vector<std::string> env = MakeEnvironment(options);
    auto argv = MakeArgv(args);
    auto envp = MakeArgv(env);
    const pid_t pid = fork();
    if (pid == 0) {
        const int devNull = open("/dev/null", O_RDONLY);
        dup2(devNull, 0);
        dup2(outFd, 1);
        dup2(errFd, 2);
        if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) {
            _exit(127);
        }
        execve(program.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    if (pid < 0) {
        throw std::runtime_error("cannot start child process");
    }
    return pid;
}

inline void SetStatus(int status, ProgramResult& result) {
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
}

inline std::string ReadFromStart(int fd) {
    lseek(fd, 0, SEEK_SET);
    return ReadAll(fd);
}

}  // namespace detail

// Runs program with args (argv[0] is program itself), standard input closed, and collects its
// output. Standard error goes to a temporary file so that neither pipe can fill up and block.
inline ProgramResult RunProgram(const std::string& program, std::vector<std::string> args,
                                const ProgramOptions& options = {}) {
    int outPipe[2];
    const int errFd = detail::AnonymousFile();
    if (pipe2(outPipe, O_CLOEXEC) != 0) {
        throw std::runtime_error("cannot set up child process");
    }
    const pid_t pid = detail::Spawn(program, std::move(args), options, outPipe[1], errFd);
    close(outPipe[1]);
    ProgramResult result;
    result.out = detail::ReadAll(outPipe[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    result.err = detail::ReadFromStart(errFd);
    detail::SetStatus(status, result);
    return result;
}

// A program started by StartProgram and not yet finished.
struct StartedProgram {
    pid_t pid = -1;
    int outFd = -1;
    int errFd = -1;
};

// Starts program as RunProgram does but returns at once, with standard output and standard error
// going to temporary files, so that several programs can run side by side. Each started program
// must be passed to FinishProgram exactly once.
inline StartedProgram StartProgram(const std::string& program, std::vector<std::string> args,
                                   const ProgramOptions& options = {}) {
    StartedProgram started;
    started.outFd = detail::AnonymousFile();
    started.errFd = detail::AnonymousFile();
    started.pid = detail::Spawn(program, std::move(args), options, started.outFd, started.errFd);
    return started;
}

// Waits for a started program to end and collects what it left behind.
inline ProgramResult FinishProgram(const StartedProgram& started) {
    int status = 0;
    waitpid(started.pid, &status, 0);
    ProgramResult result;
    result.out = detail::ReadFromStart(started.outFd);
    result.err = detail::ReadFromStart(started.errFd);
    detail::SetStatus(status, result);
    return result;
}
