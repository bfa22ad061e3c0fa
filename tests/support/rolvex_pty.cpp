#include "support/rolvex_pty.h"

namespace testsupport {

PtyOptions rolvexIn(const TempDir& dir, const PtyEnvironment& more, std::vector<std::string> argv) {
    PtyOptions options{.argv = std::move(argv),
                       .directory = dir.path(),
                       .environment = {{"TERM", "xterm-256color"}, {"NO_COLOR", std::nullopt}}};
    options.environment.insert(options.environment.end(), more.begin(), more.end());
    return options;
}

}  // namespace testsupport
