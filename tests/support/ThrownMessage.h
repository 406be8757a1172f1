#pragma once

#include <exception>
#include <string>

// What call throws, as its what(), or "no failure" when it returns.
template <typename Call>
std::string ThrownMessage(Call call) {
    try {
        call();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "no failure";
}
