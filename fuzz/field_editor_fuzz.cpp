// The field editor driven by any keys on any text, with the character sets,
// widths, places, colours and ending-key counts the program passes.
#include <iterator>
#include <string>

#include "console/field_editor.h"
#include "console/headless_terminal.h"
#include "fuzz.h"
#include "mainscreen/mainscreen.h"

namespace {

const std::string kSearchAscii =
    "abcdefghijklmnopqrstuvwxyz ABCDEFGHIJKLMNOPQRSTUVWXYZ1234567890-=!@#$%^&*()_+[]\\{}|;':,./<>?`~";
const std::string kRecordFields =
    std::string(mainscreen::kRecordFieldCharacters) + std::string(mainscreen::kPcCharactersBeyondAscii);
const std::string kSearch = kSearchAscii + std::string(mainscreen::kPcCharactersBeyondAscii);

// The record fields; Create's name; the search text; the mask and modem texts; Goto; copies.
const std::string_view kAllowed[] = {
    kRecordFields, mainscreen::kRecordFieldCharacters, kSearch, kSearchAscii, "0123456789", "1234567890",
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input in(data, size);
    const std::string_view allowed = kAllowed[in.byte() % std::size(kAllowed)];
    const int width = in.number(1, 45);
    const int row = in.number(1, 25);
    const int column = in.number(1, 81 - width);
    const int attribute = in.byte();
    const int keys = in.number(0, 50);
    std::string text = in.take(static_cast<std::size_t>(width));  // a stored field: any bytes
    text.resize(static_cast<std::size_t>(width), ' ');
    const std::string before = text;

    console::HeadlessTerminal terminal;
    while (!in.empty()) {
        const std::uint8_t b = in.byte();
        if (b == 0xE0) {
            terminal.pushExtended(in.byte());  // an extended key: its scan code
        } else {
            terminal.push({static_cast<std::int16_t>(static_cast<std::int8_t>(b)), 0});
        }
    }
    terminal.push({27, 0});  // Esc ends every editing
    console::Console screen(terminal);
    const console::VideoMemory untouched = screen.memory();
    const std::string layout(static_cast<std::size_t>(width), ' ');

    const int r = console::FieldEditor::edit(screen, allowed, text, layout, row, column, attribute, 0, keys);
    FUZZ_CHECK(r >= 0 && r <= (keys < 1 ? 50 : keys));
    FUZZ_CHECK(text.size() == before.size());
    // Every character is one typed from the allowed set, a blank, or one the text had.
    for (char c : text)
        FUZZ_CHECK(c == ' ' || allowed.find(c) != std::string_view::npos || before.find(c) != std::string::npos);
    // Nothing drawn outside the field, on any page.
    const console::VideoMemory& now = screen.memory();
    for (std::size_t i = 0; i < now.bytes.size(); ++i) {
        const std::size_t cell = i / 2;
        const bool inField = i < console::kPageBytes && static_cast<int>(cell / 80) + 1 == row &&
                             static_cast<int>(cell % 80) + 1 >= column &&
                             static_cast<int>(cell % 80) + 1 < column + width;
        if (!inField) FUZZ_CHECK(now.bytes[i] == untouched.bytes[i]);
    }
    return 0;
}
