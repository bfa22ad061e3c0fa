// The soak: the whole program on HeadlessTerminal fed random keys, weighted
// towards what a user presses (the command letters, the arrows of the menu
// ring, y and n, digits, text), Quit confirmed now and then and the program
// started again on the same folder; every other start keeps the books in
// step with a vdir (ROLVEX_VDIR), which a phone's card joins now and then.
// After every command the folder, the vdir, the program's state, the call
// stack, the memory and the time per key are checked; the first fault ends
// the run with the seed that replays it.
//
//   rolvex_soak [keys [seed]]     (or SOAK_KEYS, SOAK_SEED)
#include <sys/resource.h>
#include <sys/time.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <functional>
#include <map>
#include <malloc.h>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "app/app.h"
#include "booksync/booksync.h"
#include "console/headless_terminal.h"
#include "console/keymap.h"
#include "mainscreen/mainscreen.h"
#include "platform/platform.h"
#include "sync/card.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SOAK_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define SOAK_ASAN 1
#endif
#ifdef SOAK_ASAN
// The sanitizer's allocator keeps its own count (its header is not always installed).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace {

using mainscreen::Next;
namespace fs = std::filesystem;

constexpr double kKeyCpuLimit = 0.100;        // seconds of CPU per key
// A print job waits on the printer, and reads the book once a copy: the key
// that starts it may take this much more CPU time for each copy.
constexpr double kCpuPerCopy = 0.002;
constexpr std::size_t kStackLimit = 256 * 1024;
constexpr std::size_t kHeapSlack = 512 * 1024;  // what warm caches may add after the first tenth
constexpr double kDeviceMoment = 0.02;  // how long the user waits on a printer that takes nothing
// LPT1 in turn at each start: a file, a command that stops early, one that never reads.
constexpr const char* kCommandPrinters[] = {"|head -c 100 >/dev/null", "|exec sleep 3600"};

std::uint64_t gSeed = 0;
std::uint64_t gKeysTaken = 0;
std::deque<console::Key> gRecent;  // the last keys, for the report
const char* gCommand = "start-up";  // the step running, for the report

const char* stepName(mainscreen::Next n) {
    switch (n) {
        case Next::FirstDrawing: return "FirstDrawing";
        case Next::RefreshMainScreen: return "RefreshMainScreen";
        case Next::CountPorts: return "CountPorts";
        case Next::SyncBook: return "SyncBook";
        case Next::CommandLoop: return "CommandLoop";
        case Next::ShowRecordThenRefresh: return "ShowRecordThenRefresh";
        case Next::FileMenu: return "FileMenu";
        case Next::Locate: return "Locate";
        case Next::Modify: return "Modify";
        case Next::Append: return "Append";
        case Next::Goto: return "Goto";
        case Next::Dial: return "Dial";
        case Next::Sort: return "Sort";
        case Next::Print: return "Print";
        case Next::Install: return "Install";
        case Next::Quit: return "Quit";
        case Next::Leave: return "Leave";
        case Next::Exit: return "Exit";
    }
    return "?";
}

std::string keyName(const console::Key& k) {
    if (k.extended) return "<" + std::to_string(k.code) + ">";
    if (k.code >= 32 && k.code < 127) return std::string(1, static_cast<char>(k.code));
    return "^" + std::to_string(k.code);
}

[[noreturn]] void fail(const std::string& what) {
    std::string recent;
    for (const console::Key& k : gRecent) recent += keyName(k) + " ";
    std::fprintf(stderr, "soak: FAILED after %llu keys (seed %llu), in %s: %s\n  last keys: %s\n",
                 static_cast<unsigned long long>(gKeysTaken), static_cast<unsigned long long>(gSeed), gCommand,
                 what.c_str(), recent.c_str());
    std::exit(1);
}

double cpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

std::size_t heapInUse() {
#ifdef SOAK_ASAN
    return __sanitizer_get_current_allocated_bytes();
#else
    return mallinfo2().uordblks;
#endif
}

// What a user presses, by weight.
class KeyChooser {
public:
    explicit KeyChooser(std::uint64_t seed) : random_(seed) {}

