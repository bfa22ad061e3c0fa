// The user's data folder, where rolvex keeps its books when the desktop
// starts it (a menu starts programs in the home folder).
#include <cerrno>
#include <cstdlib>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/platform.h"

namespace platform {

namespace {

// A set, absolute value; a relative one counts as unset, as the base
// directory rules say.
std::string absoluteSetting(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && value[0] == '/' ? value : "";
}

}  // namespace

std::string dataFolder() {
    const std::string dataHome = absoluteSetting("XDG_DATA_HOME");
    if (!dataHome.empty()) return dataHome + "/rolvex";
    std::string home = absoluteSetting("HOME");
    if (home.empty()) {
        const passwd* user = getpwuid(getuid());
        if (user == nullptr || user->pw_dir == nullptr || user->pw_dir[0] != '/') return "";
        home = user->pw_dir;
    }
    return home + "/.local/share/rolvex";
}

int enterDataFolder(std::string& folder) {
    folder = dataFolder();
    if (folder.empty()) {
        errno = ENOENT;
        return -1;
    }
    // Each missing folder on the way made for this user alone: the books
    // hold addresses.
    for (std::size_t end = folder.find('/', 1);; end = folder.find('/', end + 1)) {
        const std::string part = folder.substr(0, end);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return -1;
        if (end == std::string::npos) break;
    }
    return ::chdir(folder.c_str());
}

}  // namespace platform
