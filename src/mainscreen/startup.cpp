// Start-up: remember the console, read the command line, load the modem
// settings, find the books and put their names in order; the ports are
// counted once the first screen is out, and the book then kept in step with
// its vdir.
#include <limits>
#include <sys/syscall.h>
#include <unistd.h>
#include <string_view>

#include "mainscreen/mainscreen.h"
#include "platform/platform.h"

namespace mainscreen {

namespace {

constexpr int kShadeWidth = 73;
constexpr char kShadeCharacter = static_cast<char>(178);

// a > b by unsigned byte codes; a name that begins another is the smaller.
bool nameGreater(std::string_view a, std::string_view b) {
    const std::size_t common = a.size() < b.size() ? a.size() : b.size();
    for (std::size_t i = 0; i < common; ++i) {
        const auto x = static_cast<unsigned char>(a[i]);
        const auto y = static_cast<unsigned char>(b[i]);
        if (x != y) return x > y;
    }
    return a.size() > b.size();
}

// "NOSOUND" anywhere in the upper-cased command line, also inside a longer word.
bool asksForSilence(const std::vector<std::string>& arguments) {
    std::string line;
    for (const auto& word : arguments) {
        if (!line.empty()) line += ' ';
        line += word;
    }
    return storage::upper(line).find("NOSOUND") != std::string::npos;
}

// Fills the book list in directory order; past the eighth name the rest are
// left out, the list never grows beyond its slots.
void discoverBooks(storage::BookList& books) {
    platform::DirectorySearch search;
    std::int16_t done = 0;
    while (books.bookCount < storage::kBookSlots) {
        std::string name = search.next(std::string(kBookPattern), done);
        if (done != 0) break;
        books.add(std::move(name));
    }
}

}  // namespace

void orderBookList(storage::BookList& books) {
    auto& slots = books.slots;
    gapPassOrder(
        books.bookCount,
        [&](std::int16_t i, std::int16_t j) { return nameGreater(slots[i - 1], slots[j - 1]); },
        [&](std::int16_t i, std::int16_t j) { slots[i - 1].swap(slots[j - 1]); });
}

Next startUp(Program& p, const std::vector<std::string>& arguments) {
    p.startCursorRow = p.console.cursorRow();
    p.startCursorColumn = p.console.cursorColumn();
    p.console.saveScreen(p.startScreen, 0);

    if (p.startCursorRow == 24) {
        p.console.setColours(7, 0);
        p.console.clearScreen();
    }

    p.book.lastRecord = 0;
    p.book.currentRecord = 0;
    p.books.activeBook = 1;
    p.books.bookCount = 0;

    p.shadeLine.assign(kShadeWidth, kShadeCharacter);
    p.soundOff = asksForSilence(arguments);
    p.book.recordCapacity = storage::kRecordCapacity;
    // Every stored port passes the port check until the ports are counted.
    p.modem.serialPortCount = std::numeric_limits<std::int16_t>::max();
    storage::loadModemSettings(p.modem);

    discoverBooks(p.books);
    if (p.books.bookCount == 0) p.books.add(std::string(kDefaultBook));
    if (p.books.bookCount > 1) orderBookList(p.books);
    return Next::FirstDrawing;
}

// The count only matters to the panel's port and to Dial, and looking through
// /dev is a tenth of the whole start: the user sees the screen first. A stored
// port the machine lacks then turns to "0" on the panel.
Next countPorts(Program& p) {
    p.console.present();
    // The kernel's terminal worker that carries the screen to the terminal
    // waits for this processor: let it run before the scan. Through syscall,
    // whose page of the C library is in use already; sched_yield's own would
    // bring 64 KiB more of it in.
    syscall(SYS_sched_yield);
    p.modem.serialPortCount = platform::serialPortCount();
    p.portsCounted = true;
    storage::portCheck(p.modem);
    showCommPort(p);
    // The book takes what came into its vdir while rolvex was not running.
    return syncThen(p, Next::CommandLoop);
}

}  // namespace mainscreen