    console::Key next() {
        const int pick = static_cast<int>(random_() % 100);
        auto any = [&](std::string_view set) {
            return console::Key{static_cast<std::int16_t>(set[random_() % set.size()]), 0};
        };
        auto extended = [](int scan) { return console::Key{static_cast<std::int16_t>(scan), 1}; };
        if (pick < 24) return any("FLMAEGDSPIQflmaegdspiq");
        if (pick < 32) return extended(random_() % 2 ? console::scan::kLeft : console::scan::kRight);
        if (pick < 42) {
            const int scans[] = {console::scan::kUp, console::scan::kDown, console::scan::kPgUp, console::scan::kPgDn};
            return extended(scans[random_() % 4]);
        }
        if (pick < 52) return any("yYnN");
        if (pick < 62) return any("0123456789");
        if (pick < 80) return any("abcdefghijklmnopqrstuvwxyz ABCDEFGHIJKLMNOPQRSTUVWXYZ-.,'\"!@#$%&*()/");
        if (pick < 87) return {13, 0};
        if (pick < 92) return {27, 0};
        if (pick < 94) return {9, 0};
        if (pick < 95) return {8, 0};
        const int scans[] = {console::scan::kShiftTab, console::scan::kHome, console::scan::kEnd,
                             console::scan::kIns,      console::scan::kDel,  console::scan::kCtrlHome,
                             console::scan::kCtrlEnd,  console::scan::kF1,   console::scan::kF1 + 9};
        return extended(scans[random_() % 9]);
    }

    bool chance(int oneIn) { return random_() % static_cast<unsigned>(oneIn) == 0; }

private:
    std::mt19937_64 random_;
};

// HeadlessTerminal whose keys never run out: when the program waits for one
// it is chosen then, as a user would type it. Each key's CPU time (from the
// key taken to the next one asked for) and the stack depth are measured.
class SoakTerminal : public console::HeadlessTerminal {
public:
    SoakTerminal(KeyChooser& chooser, const char* stackBase)
        : chooser_(chooser), stackBase_(stackBase), lastTaken_(cpuSeconds()) {}

    console::Key takeKey() override {
        const double now = cpuSeconds();
        const double allowed = kKeyCpuLimit + (takenInPrint_ && program != nullptr ? program->print.copies * kCpuPerCopy : 0);
        if (gKeysTaken > 0 && now - lastTaken_ > allowed)
            fail("key " + keyName(gRecent.back()) + " took " + std::to_string((now - lastTaken_) * 1000) +
                 " ms of CPU");
        const char* here = static_cast<const char*>(__builtin_frame_address(0));
        depth = static_cast<std::size_t>(stackBase_ - here);
        if (depth > kStackLimit) fail("the call stack is " + std::to_string(depth) + " bytes deep");
        if (firstOfStep) {
            firstDepth = depth;
            firstOfStep = false;
        }
        if (keysLeft() == 0) push(chooser_.next());
        const console::Key key = HeadlessTerminal::takeKey();
        ++gKeysTaken;
        gRecent.push_back(key);
        if (gRecent.size() > 40) gRecent.pop_front();
        takenInPrint_ = std::strcmp(gCommand, "Print") == 0;
        lastTaken_ = cpuSeconds();
        return key;
    }

    // A printer or a port that takes nothing: the user waits a moment, then
    // gives up with Esc.
    bool waitForDevices(pollfd* fds, std::size_t count, double deadline) override {
        const double moment = clock() + kDeviceMoment;
        if (HeadlessTerminal::waitForDevices(fds, count, deadline < 0 ? moment : std::min(deadline, moment)))
            return true;
        bool ready = false;
        for (std::size_t i = 0; i < count; ++i) ready = ready || fds[i].revents != 0;
        if (!ready && (deadline < 0 || clock() < deadline)) push({27, 0});
        ++deviceWaits;
        return false;
    }

    std::uint64_t deviceWaits = 0;

    std::size_t depth = 0;
    std::size_t firstDepth = 0;  // at the first key of the step now running
    bool firstOfStep = false;
    const mainscreen::Program* program = nullptr;  // for the copies of a print job

private:
    KeyChooser& chooser_;
    const char* stackBase_;
    double lastTaken_;
    bool takenInPrint_ = false;
};

// What each file of the book folder may do in one command. A new writer that
// makes another kind of file adds a row.
struct Change {
    std::int64_t before, after;  // sizes, -1 for no file
    const std::map<std::string, std::int64_t>& folderBefore;  // every file before the command
};

