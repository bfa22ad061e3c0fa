/*
 * Gives tests a scratch current directory, whole-file reading and writing, directory listings, and
 * ways to run code under a file size limit or without root's rights. TempDir and FileSizeLimit
 * change state of the whole process and restore it in their destructors, so they must be nested
 * like scopes. The two status functions fork instead, which leaves the test process itself
 * unchanged.
 */
#include "support/files.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <strings.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {

namespace {

// No test reaches the user's own vdir: those that keep books in step set
// ROLVEX_VDIR themselves.
[[maybe_unused]] const bool kNoVdirOfTheUser = [] { return unsetenv("ROLVEX_VDIR") == 0; }();

}  // namespace

TempDir::TempDir() {
    previous_ = std::filesystem::current_path();
    // mkdtemp writes the final name over the X characters, so it needs a string it may change.
    std::string pattern = (std::filesystem::temp_directory_path() / "rolvex-test-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
    std::filesystem::current_path(path_);
}

TempDir::~TempDir() {
    std::error_code ignored;
    // The directory is left before it is removed. Owner rights are added first, so that a folder
    // whose rights a test took away can be emptied, and errors are ignored because a destructor
    // must not throw.
    std::filesystem::current_path(previous_, ignored);
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
}

std::string readFile(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + name);
    std::ostringstream out;
    // For an empty file this sets out's failbit, but str() still gives the empty text.
    out << in.rdbuf();
    return out.str();
}

void writeFile(const std::string& name, const std::string& bytes) {
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out << bytes;
    if (!out) throw std::runtime_error("cannot write " + name);
}

bool fileExists(const std::string& name) { return std::filesystem::exists(name); }

std::vector<std::string> directoryEntries(const std::string& path) {
    std::vector<std::string> names;
    DIR* dir = opendir(path.c_str());
    if (!dir) throw std::runtime_error("cannot list " + path);
    while (dirent* e = readdir(dir)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

std::string cardFileOf(const std::string& folder, const std::string& fn) {
    for (const auto& [name, text] : cardFiles(folder))
        for (const char* end : {"\r\n", "\n"})
            if (text.find("\nFN:" + fn + end) != std::string::npos) return folder + "/" + name;
    return "";
}

std::map<std::string, std::string> cardFiles(const std::string& folder) {
    std::map<std::string, std::string> cards;
    if (!fileExists(folder)) return cards;
    for (const std::string& name : directoryEntries(folder))
        if (name.size() > 4 && name.ends_with(".vcf")) cards[name] = readFile(folder + "/" + name);
    return cards;
}

std::vector<std::string> adrFileNames() {
    std::vector<std::string> names;
    DIR* dir = opendir(".");
    if (!dir) throw std::runtime_error("cannot list the current directory");
    while (dirent* e = readdir(dir)) {
        const std::string name = e->d_name;
        // The length test comes first, as it keeps the pointer inside the name.
        if (name.size() > 4 && strcasecmp(name.c_str() + name.size() - 4, ".adr") == 0) names.push_back(name);
    }
    closedir(dir);
    return names;
}

FileSizeLimit::FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    // Ignoring SIGXFSZ before the limit drops turns an oversized write into an error instead of
    // the end of the process. Only the soft limit is lowered, so the destructor may raise it again
    // without privileges.
    previous_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved_;
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
}

FileSizeLimit::~FileSizeLimit() {
    // The limit goes back before the signal handling, so the low limit is never in force with
    // SIGXFSZ unignored.
    setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, previous_);
}

int statusUnderFileSizeLimit(long limit, const std::function<int()>& body) {
    const pid_t child = fork();
    if (child < 0) return -1;
    if (child == 0) {
        // Writing past the limit fails with EFBIG instead of raising SIGXFSZ.
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit files{static_cast<rlim_t>(limit), RLIM_INFINITY};
        if (setrlimit(RLIMIT_FSIZE, &files) != 0) _exit(126);
        // _exit skips the destructors and exit handlers the child inherited from the test, such as
        // a TempDir's removal. Only the low 8 bits of the result reach the parent.
        _exit(body());
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

int statusAsOrdinaryUser(const std::function<int()>& body) {
    const pid_t child = fork();
    if (child < 0) return -1;
    if (child == 0) {
        // The group goes first: once the user is switched, the process may no longer change its
        // group.
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
        _exit(body());
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

}  // namespace testsupport
