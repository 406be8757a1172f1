#pragma once

#include <string>

// The environment a client's program runs in, from which it finds its default directories:
// this process's (CurrentEnvironment), or another process's as /proc shows it. Implementations
// say whether they are thread-safe.
class ClientEnvironment {
public:
    virtual ~ClientEnvironment() = default;

    // The value of the environment variable name, or "" when it is unset.
    virtual std::string Variable(const char* name) const = 0;

    // The home directory of the program's user in the password database, or "" when unknown.
    virtual std::string AccountHome() const = 0;
};