bool isBookSize(const Change& c, std::int64_t size) {
    for (const auto& [name, bytes] : c.folderBefore)
        if (platform::matchesPattern(name, "*.adr") && bytes == size) return true;
    return false;
}

struct FileRule {
    const char* pattern;
    const char* rule;
    bool (*holds)(const Change&);
};

const FileRule kFileRules[] = {
    // Append and Modify write whole records; Purge, Sort and Create write books of whole records.
    {"*.adr", "unchanged, or whole records (an empty book made by Create may go again)",
     [](const Change& c) {
         if (c.after < 0) return c.before == 0;
         return c.after == c.before || c.after % storage::kRecordSize == 0;
     }},
    // Purge's copy of the book as it was.
    {"*.bak", "unchanged, or a copy of a book as it was",
     [](const Change& c) { return c.after == c.before || isBookSize(c, c.after); }},
    {storage::kParameterFile, "a multiple of 35 bytes",
     [](const Change& c) { return c.after >= 0 && c.after % storage::kSettingSize == 0; }},
    // The state of a book's last sync with its vdir, replaced whole.
    {".*.sync", "any state of a sync", [](const Change& c) { return c.after >= 0 || c.before >= 0; }},
};

const FileRule* ruleFor(const std::string& name) {
    for (const FileRule& r : kFileRules) {
        if (platform::matchesPattern(name, r.pattern)) return &r;
    }
    return nullptr;
}

std::map<std::string, std::int64_t> folderSizes(const fs::path& folder) {
    std::map<std::string, std::int64_t> sizes;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        struct stat st {};
        if (lstat(entry.path().c_str(), &st) != 0) continue;
        if (!S_ISREG(st.st_mode)) fail(name + " in the book folder is not a plain file");
        sizes[name] = st.st_size;
    }
    return sizes;
}

class Soak {
public:
    Soak(const fs::path& root, std::uint64_t keys, std::uint64_t seed, const char* stackBase)
        : root_(root), books_(root / "books"), home_(root / "home"), printer_(root / "printer"),
          vdir_(root / "vdir"), keys_(keys), chooser_(seed), stackBase_(stackBase) {}

    void prepare() {
        fs::create_directories(books_);
        fs::create_directories(vdir_);
        fs::create_directories(home_);
        fs::create_directories(printer_);
        // Two diskette drives, folders of their own.
        for (const char* drive : {"A", "B"}) {
            drives_.push_back(root_ / (std::string("drive-") + drive));
            fs::create_directories(drives_.back());
            setenv((std::string("ROLVEX_DRIVE_") + drive).c_str(), drives_.back().c_str(), 1);
        }
        // Where a program would write outside its folder: the home and the temporary folder.
        setenv("HOME", home_.c_str(), 1);
        setenv("TMPDIR", home_.c_str(), 1);
        // COM1 a pseudo-terminal whose other end the soak reads: Dial runs too.
        modem_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (modem_ < 0 || grantpt(modem_) != 0 || unlockpt(modem_) != 0) fail("no pseudo-terminal for COM1");
        modemDevice_ = ptsname(modem_);
        modemLock_ = platform::serialLockFile(modemDevice_);
        setenv("ROLVEX_COM1", modemDevice_.c_str(), 1);
        setenv("ROLVEX_COM2", "", 1);
        unsetenv("ROLVEX_DIALER");
        // The first printer a file of its own folder, emptied now and then.
        setenv("ROLVEX_LPT1", (printer_ / "lpt1.txt").c_str(), 1);
        setenv("ROLVEX_LPT2", "", 1);
        setenv("ROLVEX_LPT3", "", 1);
        fs::current_path(books_);
        // Two books, one with a partial last record, and no parameter file yet.
        std::string home;
        for (int n = 1; n <= 3; ++n) {
            storage::AddressRecord r = storage::AddressRecord::blank();
            r.setField(storage::Code, "H" + std::to_string(n));
            r.setField(storage::Name, "Home Person " + std::to_string(n));
            r.setField(storage::Phone, "555-010" + std::to_string(n));
            home.append(r.bytes(), storage::kRecordSize);
        }
        home.append(home.substr(0, 120));
        std::FILE* f = std::fopen("HOME.adr", "wb");
        std::fwrite(home.data(), 1, home.size(), f);
        std::fclose(f);
        f = std::fopen("WORK.adr", "wb");
        std::fclose(f);
    }

