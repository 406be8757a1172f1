#include "store/CurrentEnvironment.h"

#include <pwd.h>
#include <unistd.h>

#include "common/Environment.h"

std::string CurrentEnvironment::Variable(const char* name) const {
    return EnvironmentValue(name);
}

std::string CurrentEnvironment::AccountHome() const {
    const passwd* user = getpwuid(getuid());
    return user != nullptr && user->pw_dir != nullptr ? user->pw_dir : "";
}
