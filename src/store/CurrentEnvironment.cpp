/*
 * Answers from this process's own variables and its user's password entry.
 */
#include "store/CurrentEnvironment.h"

#include <pwd.h>
#include <unistd.h>

#include "common/Environment.h"

std::string CurrentEnvironment::Variable(const char* name) const {
    return EnvironmentValue(name);
}

std::string HomeOfUser(uid_t uid) {
    // The entry lies in storage that a later getpwuid may overwrite, so pw_dir is copied into the
    // returned string.
    const passwd* user = getpwuid(uid);
    return user != nullptr && user->pw_dir != nullptr ? user->pw_dir : "";
}

std::string CurrentEnvironment::AccountHome() const {
    return HomeOfUser(getuid());
}
