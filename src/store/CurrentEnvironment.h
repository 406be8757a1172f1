#pragma once

#include <sys/types.h>

#include <string>

#include "store/ClientEnvironment.h"

// The home directory of the user uid in the password database, or "" when unknown. Reads the
// database through getpwuid: main thread only.
std::string HomeOfUser(uid_t uid);

// This process's environment and user. Reads the environment, which no other thread may change
// meanwhile.
class CurrentEnvironment : public ClientEnvironment {
public:
    std::string Variable(const char* name) const override;
    std::string AccountHome() const override;
};
