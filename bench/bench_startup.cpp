// What the user feels at every start, against abook and against the cost of
// starting any program at all, in one run:
//   - time from starting the process to the last byte of its first screen, in
//     an 80 x 25 pseudo-terminal (TERM=xterm-256color, C.UTF-8), for the floor
//     (`tput clear` started the same way), rolvex and abook, with a 250- and
//     a 10,000-record book of the same people; median of the runs, taken in
//     turn so that a slow moment of the machine falls on every program alike,
//     and in an order that moves on each round;
//   - peak memory (VmHWM) once that screen is shown;
//   - the time the process spent on a processor up to its wait for a key (the
//     scheduler's count, which a busy machine moves far less than the clock);
//   - rolvex again with ROLVEX_VDIR, its book in step with the collection
//     (the sync at start finds nothing to do), against rolvex without it;
//   - bytes per browse key (Down) on records of varied length, against the
//     floor of the cells that changed on the emulator's screen: per run of
//     changed cells in a row one cursor address (or the unchanged cells up to
//     it written again, where that is shorter), per changed cell its glyph in
//     UTF-8.
// abook is skipped with a line saying so when it is not installed. An argument
// names another rolvex to measure (an older build, for a before and after).
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

#include "storage/storage.h"
#include "support/files.h"
#include "support/process.h"
#include "support/pty_session.h"
#include "rolvex_book_bench.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kTerm = "xterm-256color";
constexpr int kRuns = 22;          // per program and book: a warm-up, then 7 rounds of each order
constexpr int kQuietMs = 200;      // no byte for this long: the first screen is complete
constexpr int kBrowseKeys = 24;
constexpr const char* kAbook = "/usr/bin/abook";
constexpr const char* kTput = "/usr/bin/tput";

// --- the book, for both programs ---

struct Person {
    std::string code, name, address1, address2, city, state, zip, phone, comment;
};

// People whose fields differ in length from one to the next, as in a real
// book: a browse key rewrites more or less of each field.
std::vector<Person> people(int count) {
    static const char* const kFirst[] = {"Al", "Beatrice", "Christopher", "Di", "Evangeline",
                                         "Fu", "Gwendolyn", "Hal", "Ignatius", "Jo"};
    static const char* const kLast[] = {"Li", "Montgomery", "Ng", "Oppenheimer", "Park",
                                        "Quartermaine", "Ros", "Stavropoulos", "Tu", "Vandenberg"};
    static const char* const kStreet[] = {"Elm St", "Old Mill Road", "Oak Ave",
                                          "Long Meadow Lane", "1st", "Riverside Drive"};
    static const char* const kCity[] = {"Eugene", "Springfield", "Bend", "Klamath Falls", "Ashland"};
    std::vector<Person> list;
    for (int i = 1; i <= count; ++i) {
        Person p;
        const std::string n = std::to_string(i);
        p.code = "P" + n;
        p.name = std::string(kFirst[i % 10]) + " " + kLast[(i / 10 + i * 3) % 10];
        p.address1 = std::to_string(1 + (i * 37) % 9000) + " " + kStreet[i % 6];
        if (i % 3 == 0) p.address2 = "Apt " + std::to_string(i % 40 + 1);
        p.city = kCity[(i * 7) % 5];
        p.state = i % 4 == 0 ? "WA" : "OR";
        p.zip = std::to_string(97000 + (i * 13) % 1000);
        p.phone = i % 5 == 0 ? "" : "541-555-" + std::to_string(1000 + (i * 71) % 9000);
        p.comment = std::string("Met at ") + (i % 2 ? "the conference in " + n : "work");
        list.push_back(p);
    }
    return list;
}

void writeRolvexBook(const std::string& path, const std::vector<Person>& list) {
    std::string bytes;
    for (const Person& p : list) {
        auto r = storage::AddressRecord::blank();
        const std::string* fields[] = {&p.code, &p.name, &p.address1, &p.address2, &p.city,
                                       &p.state, &p.zip, &p.phone, &p.comment};
        for (int f = 0; f < storage::kFieldCount; ++f) r.setField(f, *fields[f]);
        bytes.append(r.bytes(), storage::kRecordSize);
    }
    testsupport::writeFile(path, bytes);
}

void writeAbookBook(const std::string& path, const std::vector<Person>& list) {
    std::string text = "# abook addressbook file\n\n[format]\nprogram=abook\nversion=0.6.1\n\n";
    for (std::size_t i = 0; i < list.size(); ++i) {
        const Person& p = list[i];
        text += "\n[" + std::to_string(i) + "]\nname=" + p.name + "\nnick=" + p.code +
                "\naddress=" + p.address1 + "\naddress2=" + p.address2 + "\ncity=" + p.city +
                "\nstate=" + p.state + "\nzip=" + p.zip + "\nphone=" + p.phone +
                "\nnotes=" + p.comment + "\n";
    }
    testsupport::writeFile(path, text);
}