    void run() {
        sizes_ = folderSizes(books_);
        const auto started = std::chrono::steady_clock::now();
        while (gKeysTaken < keys_) runProgramOnce();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        if (lateHeap_ > earlyHeap_ + kHeapSlack)
            fail("memory grew from " + std::to_string(earlyHeap_) + " to " + std::to_string(lateHeap_) + " bytes");
        std::error_code none;
        const auto lastPrinted = fs::file_size(printer_ / "lpt1.txt", none);
        printed_ += lastPrinted == static_cast<std::uintmax_t>(-1) ? 0 : lastPrinted;
        std::string folder;
        for (const auto& [name, size] : sizes_) folder += " " + name + " " + std::to_string(size);
        std::printf("soak: %llu keys in %.1f s (%.0f keys/s), %llu commands, %d starts, deepest stack %zu bytes, "
                    "heap %zu -> %zu bytes, %ju bytes printed, %llu waits on devices, %llu vdirs found in step, "
                    "%d cards put in, folder:%s; every check held\n",
                    static_cast<unsigned long long>(gKeysTaken), seconds, static_cast<double>(gKeysTaken) / seconds,
                    static_cast<unsigned long long>(commands_), starts_, deepest_, earlyHeap_, lateHeap_,
                    printed_, static_cast<unsigned long long>(deviceWaits_),
                    static_cast<unsigned long long>(inStepChecks_), cardsPut_, folder.c_str());
    }

private:
    void runProgramOnce() {
        const std::string lpt1 = (printer_ / "lpt1.txt").string();
        setenv("ROLVEX_LPT1", starts_ % 3 == 0 ? lpt1.c_str() : kCommandPrinters[starts_ % 3 - 1], 1);
        // Every other start keeps the books in step with the vdir; a phone's
        // card may have come into the first book's collection meanwhile.
        keptInStep_ = starts_ % 2 == 1;
        if (keptInStep_) {
            setenv(platform::kVdirSetting, vdir_.c_str(), 1);
            if (chooser_.chance(2)) putCard();
        } else {
            unsetenv(platform::kVdirSetting);
        }
        SoakTerminal terminal(chooser_, stackBase_);
        auto p = std::make_unique<mainscreen::Program>(terminal);
        terminal.program = p.get();
        ++starts_;
        Next n = mainscreen::startUp(*p, {});
        while (n != Next::Exit) {
            const Next running = n;
            gCommand = stepName(n);
            if (running == Next::CommandLoop) {
                // Now and then the user quits, and starts again; past the budget, always.
                if (gKeysTaken >= keys_ || chooser_.chance(3000)) {
                    terminal.push({'q', 0});
                    terminal.push({'y', 0});
                }
                terminal.firstOfStep = true;
            }
            n = app::step(*p, n);
            ++commands_;
            if (running == Next::CommandLoop && !terminal.firstOfStep) {
                // The command loop waits at the same depth every time: the stack stays flat.
                if (loopDepth_ == 0) loopDepth_ = terminal.firstDepth;
                if (terminal.firstDepth != loopDepth_)
                    fail("the command loop waited " + std::to_string(terminal.firstDepth) + " bytes deep, first " +
                         std::to_string(loopDepth_));
            }
            deepest_ = std::max(deepest_, terminal.depth);
            checkAfterCommand(*p, running, n);
            deviceWaits_ += terminal.deviceWaits;
            terminal.deviceWaits = 0;
        }
    }

