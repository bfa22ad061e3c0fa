// Runs a program as the shell would: arguments, bytes on its standard input,
// its standard output and error and its exit status back.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace testsupport {

struct ProgramRun {
    std::string out, err;
    int status = -1;  // exit status, or 128 + signal
};

// env entries ("NAME=value") are added to the environment, or replace what
// is there; "NAME" alone removes it. beforeStart runs in the child just before
// the program starts (a limit set, another user taken); the program's file is
// opened before it, so a user who cannot reach the build folder still runs it.
ProgramRun runProgram(const std::string& program, const std::vector<std::string>& args,
                      const std::string& input = "", const std::vector<std::string>& env = {},
                      const std::function<void()>& beforeStart = {});

}  // namespace testsupport
