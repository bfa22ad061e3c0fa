// bookshift: converts the old books of the current directory.
#include <cstdio>

#include "console/cp437.h"
#include "console/line_screen.h"
#include "console/terminal.h"
#include "converter/converter.h"
#include "platform/standard_output.h"

int main(int argc, char** argv) {
    // Before the standard descriptors are claimed: a closed standard output
    // fails these.
    if (const auto status = platform::helpOrVersion(
            argc, argv, "bookshift",
            "Usage: bookshift\n"
            "Converts the old books (.adr, 157-byte records) of the current directory to the\n"
            "current format, keeping each old file as .old. It asks once; N stops.\n",
            ROLVEX_VERSION))
        return *status;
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
