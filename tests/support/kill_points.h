// A kill at every write: a program run again and again on a freshly prepared
// directory, traced, and killed (SIGKILL) on entry to its k-th file-changing
// system call, for k = 1, 2, ... until a run gets through; after each run a
// checker looks at what the directory holds.
//
//   testsupport::KillSession append{.argv = {ROLVEX_BIN},
//                                   .script = {{"Browse", "a"}, {"Appending", "X1\r..."}}};
//   int points = testsupport::killAtEveryWrite(
//       append, [] { writeFile("HOME.adr", twoRecords); },
//       [](const testsupport::KillPoint& at) { EXPECT_EQ(damage(at), ""); });
//
// A call is file-changing when it can change what a file or a directory
// holds: a write, truncate, sync, allocate or copy on a regular file or a
// directory, an open for writing or creating, the close of a file open for
// writing, rename, link, unlink, mkdir, rmdir, chmod, utimes. Writes to the
// terminal, pipes and devices do not count. The kill lands before the call is
// carried out, so between one kill point and the next nothing on disk changes
// and the runs together visit every state the directory can be left in.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

// Keys sent once the screen shows waitFor (empty: at once). A lone Esc needs
// a step of its own, so that the next keys do not arrive within its delay.
struct ScriptStep {
    std::string waitFor;
    std::string keys;
};

struct KillSession {
    std::vector<std::string> argv;  // argv[0]: the program's path
    // Variables set for the program (nullopt: removed) over the test's environment.
    std::vector<std::pair<std::string, std::optional<std::string>>> environment;
    // On a pseudo-terminal of 80 x 25 driven by the script (TERM=xterm-256color
    // unless set above) ...
    bool terminal = true;
    std::vector<ScriptStep> script;
    // ... or with standard input this text on a pipe, output to /dev/null.
    std::string input;
};

struct KillPoint {
    int call = 0;         // the run was killed on entry to this file-changing call
    bool killed = false;  // false: the run got through, after call - 1 such calls
    std::string name;     // the call's name ("pwrite64", "renameat2", ...)
    std::string path;     // the file it was about to change, when known
    int exitStatus = -1;  // the run's exit status, or 128 + the signal that ended it
    std::string describe() const;
};

// Runs the session once for each kill point and once through, each time in a
// fresh temporary directory that prepare() fills (it runs there, as does
// check). Stops early at the first expectation that fails in it. Returns
// the number of kill points; throws when a run does not get through its
// script (a screen never shown) or more than limit points are passed.
int killAtEveryWrite(const KillSession& session, const std::function<void()>& prepare,
                     const std::function<void(const KillPoint&)>& check, int limit = 5000);

}  // namespace testsupport
