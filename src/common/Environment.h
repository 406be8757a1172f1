#pragma once

#include <string>

// The value of the environment variable name, or an empty text when it is unset. Reads the
// process's environment, which no other thread may change meanwhile.
std::string EnvironmentValue(const char* name);
