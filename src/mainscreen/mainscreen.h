// The main screen's entries and operations that the commands use.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mainscreen/program.h"
#include "platform/platform.h"

namespace mainscreen {

// Attributes of the main screen, by name.
namespace colour {
inline constexpr int kShade = 1 + 3 * 16;        // 1 on 3
inline constexpr int kFormValue = 15 + 1 * 16;   // 15 on 1
inline constexpr int kFormLabel = 14 + 1 * 16;   // 14 on 1
inline constexpr int kErasedCode = 12 + 1 * 16;  // 12 on 1
inline constexpr int kMenuLetter = 4 + 7 * 16;   // 4 on 7
inline constexpr int kMenuName = 0 + 7 * 16;     // 0 on 7
inline constexpr int kHighlight = 7;             // 7 on 0
inline constexpr int kPanel = 7;                 // 7 on 0, the status panel and its title
inline constexpr int kStatusLabel = 2;           // 2 on 0
inline constexpr int kStatusValue = 15;          // 15 on 0
inline constexpr int kModeLabel = 4;             // 4 on 0
inline constexpr int kPanelInfo = 3;             // 3 on 0
inline constexpr int kPopup = 0 + 7 * 16;        // 0 on 7
}  // namespace colour

// The record-field character set: every character from the blank to the
// tilde, in the order the field editor is given them.
inline constexpr std::string_view kRecordFieldCharacters =
    "abcdefghijklmnopqrstuvwxyz ABCDEFGHIJKLMNOPQRSTUVWXYZ"
    "1234567890-=!@#$%^&*()_+[]\\{}|;':,./<>?`~"
    "\"";
static_assert(kRecordFieldCharacters.size() == 95);

// The PC characters beyond ASCII, 128 to 255. Typed in UTF-8 (é, ü, ß, ñ, Å),
// they reach the record fields and Locate's search text as the bytes the book
// holds them in, so a user types what import and sync put there.
inline constexpr std::array<char, 128> kPcBeyondAsciiCodes = [] {
    std::array<char, 128> codes{};
    for (std::size_t k = 0; k < codes.size(); ++k) codes[k] = static_cast<char>(128 + k);
    return codes;
}();
inline constexpr std::string_view kPcCharactersBeyondAscii(kPcBeyondAsciiCodes.data(),
                                                           kPcBeyondAsciiCodes.size());

// Where each field of the record shows on the record form, in record order,
// which is also the order in which record entry edits them.
struct FormPlace {
    int row;
    int column;
};
inline constexpr FormPlace kFormPlaces[storage::kFieldCount] = {
    {6, 58},   // code
    {6, 20},   // name
    {7, 20},   // address1
    {8, 20},   // address2
    {9, 20},   // city
    {9, 49},   // state
    {9, 58},   // zip
    {11, 20},  // phone
    {12, 20},  // comment
};

// The books of the current directory, and the one made when there is none.
inline constexpr std::string_view kBookPattern = "*.adr";
inline constexpr std::string_view kDefaultBook = "Address1.adr";
// Purge's copy of a book: its shown name and this extension.
inline constexpr std::string_view kBackupExtension = ".BAK";

// The menu bar's command names, as shown ("File", "Locate", ...).
std::vector<std::string> menuBarCommands();

// The menu ring: each pull-down's Left and Right arrows lead to its two
// neighbours. The step an arrow leads to, or nothing for any other key; the
// arrow is kept as handoverKey, so that Locate passes it on in its direction.
inline constexpr console::Key kLeftArrow{75, 1};
inline constexpr console::Key kRightArrow{77, 1};
struct RingNeighbours {
    Next left;
    Next right;
};
std::optional<Next> ringStep(Program& p, console::Key key, RingNeighbours neighbours);

// A book's name as the directory holds it (UTF-8 on a modern system) in PC
// characters, as the screen shows it and the printer prints it; a name that
// is not UTF-8 keeps its bytes.
std::string pcBookName(const std::string& name);

// A wait on a printer or a port that Esc ends: the console listens to the
// keyboard meanwhile.
class EscapableWait : public platform::DeviceWait {
public:
    explicit EscapableWait(console::Console& console) : console_(console) {}
    bool wait(pollfd* fds, std::size_t count, double seconds) override {
        return !console_.waitOnDevices(fds, count, seconds);
    }

private:
    console::Console& console_;
};

// The browse value of modeText: "Browse " and the up and down arrows.
std::string browseModeText();

// Makes the book in slot activeBook the open book and shows its first record.
void openActiveBook(Program& p);
// Reads record currentRecord into recordBuffer and shows it on the form.
void showRecord(Program& p);
// Writes lastRecord and available on the status panel.
void showRecordCounts(Program& p);
// Writes modeText at row 17, column 59 in 15 on 0.
void showModeText(Program& p);
// Writes "Active Comm port:" and commPort on row 20 of the panel.
void showCommPort(Program& p);
// "<file>: <reason>" in a window over the screen until a key is pressed (the
// key is used up): what a command refused or could not do, the program going
// on. A text too long for one line takes up to three.
void showFailure(Program& p, const std::string& message);

// What the command loop does itself: browsing with wrap-around, and Erase.
void showPreviousRecord(Program& p);
void showNextRecord(Program& p);
void eraseShownRecord(Program& p);

// The book changed, or another was opened: SyncBook keeps it in step with
// its vdir, then after follows.
Next syncThen(Program& p, Next after);

// The steps of the loop (each hands back the next one).
Next firstDrawing(Program& p);
Next refreshMainScreen(Program& p);
Next commandLoop(Program& p);

// Commands of the menu bar built here.
Next modify(Program& p);
Next append(Program& p);
Next gotoRecord(Program& p);
Next quit(Program& p);
// Quit's end: every file closed, the console given back as it was found.
Next leaveProgram(Program& p);

// Items 1..n put in ascending order by exchanges: the gap passes with the
// factor 1.2599211, one pass per gap, gap 1 last (not always a full order).
// greater(i, j) tells whether item i is greater than item j; exchange(i, j) swaps.
template <typename Greater, typename Exchange>
void gapPassOrder(std::int16_t n, Greater greater, Exchange exchange);

// Orders slots 1..bookCount of the book list by the gap passes, comparing the
// names byte by byte as unsigned codes (a beginning of a name is the smaller).
void orderBookList(storage::BookList& books);

}  // namespace mainscreen

#include "mainscreen/ordering_impl.h"