// --- one start in a pseudo-terminal, timed from just before fork ---

struct Program {
    std::string label;
    std::vector<std::string> argv;
    std::string directory;
    bool keepsRunning = true;  // waits for keys: ended with SIGTERM after its screen
    std::vector<std::pair<std::string, std::string>> environment = {};  // set for it alone
};

struct Start {
    double ms = 0;        // start to the last byte of the first screen
    long peakKiB = -1;    // VmHWM once the screen is shown
    double cpuMs = -1;    // time on a processor from exec to the wait for a key (or the end)
    std::size_t bytes = 0;
};

// The scheduler's own count of the time the process ran, in nanoseconds: it
// holds still while the process waits, and a zombie keeps it until reaped.
double cpuMilliseconds(pid_t pid) {
    const std::string text = testsupport::readFile("/proc/" + std::to_string(pid) + "/schedstat");
    return text.empty() ? -1 : std::strtod(text.c_str(), nullptr) / 1e6;
}

std::optional<Start> startOnce(const Program& program) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return std::nullopt;
    const std::string slave = ptsname(master);
    winsize size{};
    size.ws_row = 25;
    size.ws_col = 80;
    ioctl(master, TIOCSWINSZ, &size);

    std::vector<char*> argv;
    for (const std::string& word : program.argv) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);

    const Clock::time_point started = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        setsid();
        const int fd = ::open(slave.c_str(), O_RDWR);
        if (fd < 0) _exit(127);
        dup2(fd, 0);
        dup2(fd, 1);
        dup2(fd, 2);
        if (fd > 2) close(fd);
        if (chdir(program.directory.c_str()) != 0) _exit(127);
        for (const auto& [name, value] : program.environment) setenv(name.c_str(), value.c_str(), 1);
        execv(argv[0], argv.data());
        _exit(127);
    }
    if (pid < 0) {
        close(master);
        return std::nullopt;
    }
    Start start;
    Clock::time_point last = started;
    char buffer[65536];
    for (;;) {
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, kQuietMs) <= 0) break;
        const ssize_t n = read(master, buffer, sizeof buffer);
        if (n <= 0) break;  // EIO: the program has ended
        start.bytes += static_cast<std::size_t>(n);
        last = Clock::now();
    }
    start.ms = std::chrono::duration<double, std::milli>(last - started).count();
    start.cpuMs = cpuMilliseconds(pid);
    if (program.keepsRunning) {
        start.peakKiB = testsupport::procStatus(pid, "VmHWM");
        kill(pid, SIGTERM);
        // Let it give the terminal back; what it sends then is no part of the start.
        for (;;) {
            pollfd p{master, POLLIN, 0};
            if (poll(&p, 1, 1000) <= 0 || read(master, buffer, sizeof buffer) <= 0) break;
        }
    }
    int status = 0;
    waitpid(pid, &status, 0);
    close(master);
    if (start.bytes == 0) return std::nullopt;
    return start;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

struct Row {
    double ms = 0;
    double cpuMs = 0;
    long peakKiB = -1;
    bool ok = false;
};

// Every program started kRuns times in turn; the first round warms the caches.
// A start right after another program's costs more or less than one after a
// pause (by a tenth and more here: what the one before left behind), so the
// order moves on by one each round and each program follows each other alike.
std::vector<Row> startTimes(const std::vector<Program>& programs) {
    std::vector<std::vector<double>> times(programs.size()), cpu(programs.size());
    std::vector<Row> rows(programs.size());
    for (int run = 0; run < kRuns; ++run) {
        for (std::size_t k = 0; k < programs.size(); ++k) {
            const std::size_t i = (k + static_cast<std::size_t>(run)) % programs.size();
            const std::optional<Start> start = startOnce(programs[i]);
            if (!start) continue;
            if (run > 0) {
                times[i].push_back(start->ms);
                cpu[i].push_back(start->cpuMs);
            }
            rows[i].peakKiB = std::max(rows[i].peakKiB, start->peakKiB);
        }
    }
    for (std::size_t i = 0; i < programs.size(); ++i) {
        rows[i].ok = times[i].size() == static_cast<std::size_t>(kRuns - 1);
        rows[i].ms = median(times[i]);
        rows[i].cpuMs = median(cpu[i]);
    }
    return rows;
}

// --- bytes per browse key ---

bool sameCell(const testsupport::PtyCell& a, const testsupport::PtyCell& b) {
    return a.glyph == b.glyph && a.foreground == b.foreground && a.background == b.background &&
           a.bold == b.bold && a.underline == b.underline && a.blink == b.blink && a.reverse == b.reverse;
}

