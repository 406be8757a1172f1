#pragma once

#include <exception>
#include <string>

// The failure type of everything this program detects itself. Carries one UTF-8 message, which
// is all a user ever sees of it ("Error: " + what()). Thrown by value, caught as
// const std::exception&.
class Exception : public std::exception {
public:
    explicit Exception(std::string message);

    const char* what() const noexcept override;

private:
    std::string message;
};
