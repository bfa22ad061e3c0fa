// bookshift: converts the old books of the current directory.
#include <cstdio>
#include <cstring>

#include "console/cp437.h"
#include "console/line_screen.h"
#include "console/terminal.h"
#include "converter/converter.h"

int main(int argc, char** argv) {
    console::claimStandardDescriptors();
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0) {
            std::printf("Usage: bookshift\n"
                        "Converts the old books (.adr, 157-byte records) of the current directory to the\n"
                        "current format, keeping each old file as .old. It asks once; N stops.\n");
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("bookshift %s\n", ROLVEX_VERSION);
            return 0;
        }
    }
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
