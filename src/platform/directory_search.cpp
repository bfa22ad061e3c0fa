// The directory search: find-first/find-next over the current directory.
#include <cerrno>
#include <cstring>
#include <sys/stat.h>

#include "platform/platform.h"
#include "storage/storage.h"

namespace platform {

namespace {

// Only ASCII letters fold, whatever the locale; other bytes must match exactly.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool globMatch(const char* name, const char* pattern) {
    // Iterative matching with one backtrack point for the last '*'.
    const char* star = nullptr;
    const char* resume = nullptr;
    while (*name) {
        if (*pattern == '*') {
            star = pattern++;
            resume = name;
        } else if (*pattern == '?' || (*pattern && lower(*pattern) == lower(*name))) {
            ++pattern;
            ++name;
        } else if (star) {
            // The last '*' takes one more character and matching resumes behind it: "a.b.adr"
            // against "*.adr" fails at 'b', then matches from the second dot.
            pattern = star + 1;
            name = ++resume;
        } else {
            return false;
        }
    }
    while (*pattern == '*') ++pattern;
    // The name is used up, so only trailing stars may remain in the pattern.
    return *pattern == '\0';
}

// A find-first with normal attributes reports files, not directories.
bool isFile(const dirent* entry) {
    if (entry->d_type == DT_REG) return true;
    // Links and unknown types need stat, which follows a link, so a link to a regular file counts
    // and a dangling one does not.
    if (entry->d_type != DT_LNK && entry->d_type != DT_UNKNOWN) return false;
    struct stat st {};
    return stat(entry->d_name, &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

bool matchesPattern(const std::string& name, const std::string& pattern) {
    if (globMatch(name.c_str(), pattern.c_str())) return true;
    // As on DOS, "NAME.*" also takes a name without any extension.
    if (pattern.size() >= 2 && pattern.compare(pattern.size() - 2, 2, ".*") == 0 &&
        name.find('.') == std::string::npos)
        return globMatch(name.c_str(), pattern.substr(0, pattern.size() - 2).c_str());
    return false;
}

DirectorySearch::~DirectorySearch() {
    if (dir_) closedir(dir_);
}

std::string DirectorySearch::next(const std::string& pattern, std::int16_t& done) {
    // The open stream holds the position between calls; a new pattern midway goes on from there.
    if (!dir_) {
        dir_ = opendir(".");
        if (!dir_) throw storage::FileError("searching the directory", ".", std::strerror(errno));
    }
    for (;;) {
        // readdir returns null both at the end and on failure; only errno tells them apart.
        errno = 0;
        dirent* entry = readdir(dir_);
        if (!entry) {
            // Saved first, since closedir may change errno.
            int error = errno;
            closedir(dir_);
            dir_ = nullptr;
            if (error != 0)
                throw storage::FileError("searching the directory", ".", std::strerror(error));
            done = 1;
            return "";
        }
        // The name is tested first, so stat runs only for matching entries.
        if (matchesPattern(entry->d_name, pattern) && isFile(entry)) {
            done = 0;
            return entry->d_name;
        }
    }
}

}  // namespace platform
