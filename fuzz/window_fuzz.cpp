// Window drawing with any rectangle, style, colours, growing, shadow and
// title a caller can pass: nothing written outside page 0's 4000 bytes, and
// the values handed back as promised.
#include "console/headless_terminal.h"
#include "console/windmake.h"
#include "fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input in(data, size);
    int top = in.number(-3, 28), left = in.number(-3, 83), bottom = in.number(-3, 28), right = in.number(-3, 83);
    int style = in.number(-2, 6), foreground = in.number(-1, 32), background = in.number(-1, 16);
    int grow = in.number(0, 2), shadow = in.number(0, 2);
    const bool popup = in.byte() & 1;
    const std::string title = in.rest();

    console::HeadlessTerminal terminal;
    console::Console screen(terminal);
    screen.clearScreen();
    const console::VideoMemory before = screen.memory();
    if (popup) {
        console::drawPopup(screen, top, left, bottom, right, style, foreground, background);
    } else {
        console::drawWindow(screen, top, left, bottom, right, style, foreground, background, grow, shadow, title);
        FUZZ_CHECK(style >= 0 && style <= 4);
        FUZZ_CHECK(grow == 0);
        FUZZ_CHECK(shadow == 0 || shadow == 1 || shadow == 2);
    }
    const console::VideoMemory& after = screen.memory();
    for (std::size_t i = console::kPageBytes; i < after.bytes.size(); ++i) FUZZ_CHECK(after.bytes[i] == before.bytes[i]);
    return 0;
}