    void checkAfterCommand(const mainscreen::Program& p, Next ran, Next next) {
        // The folder: every file one a writer makes, each changed only as its rule allows.
        std::map<std::string, std::int64_t> now = folderSizes(books_);
        for (const auto& [name, size] : now) {
            const FileRule* rule = ruleFor(name);
            if (rule == nullptr) fail("a file no writer makes: " + name);
            const auto old = sizes_.find(name);
            const std::int64_t before = old == sizes_.end() ? -1 : old->second;
            if (!rule->holds(Change{before, size, sizes_}))
                fail(name + " went from " + std::to_string(before) + " to " + std::to_string(size) +
                     " bytes; it must stay " + rule->rule);
        }
        for (const auto& [name, size] : sizes_) {
            if (!now.count(name) && !ruleFor(name)->holds(Change{size, -1, sizes_})) fail(name + " is gone");
        }
        // The drives: Backup's copies of books as they were.
        for (const fs::path& drive : drives_) {
            for (const auto& [name, size] : folderSizes(drive)) {
                const auto before = sizes_.find(name);
                if (before == sizes_.end() || before->second != size)
                    if (!driveSizes_.count(drive / name) || driveSizes_[drive / name] != size)
                        fail("on the drive " + drive.string() + ": " + name + " of " + std::to_string(size) +
                             " bytes, a copy of no book");
                driveSizes_[drive / name] = size;
            }
        }
        sizes_ = std::move(now);
        // Nothing written outside the folder, but into the vdir.
        for (const auto& entry : fs::directory_iterator(root_)) {
            if (entry.path() != books_ && entry.path() != home_ && entry.path() != printer_ && entry.path() != vdir_ &&
                std::find(drives_.begin(), drives_.end(), entry.path()) == drives_.end())
                fail("a file outside the folder: " + entry.path().string());
        }
        if (!fs::is_empty(home_)) fail("a file in the home folder: " + fs::directory_iterator(home_)->path().string());
        for (const auto& entry : fs::directory_iterator(printer_)) {
            if (entry.path().filename() != "lpt1.txt") fail("a file in the printer folder: " + entry.path().string());
            if (entry.file_size() > 64 * 1024 * 1024) {
                printed_ += entry.file_size();
                fs::resize_file(entry.path(), 0);
            }
        }
        // The modem's line read, and the port given back after Dial.
        char line[4096];
        while (read(modem_, line, sizeof line) > 0) {
        }
        struct stat lock {};
        if (lstat(modemLock_.c_str(), &lock) == 0) fail("the lock of COM1 stays after " + std::string(gCommand));
        // The open book as the command loop needs it when it waits.
        if (next == Next::CommandLoop) {
            const storage::OpenBook& b = p.book;
            const std::int64_t size = sizes_[p.books.active()];
            // A book shorter than half a record is one record held in part.
            const std::int64_t records = std::max<std::int64_t>(storage::countRecords(size, storage::kRecordSize), size > 0);
            if (b.lastRecord != records)
                fail("lastRecord " + std::to_string(b.lastRecord) + " for a book of " + std::to_string(size) +
                     " bytes");
            if (b.currentRecord < 1 || b.currentRecord > b.lastRecord)
                fail("currentRecord " + std::to_string(b.currentRecord) + " of " + std::to_string(b.lastRecord));
            if (b.available != b.recordCapacity - b.lastRecord) fail("available " + std::to_string(b.available));
        }
        // Right after a sync that says so, book and vdir are in step.
        if (keptInStep_ && ran == Next::SyncBook && p.vdirSync.inStep) checkInStep(p);
        // The memory, sampled once the first tenth is past and again at the end.
        if (commands_ % 512 == 0) {
            const std::size_t heap = heapInUse();
            if (gKeysTaken < keys_ / 10) {
                earlyHeap_ = std::max(earlyHeap_, heap);
            } else if (gKeysTaken > keys_ - keys_ / 10) {
                lateHeap_ = std::max(lateHeap_, heap);
            }
        }
    }

