// The built rolvex (and bookshift) in a pseudo-terminal, started as the
// terminal tests and the benchmarks start it:
//
//   testsupport::PtySession rolvex(testsupport::rolvexIn(dir, testsupport::kNoModem));
//   ASSERT_TRUE(rolvex.waitForText(17, "Browse"));
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/files.h"
#include "support/pty_session.h"

namespace testsupport {

using PtyEnvironment = std::vector<std::pair<std::string, std::optional<std::string>>>;

// COM1 a device that takes every byte, no COM2, no dialer: no modem of the machine's is reached.
inline const PtyEnvironment kNoModem = {
    {"ROLVEX_COM1", "/dev/null"}, {"ROLVEX_COM2", std::nullopt}, {"ROLVEX_DIALER", std::nullopt}};

// rolvex in dir on an 80 x 25 xterm-256color with its colours (NO_COLOR
// removed), more set over that (the last entry for a name counts); argv may put
// a wrapper (sh -c, setpriv) in front of the program.
PtyOptions rolvexIn(const TempDir& dir, const PtyEnvironment& more = {},
                    std::vector<std::string> argv = {ROLVEX_BIN});

// bookshift in dir on the same terminal.
PtyOptions bookshiftIn(const TempDir& dir);

// The keys that open Quit (q), then Yes: the test fails unless the program
// ends with status 0.
void quitWithZero(PtySession& rolvex, std::string_view keys = "q");

}  // namespace testsupport
