// The real terminal: bytes sent per presentation against their floor, and the
// CPU used while the console waits (Dial's waits included).
//
// The byte figures come from this program run again as a child in a
// pseudo-terminal (TERM=xterm-256color, 80 x 25): it opens the Terminal there,
// presents pairs of pages and reads bytesSent() around each presentation.
//
// Floor of a presentation, for the cells that changed, in row order: one
// cursor_address for each run of changed cells in a row, the glyph of each
// changed cell in UTF-8, and setaf + setab whenever a changed cell's attribute
// differs from the one of the changed cell before it (the first one included).
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <unistd.h>
#include <vector>

#include "console/console.h"
#include "console/cp437.h"
#include "console/terminal.h"
#include "scenario/book_fixture.h"
#include "support/files.h"
#include "support/rolvex_pty.h"
#include "support/scenario.h"
#include "support/serial_line.h"

#include <curses.h>

namespace {

using console::ScreenImage;

constexpr const char* kTerm = "xterm-256color";
constexpr int kRepeats = 20;

// Cells are two bytes, character then attribute, in row order. Row (1 to 25) and column (1 to 80)
// count from 1, so row 8, column 20 is byte (7 * 80 + 19) * 2 = 1158.
void put(ScreenImage& page, int row, int column, std::uint8_t character, std::uint8_t attribute) {
    const std::size_t at = static_cast<std::size_t>(((row - 1) * 80 + column - 1) * 2);
    page[at] = character;
    page[at + 1] = attribute;
}

// Bytes go in as PC character codes, with no wrap or clipping: the caller picks a column at which
// the whole string fits in its row.
void text(ScreenImage& page, int row, int column, std::string_view s, std::uint8_t attribute) {
    for (char c : s) put(page, row, column++, static_cast<std::uint8_t>(c), attribute);
}

void fill(ScreenImage& page, int top, int left, int bottom, int right, std::uint8_t character,
          std::uint8_t attribute) {
    for (int row = top; row <= bottom; ++row) {
        for (int column = left; column <= right; ++column) put(page, row, column, character, attribute);
    }
}

// Blanks the whole rectangle first, then draws the double-line border over it; the edge loops
// leave out the corners, which get their own characters last.
void frame(ScreenImage& page, int top, int left, int bottom, int right, std::uint8_t attribute) {
    fill(page, top, left, bottom, right, ' ', attribute);
    for (int column = left + 1; column < right; ++column) {
        put(page, top, column, 205, attribute);
        put(page, bottom, column, 205, attribute);
    }
    for (int row = top + 1; row < bottom; ++row) {
        put(page, row, left, 186, attribute);
        put(page, row, right, 186, attribute);
    }
    put(page, top, left, 201, attribute);
    put(page, top, right, 187, attribute);
    put(page, bottom, left, 200, attribute);
    put(page, bottom, right, 188, attribute);
}

// A screen laid out like the main screen: menu bar, framed form, status panel.
ScreenImage mainLikeScreen() {
    ScreenImage page{};
    fill(page, 1, 1, 25, 80, ' ', 7);
    fill(page, 1, 1, 1, 80, ' ', 0x70);
    // An item takes its length plus two blanks: File starts in column 2, so Locate starts in
    // column 2 + 4 + 2 = 8.
    int column = 2;
    for (std::string_view item : {"File", "Locate", "Modify", "Append", "Goto", "Dial", "Sort",
                                  "Print", "Install", "Quit"}) {
        put(page, 1, column, static_cast<std::uint8_t>(item[0]), 0x74);
        text(page, 1, column + 1, item.substr(1), 0x70);
        column += static_cast<int>(item.size()) + 2;
    }
    frame(page, 3, 2, 15, 79, 0x1F);
    const char* labels[] = {"Code", "Name", "Address", "", "City", "State", "Zip", "Phone", "Comment"};
    for (int i = 0; i < 9; ++i) {
        text(page, 4 + i, 4, labels[i], 0x1E);
        text(page, 4 + i, 14, "Value of field " + std::to_string(i + 1), 0x1F);
    }
    fill(page, 16, 1, 16, 80, 177, 0x13);
    text(page, 17, 2, "Book:", 0x02);
    text(page, 17, 9, "ADDRESS1.ADR", 0x0F);
    text(page, 18, 2, "Record:", 0x02);
    text(page, 18, 10, " 17 ", 0x0F);
    text(page, 17, 59, "Browse", 0x0F);
    return page;
}

// The terminal's own sequences, for the floor.
struct Costs {
    std::string cup;
    std::string setaf;
    std::string setab;
    // terminfo's cup counts from 0, the page from 1. The length depends on the digits: row 8,
    // column 20 takes 7 bytes on an xterm (ESC [ 8 ; 2 0 H), row 18 one more.
    std::size_t moveTo(int row, int column) const {
        return std::strlen(tiparm(cup.c_str(), row - 1, column - 1));
    }
    std::size_t colours(std::uint8_t attribute) const {
        // PC colours have blue in bit 0 and red in bit 2, ANSI the reverse, hence the swapped
        // entries: 0x1F gives foreground 15 and background 4. The & 7 leaves the top attribute bit
        // out of the background.
        static constexpr int kAnsi[16] = {0, 4, 2, 6, 1, 5, 3, 7, 8, 12, 10, 14, 9, 13, 11, 15};
        return std::strlen(tiparm(setaf.c_str(), kAnsi[attribute & 15])) +
               std::strlen(tiparm(setab.c_str(), kAnsi[(attribute >> 4) & 7]));
    }
};

std::size_t utf8Length(char32_t c) { return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4; }

std::size_t floorBytes(const ScreenImage& from, const ScreenImage& to, const Costs& costs) {
    std::size_t bytes = 0;
    // No attribute byte equals -1, so the first changed cell pays for its colours. The value is
    // kept across runs and rows, because moving the cursor does not alter the colours.
    int lastAttribute = -1;
    for (int row = 1; row <= 25; ++row) {
        // Reset for each row: a change that covers columns 1 to 80 of two rows costs two moves.
        bool inRun = false;
        for (int column = 1; column <= 80; ++column) {
            const std::size_t at = static_cast<std::size_t>(((row - 1) * 80 + column - 1) * 2);
            // A cell with the same character but another attribute counts as changed and pays for
            // its glyph again. One unchanged cell between two changed ones ends the run, so the
            // second needs a move of its own.
            if (from[at] == to[at] && from[at + 1] == to[at + 1]) {
                inRun = false;
                continue;
            }
            if (!inRun) bytes += costs.moveTo(row, column);
            inRun = true;
            if (to[at + 1] != lastAttribute) {
                bytes += costs.colours(to[at + 1]);
                lastAttribute = to[at + 1];
            }
            bytes += utf8Length(console::cp437ToUnicode(to[at]));
        }
    }
    return bytes;
}

struct Figure {
    std::string name;
    double bytes = 0;
    double floor = 0;
};

// Presents a and b in turn; the bytes of each presentation, on average.
Figure measure(console::Terminal& terminal, const std::string& name, const ScreenImage& a,
               const ScreenImage& b, const Costs& costs) {
    const console::CursorState hidden{};
    // Not counted: it puts page a on the screen, so the first counted presentation is the step
    // from a to b and not from whatever was there before.
    terminal.present(a.data(), hidden);
    std::size_t sent = 0, floor = 0;
    for (int i = 0; i < kRepeats; ++i) {
        std::size_t before = terminal.bytesSent();
        terminal.present(b.data(), hidden);
        sent += terminal.bytesSent() - before;
        before = terminal.bytesSent();
        terminal.present(a.data(), hidden);
        sent += terminal.bytesSent() - before;
        floor += floorBytes(a, b, costs) + floorBytes(b, a, costs);
    }
    // Both sums hold 20 steps each way, hence the 40. If a to b took 300 bytes and b to a 100,
    // sent would be 8000 and the mean 200.
    return {name, static_cast<double>(sent) / (2 * kRepeats), static_cast<double>(floor) / (2 * kRepeats)};
}

// The main screen and the Install menu over it, as the program draws them.
std::pair<ScreenImage, ScreenImage> installMenuPages() {
    fixture::SerialPorts ports("/dev/null");
    testsupport::Scenario s;
    fixture::writeBook("PHONES.ADR", 3);
    s.start();
    // A copy, taken before the key goes in, because the terminal shows another page afterwards.
    const ScreenImage main = s.terminal.shown();
    s.type("i");
    s.resume();
    return {main, s.terminal.shown()};
}

// In the pseudo-terminal: the measurements, written to the result file.
int child(const char* resultFile) {
    std::string error;
    std::unique_ptr<console::Terminal> terminal = console::Terminal::open(error);
    if (!terminal) {
        std::fprintf(stderr, "bench_terminal: %s\n", error.c_str());
        return 1;
    }
    Costs costs;
    // tigetstr looks in the terminfo entry that has been loaded, so these calls have to follow
    // Terminal::open.
    costs.cup = tigetstr("cup");
    costs.setaf = tigetstr("setaf");
    costs.setab = tigetstr("setab");

    const ScreenImage base = mainLikeScreen();
    std::vector<Figure> figures;

    ScreenImage oneCell = base;
    // Base has the o of "Value of field 5" here, in the same attribute, so one cell differs: the
    // floor is one cursor move, one colour pair and one byte.
    put(oneCell, 8, 20, 'X', 0x1F);
    figures.push_back(measure(*terminal, "one cell", base, oneCell, costs));

    ScreenImage oneRow = base;
    // The dashes reach the columns the sentence leaves free. Base's " 17 " already has attribute
    // 0x0F, but its four characters differ from the new ones, so all 80 cells change in one run.
    text(oneRow, 18, 1, std::string(80, '-'), 0x0F);
    text(oneRow, 18, 2, "Record 18 of 250, a row written anew from end to end", 0x0F);
    figures.push_back(measure(*terminal, "one row (80 cells)", base, oneRow, costs));

    ScreenImage window = base;
    // Rows 8 to 12 and columns 30 to 49 lie in the form, where base has 0x1F, so all 100 cells
    // change: five runs, and on opening a single colour pair.
    frame(window, 8, 30, 12, 49, 0x70);
    text(window, 10, 32, "Continue [y/n] ?", 0x70);
    figures.push_back(measure(*terminal, "20 x 5 window", base, window, costs));

    ScreenImage other{};
    // None of the attributes used here, 0x17, 0x4E and 0x4F, occurs in base, so all 2000 cells
    // differ whatever their characters are.
    fill(other, 1, 1, 25, 80, 176, 0x17);
    frame(other, 2, 2, 24, 79, 0x4E);
    for (int row = 4; row <= 22; row += 2) text(other, row, 6, "A different screen in every cell", 0x4F);
    figures.push_back(measure(*terminal, "full repaint", base, other, costs));

    const auto [mainScreen, installMenu] = installMenuPages();
    figures.push_back(measure(*terminal, "Install menu open/close", mainScreen, installMenu, costs));

    terminal->restore();
    std::ofstream out(resultFile);
    // The name comes last because it may hold spaces; the parent reads two numbers and then the
    // rest of the line.
    for (const Figure& f : figures) out << f.bytes << " " << f.floor << " " << f.name << "\n";
    return out ? 0 : 1;
}

std::string selfPath() {
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return {};
    return std::string(path, static_cast<std::size_t>(n));
}

// utime + stime of a process, in clock ticks.
long cpuTicks(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The command name stands in parentheses and may itself hold blanks or a ')', so fields are
    // counted from the last one: in "12 (a b) S 1", end + 2 lands on S. A process that is gone
    // gives an empty text and so -1.
    const std::size_t end = stat.rfind(')');
    if (end == std::string::npos) return -1;
    std::istringstream fields(stat.substr(end + 2));
    std::string field;
    long utime = 0, stime = 0;
    // Field 3 (state) comes first here; utime and stime are fields 14 and 15.
    for (int index = 3; index <= 15 && fields >> field; ++index) {
        if (index == 14) utime = std::stol(field);
        if (index == 15) stime = std::stol(field);
    }
    return utime + stime;
}

testsupport::PtyOptions inPty(std::vector<std::string> argv) {
    testsupport::PtyOptions options;
    options.argv = std::move(argv);
    options.environment = {{"TERM", kTerm}, {"NO_COLOR", std::nullopt}};
    return options;
}

bool bytesPerPresentation() {
    testsupport::TempDir dir;
    // The child's own output is the screens it draws, so its figures come back through a file.
    const std::string results = dir.path() + "/figures";
    testsupport::PtySession session(inPty({selfPath(), "--child", results}));
    const auto exit = session.waitExit(std::chrono::seconds(60));
    if (!exit || !exit->exited || exit->status != 0 || !testsupport::fileExists(results)) {
        std::printf("bytes per presentation: the measuring child failed\n%s\n", session.received().c_str());
        return false;
    }
    std::printf("Bytes sent per presentation (TERM=%s, 80 x 25, mean of %d each way)\n", kTerm,
                kRepeats);
    std::printf("  %-22s %8s %8s %7s\n", "change", "bytes", "floor", "ratio");
    std::istringstream in(testsupport::readFile(results));
    double bytes = 0, floor = 0;
    std::string name;
    while (in >> bytes >> floor && std::getline(in >> std::ws, name)) {
        std::printf("  %-22s %8.1f %8.1f %7.2f\n", name.c_str(), bytes, floor, bytes / floor);
    }
    std::printf("  floor: per run of changed cells in a row one cursor_address, per changed cell\n"
                "  its glyph in UTF-8, setaf + setab whenever the attribute changes from the\n"
                "  changed cell before.\n");
    return true;
}

// CPU ticks of console_demo over `seconds` once it shows `ready`.
long idleTicks(std::vector<std::string> argv, const std::string& ready, int seconds) {
    testsupport::PtySession session(inPty(std::move(argv)));
    if (!session.waitForScreenText(ready)) return -1;
    // Lets the output settle first, so that the CPU spent on starting and drawing stays out of the
    // difference.
    session.settle();
    const long before = cpuTicks(session.pid());
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const long after = cpuTicks(session.pid());
    session.kill(SIGTERM);
    session.waitExit();
    return before < 0 || after < 0 ? -1 : after - before;
}

bool idleCpu() {
    if (access(CONSOLE_DEMO_BIN, X_OK) != 0) {
        std::printf("CPU while idle: %s is not built\n", CONSOLE_DEMO_BIN);
        return false;
    }
    const long tick = sysconf(_SC_CLK_TCK);
    const long blocked = idleTicks({CONSOLE_DEMO_BIN, "keys"}, "Keys:", 10);
    // The wait is longer than the sample: 5 s out of 8 leaves up to 3 s for noticing the text and
    // settling, so that the second reading still falls inside the wait.
    const long waiting = idleTicks({CONSOLE_DEMO_BIN, "wait", "8"}, "waiting 8", 5);
    std::printf("CPU used while idle (utime + stime of console_demo, %ld ticks a second; goal 0)\n", tick);
    std::printf("  %-34s %4ld ticks\n", "blocked for a key, 10 s", blocked);
    std::printf("  %-34s %4ld ticks\n", "inside waitSeconds(8), 5 s of it", waiting);
    // A non-zero tick count is printed but does not fail the benchmark; a missing measurement
    // does.
    return blocked >= 0 && waiting >= 0;
}

// CPU ticks of rolvex from the moment Dial shows its window until the main
// screen is back (its 6 s of waits and the ringing); -1 when it went wrong.
long dialTicks(bool nosound) {
    testsupport::TempDir dir;
    fixture::writeBook("PHONES.ADR", 2);
    testsupport::SerialLine com1;
    testsupport::PtyOptions options =
        testsupport::rolvexIn(dir, {{"ROLVEX_COM1", com1.device()}, {"ROLVEX_COM2", std::nullopt}});
    if (nosound) options.argv.push_back("NOSOUND");
    testsupport::PtySession rolvex(options);
    if (!rolvex.waitForText(17, "Browse")) return -1;
    rolvex.settle();
    rolvex.send("d");
    if (!rolvex.waitForText(17, "Dialing")) return -1;
    const long before = cpuTicks(rolvex.pid());
    // The limit has to exceed the whole call, 1 + 1 + 0.6 + 4 = 6.6 s of waits with sound, with
    // room to spare.
    if (!rolvex.waitForText(17, "Browse", std::chrono::milliseconds(10000))) return -1;
    const long after = cpuTicks(rolvex.pid());
    // Low CPU proves little if nothing was dialled, so the run counts only when the dial command
    // with its carriage return reached the line.
    const bool sent = com1.received().find("ATDT555-011\r") != std::string::npos;
    rolvex.kill(SIGTERM);
    rolvex.waitExit();
    return before < 0 || after < 0 || !sent ? -1 : after - before;
}

bool dialCpu() {
    const long ringing = dialTicks(false);
    const long silent = dialTicks(true);
    std::printf("CPU used by rolvex during Dial (utime + stime, %ld ticks a second; goal 0)\n",
                sysconf(_SC_CLK_TCK));
    std::printf("  %-34s %4ld ticks\n", "1 + 1 s, one bell, 0.6 s, 4 s", ringing);
    std::printf("  %-34s %4ld ticks\n", "NOSOUND: 1 + 1 + 4 s", silent);
    return ringing >= 0 && silent >= 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--child") return child(argv[2]);
    const bool bytes = bytesPerPresentation();
    std::printf("\n");
    const bool cpu = idleCpu();
    std::printf("\n");
    const bool dial = dialCpu();
    // The three results are stored before they are combined, so a failed part does not keep the
    // later ones from running.
    return bytes && cpu && dial ? 0 : 1;
}
