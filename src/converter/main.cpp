// bookshift: converts the old books of the current directory.
#include <cstdio>

#include "console/line_screen.h"
#include "converter/converter.h"

int main() {
    console::LineScreen screen;
    try {
        int status = converter::run(screen);
        screen.finish();
        return status;
    } catch (const storage::FileError& e) {
        screen.finish();
        std::fprintf(stderr, "bookshift: %s\n", e.what());
        return 1;
    }
}
