/*
 * Builds the options that start rolvex and bookshift in a test's directory, and ends a rolvex
 * session through its own Quit dialog.
 */
#include "support/rolvex_pty.h"

#include <gtest/gtest.h>

namespace testsupport {

PtyOptions rolvexIn(const TempDir& dir, const PtyEnvironment& more, std::vector<std::string> argv) {
    PtyOptions options{.argv = std::move(argv),
                       .directory = dir.path(),
                       .environment = {{"TERM", "xterm-256color"}, {"NO_COLOR", std::nullopt}}};
    // Appended last, so a caller's TERM or NO_COLOR wins over the defaults above.
    options.environment.insert(options.environment.end(), more.begin(), more.end());
    return options;
}

PtyOptions bookshiftIn(const TempDir& dir) {
    return {.argv = {BOOKSHIFT_BIN}, .directory = dir.path(), .environment = {{"TERM", "xterm-256color"}}};
}

void quitWithZero(PtySession& rolvex, std::string_view keys) {
    rolvex.send(keys);
    // A failed ASSERT returns from this function only; the calling test goes on.
    ASSERT_TRUE(rolvex.waitForText(6, "Yes")) << rolvex.picture();
    rolvex.send("y");
    const auto end = rolvex.waitExit();
    ASSERT_TRUE(end && end->exited) << rolvex.picture();
    EXPECT_EQ(end->status, 0);
}

}  // namespace testsupport
