#pragma once

#include <string>

// The system's text for an errno value ("Read-only file system"), as strerror gives it but
// thread-safe. Never throws but std::bad_alloc.
std::string SystemErrorText(int error);