    // The vdir after a sync that left it in step: every live record of the
    // open book one card of its collection, and every card one record.
    void checkInStep(const mainscreen::Program& p) {
        const fs::path collection = vdir_ / booksync::collectionOf(p.books.active());
        std::multiset<std::string> records, cards;
        std::ifstream book(books_ / p.books.active(), std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(book)), std::istreambuf_iterator<char>());
        // A last record held in part reads as its bytes and blanks.
        bytes.resize(static_cast<std::size_t>(p.book.lastRecord) * storage::kRecordSize, ' ');
        for (std::size_t at = 0; at < bytes.size(); at += storage::kRecordSize) {
            storage::AddressRecord r = storage::AddressRecord::blank();
            std::memcpy(r.bytes(), bytes.data() + at, storage::kRecordSize);
            if (!r.erased()) records.insert(std::string(r.bytes(), storage::kRecordSize));
        }
        for (const auto& entry : fs::directory_iterator(collection)) {
            const std::string name = entry.path().filename().string();
            if (name.size() < 5 || name.substr(name.size() - 4) != ".vcf") fail("in the vdir: " + name);
            std::ifstream in(entry.path(), std::ios::binary);
            const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            try {
                const vdirsync::CardFile card(text, name);
                cards.insert(std::string(card.record().bytes(), storage::kRecordSize));
            } catch (const std::exception& e) {
                fail("a card the sync wrote cannot be read: " + std::string(e.what()));
            }
        }
        if (records != cards)
            fail(p.books.active() + ": " + std::to_string(records.size()) + " live records, " +
                 std::to_string(cards.size()) + " cards, not the same");
        ++inStepChecks_;
    }

    // A card as a phone would put it into the first book's collection.
    void putCard() {
        fs::create_directories(vdir_ / "home");
        const std::string n = std::to_string(++cardsPut_);
        std::ofstream out(vdir_ / "home" / ("soak-" + n + ".vcf"), std::ios::binary);
        out << "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:soak-" << n << "\r\nFN:Phone Person " << n
            << "\r\nTEL;TYPE=cell:555-" << n << "\r\nEMAIL:p" << n << "@example.org\r\nEND:VCARD\r\n";
    }

    fs::path root_, books_, home_, printer_, vdir_;
    bool keptInStep_ = false;
    std::uint64_t inStepChecks_ = 0;
    int cardsPut_ = 0;
    std::vector<fs::path> drives_;
    std::map<fs::path, std::int64_t> driveSizes_;
    std::uint64_t keys_;
    KeyChooser chooser_;
    const char* stackBase_;
    std::map<std::string, std::int64_t> sizes_;
    std::uint64_t commands_ = 0;
    int starts_ = 0;
    std::size_t loopDepth_ = 0;
    std::size_t deepest_ = 0;
    std::size_t earlyHeap_ = 0, lateHeap_ = 0;
    std::uintmax_t printed_ = 0;
    int modem_ = -1;
    std::string modemDevice_, modemLock_;
    std::uint64_t deviceWaits_ = 0;
};

// A program that stops taking keys (a loop that never asks for one) is a hang:
// the CPU clock finds it.
std::uint64_t gKeysAtLastTick = 0;
int gStillTicks = 0;
void onCpuTick(int) {
    if (gKeysTaken != gKeysAtLastTick) {
        gKeysAtLastTick = gKeysTaken;
        gStillTicks = 0;
        return;
    }
    if (++gStillTicks >= 10) {
        const char message[] = "soak: FAILED: 10 s of CPU without asking for a key (a hang); replay with the seed printed\n";
        const ssize_t n = write(2, message, sizeof message - 1);
        (void)n;
        _exit(1);
    }
}

std::uint64_t setting(int argc, char** argv, int index, const char* variable, std::uint64_t fallback) {
    const char* text = argc > index ? argv[index] : std::getenv(variable);
    if (text == nullptr || *text == '\0') return fallback;
    return std::strtoull(text, nullptr, 10);
}

}  // namespace

int main(int argc, char** argv) {
    const char* stackBase = static_cast<const char*>(__builtin_frame_address(0));
    const std::uint64_t keys = setting(argc, argv, 1, "SOAK_KEYS", 1000000);
    gSeed = setting(argc, argv, 2, "SOAK_SEED", 20261221);
    std::printf("soak: %llu keys, seed %llu (replay: rolvex_soak %llu %llu)\n", static_cast<unsigned long long>(keys),
                static_cast<unsigned long long>(gSeed), static_cast<unsigned long long>(keys),
                static_cast<unsigned long long>(gSeed));
    std::fflush(stdout);

    std::signal(SIGVTALRM, onCpuTick);
    const itimerval tick{{1, 0}, {1, 0}};
    setitimer(ITIMER_VIRTUAL, &tick, nullptr);

    std::string pattern = (fs::temp_directory_path() / "rolvex-soak-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        std::perror("soak: mkdtemp");
        return 1;
    }
    const fs::path root = pattern;
    int status = 0;
    try {
        Soak soak(root, keys, gSeed, stackBase);
        soak.prepare();
        soak.run();
    } catch (const storage::FileError& e) {
        fail("rolvex would end: " + e.doing() + ": " + e.file() + ": " + e.reason());
    } catch (const std::exception& e) {
        fail(std::string("rolvex would end: ") + e.what());
    }
    fs::current_path(root.parent_path());
    fs::remove_all(root);
    return status;
}