std::size_t utf8Length(char32_t c) { return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4; }

std::size_t digits(int n) { return std::to_string(n).size(); }

using Screen = std::vector<testsupport::PtyCell>;

Screen screenOf(const testsupport::PtySession& s) {
    Screen cells;
    for (int row = 1; row <= s.rows(); ++row) {
        for (int column = 1; column <= s.columns(); ++column) cells.push_back(s.cell(row, column));
    }
    return cells;
}

bool sameLook(const testsupport::PtyCell& a, const testsupport::PtyCell& b) {
    return a.foreground == b.foreground && a.background == b.background && a.bold == b.bold &&
           a.underline == b.underline && a.blink == b.blink && a.reverse == b.reverse;
}

// Per row, the first run of changed cells costs a cursor_address of
// xterm-256color (ESC [ row ; column H); the way to each further run costs the
// cheaper of another one and writing the unchanged cells between them again
// (when they are in the colours of the cell before). Then every changed
// cell's glyph in UTF-8.
std::size_t floorBytes(const Screen& from, const Screen& to, int columns) {
    std::size_t bytes = 0;
    const int rows = static_cast<int>(to.size()) / columns;
    for (int row = 0; row < rows; ++row) {
        const auto at = [&](int column) { return static_cast<std::size_t>(row * columns + column); };
        int lastChanged = -1;
        for (int column = 0; column < columns; ++column) {
            if (sameCell(from[at(column)], to[at(column)])) continue;
            const std::size_t move = 4 + digits(row + 1) + digits(column + 1);
            if (lastChanged < 0) {
                bytes += move;
            } else if (lastChanged + 1 < column) {
                std::size_t rewrite = 0;
                bool sameColours = true;
                for (int gap = lastChanged + 1; gap < column; ++gap) {
                    rewrite += utf8Length(to[at(gap)].glyph);
                    sameColours = sameColours && sameLook(to[at(gap)], to[at(lastChanged)]);
                }
                bytes += sameColours ? std::min(move, rewrite) : move;
            }
            bytes += utf8Length(to[at(column)].glyph);
            lastChanged = column;
        }
    }
    return bytes;
}

struct Browse {
    double bytes = 0;
    double floor = 0;
    bool ok = false;
};

Browse browse(const Program& program, const std::string& downKey) {
    testsupport::PtyOptions options;
    options.argv = program.argv;
    options.directory = program.directory;
    options.environment = {{"TERM", kTerm}, {"LANG", "C.UTF-8"}, {"LC_ALL", std::nullopt},
                           {"NO_COLOR", std::nullopt}};
    testsupport::PtySession session(options);
    session.settle(std::chrono::milliseconds(300));
    Browse result;
    std::size_t sent = 0, floor = 0;
    for (int key = 0; key < kBrowseKeys; ++key) {
        const Screen before = screenOf(session);
        const std::size_t start = session.received().size();
        session.send(downKey);
        session.settle(std::chrono::milliseconds(60));
        sent += session.received().size() - start;
        floor += floorBytes(before, screenOf(session), session.columns());
    }
    session.kill(SIGTERM);
    session.waitExit();
    result.ok = floor > 0;
    result.bytes = static_cast<double>(sent) / kBrowseKeys;
    result.floor = static_cast<double>(floor) / kBrowseKeys;
    return result;
}

void printStarts(int records, const std::vector<Program>& programs, const std::vector<Row>& rows) {
    const double floorMs = rows[0].ms;
    std::printf("\n%d records\n", records);
    std::printf("  %-8s %12s %14s %14s %18s\n", "program", "first screen", "above floor", "peak (VmHWM)",
                "on CPU (above)");
    for (std::size_t i = 0; i < programs.size(); ++i) {
        if (!rows[i].ok) {
            std::printf("  %-8s did not show a screen in every run\n", programs[i].label.c_str());
            continue;
        }
        std::printf("  %-8s %9.2f ms %11.2f ms", programs[i].label.c_str(), rows[i].ms,
                    rows[i].ms - floorMs);
        if (rows[i].peakKiB >= 0) {
            std::printf(" %10.2f MiB", static_cast<double>(rows[i].peakKiB) / 1024.0);
        } else {
            std::printf(" %14s", "-");
        }
        std::printf(" %7.2f (%.2f) ms\n", rows[i].cpuMs, rows[i].cpuMs - rows[0].cpuMs);
    }
    if (programs.size() > 2 && rows[1].ok && rows[2].ok && rows[2].ms > floorMs) {
        std::printf("  rolvex's start above the floor is %.2f of abook's (goal at most 0.5)\n",
                    (rows[1].ms - floorMs) / (rows[2].ms - floorMs));
        std::printf("  on a processor: %.2f of abook's\n",
                    (rows[1].cpuMs - rows[0].cpuMs) / (rows[2].cpuMs - rows[0].cpuMs));
    }
    if (programs.size() > 2 && rows[1].peakKiB > 0 && rows[2].peakKiB > 0 && programs[2].label == "abook")
        std::printf("  peak memory (the highest of the starts): %.2f of abook's (goal at most 1)\n",
                    static_cast<double>(rows[1].peakKiB) / static_cast<double>(rows[2].peakKiB));
    const Row& synced = rows.back();
    if (programs.back().label == "in step" && rows[1].ok && synced.ok && rows[1].cpuMs > 0 && rows[1].peakKiB > 0)
        std::printf("  with ROLVEX_VDIR in step: %.2f of the start without on a processor, %.2f of its peak memory "
                    "(goal at most 1.2 each)\n",
                    synced.cpuMs / rows[1].cpuMs, static_cast<double>(synced.peakKiB) / static_cast<double>(rows[1].peakKiB));
}

}  // namespace

