#pragma once

#include <string>

#include "store/ClientEnvironment.h"

// This process's environment and user. Reads the environment, which no other thread may change
// meanwhile.
class CurrentEnvironment : public ClientEnvironment {
public:
    std::string Variable(const char* name) const override;
    std::string AccountHome() const override;
};
