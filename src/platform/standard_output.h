// What a program prints for --help and --version: written whole, or said
// why not, like every other write of the programs.
#pragma once

#include <optional>
#include <string_view>

namespace platform {

// Writes text to standard output: 0 when all of it was written; else 1,
// after one line on standard error, "<program>: writing: standard output:
// <reason>" (a full device, a closed standard output, a reader gone).
int printToStandardOutput(const char* program, std::string_view text);

// For a program that takes --help and --version anywhere on its command line:
// the exit status of printing the help, or "<program> <version>", for the
// first of the two given; nothing when neither is.
std::optional<int> helpOrVersion(int argc, char** argv, const char* program, std::string_view help,
                                 std::string_view version);

}  // namespace platform
