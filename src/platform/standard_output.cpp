/*
 * Hands a help or version text to write(2) piece by piece until none is left; the scan of the
 * arguments gives back an exit status only when it has printed one of the two.
 */
#include "platform/standard_output.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

namespace platform {

int printToStandardOutput(const char* program, std::string_view text) {
    // write(2) itself, not a stdio buffer whose failure would come only at exit.
    while (!text.empty()) {
        const ssize_t n = ::write(STDOUT_FILENO, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        // A write that takes no bytes sets no errno, so it is reported as a full device instead of
        // being tried forever.
        if (n <= 0) {
            const int error = n < 0 ? errno : ENOSPC;
            std::fprintf(stderr, "%s: writing: standard output: %s\n", program, std::strerror(error));
            return 1;
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

std::optional<int> helpOrVersion(int argc, char** argv, const char* program, std::string_view help,
                                 std::string_view version) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0) return printToStandardOutput(program, help);
        if (std::strcmp(argv[i], "--version") == 0)
            return printToStandardOutput(program, std::string(program) + " " + std::string(version) + "\n");
    }
    return std::nullopt;
}

}  // namespace platform