int main(int argc, char** argv) {
    const std::string rolvex = argc > 1 ? argv[1] : ROLVEX_BIN;
    setenv("TERM", kTerm, 1);
    setenv("LANG", "C.UTF-8", 1);
    unsetenv("LC_ALL");
    unsetenv("NO_COLOR");
    // The machine's own serial ports, as at a user's start.
    for (const char* name : {"ROLVEX_COM1", "ROLVEX_COM2", "ROLVEX_COM3", "ROLVEX_COM4"}) unsetenv(name);

    const bool haveAbook = access(kAbook, X_OK) == 0;
    std::printf("Start to the first full screen (TERM=%s, 80 x 25, C.UTF-8; median of %d starts "
                "taken in turn, %d ms of quiet ends a screen)\n",
                kTerm, kRuns - 1, kQuietMs);
    if (!haveAbook) std::printf("abook: not installed (%s), its figures are skipped\n", kAbook);

    bool ok = true;
    testsupport::TempDir top;
    for (int records : {250, 10000}) {
        const std::vector<Person> list = people(records);
        const std::string dir = top.path() + "/book" + std::to_string(records);
        if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return 1;
        writeRolvexBook(dir + "/PEOPLE.ADR", list);
        writeAbookBook(dir + "/addressbook", list);
        testsupport::writeFile(dir + "/abookrc", "");

        std::vector<Program> programs = {
            {"floor", {access(kTput, X_OK) == 0 ? kTput : "/bin/true", "clear"}, dir, false},
            {"rolvex", {rolvex}, dir, true}};
        if (haveAbook) {
            programs.push_back({"abook", {kAbook, "--config", dir + "/abookrc", "--datafile",
                                          dir + "/addressbook"}, dir, true});
        }
        // The same book kept in step with its collection: the sync at start
        // finds nothing to do.
        const std::string vdir = dir + "/contacts";
        if (bench::runProgram({ROLVEX_BOOK_BIN, "sync", dir + "/PEOPLE.ADR", vdir + "/people"}) != 0) return 1;
        programs.push_back({"in step", {rolvex}, dir, true, {{"ROLVEX_VDIR", vdir}}});
        const std::vector<Row> rows = startTimes(programs);
        printStarts(records, programs, rows);
        for (const Row& row : rows) ok = ok && row.ok;

        if (records == 250) {
            std::printf("\nBytes per browse key (Down), %d records of varied length, mean of %d keys\n",
                        records, kBrowseKeys);
            std::printf("  %-8s %8s %8s %7s\n", "program", "bytes", "floor", "ratio");
            // Each program is sent the arrow as its terminal mode makes xterm send it:
            // rolvex leaves the cursor keys in normal mode, abook sets application mode.
            const Browse mine = browse(programs[1], "\x1b[B");
            std::printf("  %-8s %8.1f %8.1f %7.2f\n", "rolvex", mine.bytes, mine.floor,
                        mine.bytes / mine.floor);
            ok = ok && mine.ok;
            if (haveAbook) {
                const Browse theirs = browse(programs[2], "\x1bOB");
                std::printf("  %-8s %8.1f %8.1f %7.2f\n", "abook", theirs.bytes, theirs.floor,
                            theirs.bytes / theirs.floor);
            }
            std::printf("  floor: per run of changed cells in a row one cursor address (or the cells\n"
                        "  up to it again, if shorter), per changed cell its glyph in UTF-8; from the\n"
                        "  emulator's screens before and after each key\n");
        }
    }
    return ok ? 0 : 1;
}
