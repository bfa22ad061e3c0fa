/*
 * Gives the fuzz targets a temporary working folder and helpers that read, write and look for
 * whole files. The folder is entered once per process and becomes the current one, so
 * enterScratchFolder has to run before relative names are used. Failed opens and writes go to
 * FUZZ_CHECK and are not returned.
 */
#include "fuzz.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace fuzz {

void enterScratchFolder() {
    static bool entered = false;
    if (entered) return;
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/rolvex-fuzz-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr || chdir(pattern.c_str()) != 0) {
        std::perror("rolvex fuzz: scratch folder");
        std::abort();
    }
    entered = true;
    // Gone again when the run ends (a crash leaves it, with the files of the input).
    static const std::string folder = pattern;
    // A capture-less lambda can still reach the static folder, which was built before this
    // registration and so is destroyed after the handler has run.
    std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    });
}

void writeWholeFile(const char* name, std::string_view bytes) {
    const int fd = open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    FUZZ_CHECK(fd >= 0);
    FUZZ_CHECK(write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()));
    close(fd);
}

std::string readWholeFile(const char* name) {
    std::string out;
    const int fd = open(name, O_RDONLY | O_CLOEXEC);
    FUZZ_CHECK(fd >= 0);
    char buffer[8192];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<std::size_t>(n));
    close(fd);
    return out;
}

bool exists(const char* name) {
    struct stat st {};
    // lstat does not follow links, so a dangling one counts as existing.
    return lstat(name, &st) == 0;
}

}  // namespace fuzz
