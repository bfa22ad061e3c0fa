// bookshift: converts the old books of the current directory.
#include <cstdio>

#include "console/cp437.h"
#include "console/line_screen.h"
#include "console/terminal.h"
#include "converter/converter.h"

int main() {
    console::claimStandardDescriptors();
    console::LineScreen screen;
    try {
        int status = converter::run(screen);
        screen.finish();
        return status;
    } catch (const storage::FileError& e) {
        screen.finish();
        std::fprintf(stderr, "bookshift: %s: %s: %s\n", e.doing().c_str(),
                     console::printableName(e.file()).c_str(), e.reason().c_str());
        return 1;
    }
}
