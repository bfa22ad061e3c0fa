// Install: the menu of the four modem settings, each edited in a one-line
// prompt and written to its record of rolvex.prm the moment Enter accepts it.
#include <array>
#include <string>
#include <string_view>

#include "console/field_editor.h"
#include "console/windmake.h"
#include "mainscreen/mainscreen.h"
#include "modem/modem.h"

namespace modem {

using mainscreen::Next;
using mainscreen::Program;

namespace {

// The record-field characters without the double quote.
constexpr std::string_view kSettingCharacters =
    mainscreen::kRecordFieldCharacters.substr(0, mainscreen::kRecordFieldCharacters.size() - 1);
static_assert(kSettingCharacters.size() == 94 &&
              mainscreen::kRecordFieldCharacters.back() == '"');

constexpr int kPromptText = 3;   // 3 on 0
constexpr int kViewValue = 14;   // 14 on 0
constexpr int kMenuTop = 6;
constexpr int kMenuColumn = 62;
constexpr int kPromptRow = 6;
constexpr int kLabelColumn = 10;
constexpr int kFieldColumn = 23;
constexpr int kValueColumn = 22;
constexpr int kCommPortRecord = 4;

constexpr int kEsc = 27;

// The menu's entries, row by row; record 0 is View, which edits nothing.
struct Entry {
    char letter;
    const char* text;
    const char* prompt;  // the label at the prompt
    const char* view;    // the label in View
    int record;
};
constexpr std::array<Entry, 5> kEntries = {{
    {'M', "Modem Init", "Init string:", "Init String:", 1},
    {'P', "Prefix", "Dial Prefix:", "Dial Prefix:", 2},
    {'H', "Hangup", "Hang Up Cmd:", "Hang Up Cmd:", 3},
    {'C', "Comm port", "  Comm port:", "  Comm Port:", kCommPortRecord},
    {'V', "View all", nullptr, nullptr, 0},
}};

// Where the arrow keys lead from the Install pull-down, along the ring of menus.
constexpr mainscreen::RingNeighbours kInstallRing{Next::Print, Next::Quit};

const Entry* entryFor(console::Key key) {
    if (key.extended != 0) return nullptr;
    const int letter = key.code >= 'a' && key.code <= 'z' ? key.code - 'a' + 'A' : key.code;
    for (const Entry& entry : kEntries) {
        if (entry.letter == letter) return &entry;
    }
    return nullptr;
}

void drawMenu(Program& p) {
    p.modeText = "Install   ";
    mainscreen::showModeText(p);
    p.console.writeDirect("Install", 4, 61, mainscreen::colour::kHighlight);
    console::drawPopup(p.console, kMenuTop, kMenuColumn, kMenuTop + 4, 71, 1, 0, 7);
    for (std::size_t k = 0; k < kEntries.size(); ++k) {
        const int row = kMenuTop + static_cast<int>(k);
        p.console.writeDirect(kEntries[k].text, row, kMenuColumn, mainscreen::colour::kMenuName);
        p.console.writeDirect(std::string_view(&kEntries[k].letter, 1), row, kMenuColumn,
                              mainscreen::colour::kMenuLetter);
    }
}

// One setting at its prompt; Enter stores it in its record and in memory.
void editSetting(Program& p, const Entry& entry) {
    console::drawPopup(p.console, kPromptRow, kLabelColumn, kPromptRow, 57, 4, 7, 0);
    p.console.writeDirect(entry.prompt, kPromptRow, kLabelColumn, kPromptText);
    std::string text = storage::padded(p.modem.member(entry.record), storage::kSettingSize);
    const std::string layout(storage::kSettingSize, ' ');
    const int ended = console::FieldEditor::edit(p.console, kSettingCharacters, text, layout,
                                                 kPromptRow, kFieldColumn,
                                                 console::makeAttribute(3, 0), 0, 1);
    // Upper-cased, trailing blanks dropped and blank-filled again on the way to the file.
    if (ended == console::kEndEnter) storage::writeModemSetting(p.modem, entry.record, text);
    // A port the machine does not have disables Dial; the file keeps what was typed.
    if (entry.record == kCommPortRecord) storage::portCheck(p.modem);
}

void viewSettings(Program& p) {
    console::drawPopup(p.console, 6, kLabelColumn, 9, 57, 4, 7, 0);
    for (int record = 1; record <= 4; ++record) {
        const int row = 5 + record;
        p.console.writeDirect(kEntries[record - 1].view, row, kLabelColumn, kPromptText);
        p.console.writeDirect(storage::padded(p.modem.member(record), storage::kSettingSize), row,
                              kValueColumn, kViewValue);
    }
    p.console.readKey();
}

}  // namespace

Next installMenu(Program& p) {
    for (;;) {
        p.console.saveScreen(p.savedMainScreen, 0);
        drawMenu(p);
        const console::Key key = p.console.readKey();
        if (key == console::Key{kEsc, 0}) {
            p.console.restoreScreen(p.savedMainScreen, 0);
            return Next::RefreshMainScreen;
        }
        if (const auto next = mainscreen::ringStep(p, key, kInstallRing)) {
            p.console.restoreScreen(p.savedMainScreen, 0);
            return *next;
        }
        if (const Entry* entry = entryFor(key)) {
            if (entry->record == 0) {
                viewSettings(p);
            } else {
                editSetting(p, *entry);
            }
        }
        p.console.restoreScreen(p.savedMainScreen, 0);
    }
}

}  // namespace modem
