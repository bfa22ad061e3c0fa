// Sort and Locate on books of 250 and 10,000 records, from the key to the
// final screen, on the headless terminal (whose pauses take no time). The
// books lie in memory (/dev/shm when there is one) so that the figures leave
// out the disk; the sync of the sorted book is measured on its own.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "console/headless_terminal.h"
#include "mainscreen/program.h"
#include "storage/storage.h"
#include "support/files.h"
#include "support/rolvex_pty.h"
#include "support/scenario.h"

namespace {

constexpr const char* kBook = "BENCH.ADR";

// Names made of syllables in a scrambled order, so the sort has work to do.
std::string bookBytes(int count) {
    const char* syllables[] = {"ka", "lo", "mi", "ne", "ru", "sa", "te", "vo", "bar", "den"};
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(count) * storage::kRecordSize);
    std::uint32_t seed = 12345;
    auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 16) % 10; };
    for (int i = 1; i <= count; ++i) {
        std::string name;
        for (int s = 0; s < 3; ++s) name += syllables[next()];
        name[0] = static_cast<char>(name[0] - 'a' + 'A');
        name += ", " + std::string(syllables[next()]) + syllables[next()];
        auto r = storage::AddressRecord::blank();
        r.setField(storage::Code, "C" + std::to_string(i));
        r.setField(storage::Name, name);
        r.setField(storage::Address1, std::to_string(i) + " Long Street");
        r.setField(storage::City, "Springfield");
        r.setField(storage::State, "OR");
        r.setField(storage::Zip, std::to_string(97000 + next() * 100 + i % 100));
        r.setField(storage::Phone, "503-555-" + std::to_string(1000 + i % 9000));
        r.setField(storage::Comment, "Record " + std::to_string(i) + " of the benchmark");
        bytes.append(r.bytes(), storage::kRecordSize);
    }
    return bytes;
}

// The current directory moved into memory for the time of one benchmark.
class MemoryDirectory {
public:
    MemoryDirectory() {
        const char* previous = std::getenv("TMPDIR");
        if (previous != nullptr) saved_ = previous;
        if (std::filesystem::is_directory("/dev/shm")) setenv("TMPDIR", "/dev/shm", 1);
        dir_ = std::make_unique<testsupport::TempDir>();
        if (saved_.empty())
            unsetenv("TMPDIR");
        else
            setenv("TMPDIR", saved_.c_str(), 1);
    }

private:
    std::string saved_;
    std::unique_ptr<testsupport::TempDir> dir_;
};

struct Session {
    explicit Session(int records) : book(bookBytes(records)) {
        setenv("ROLVEX_COM1", "/dev/null", 1);
        testsupport::writeFile(kBook, book);
        rolvex = std::make_unique<testsupport::HeadlessRun>(terminal);
    }
    void keys(const std::string& text) { rolvex->keys(text); }
    mainscreen::Program& p() { return rolvex->program; }
    MemoryDirectory dir;
    std::string book;
    console::HeadlessTerminal terminal;
    std::unique_ptr<testsupport::HeadlessRun> rolvex;
};

// S, N: the whole book loaded, ordered on the name, rewritten and renamed.
void BM_SortByName(benchmark::State& state) {
    Session s(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        testsupport::writeFile(kBook, s.book);  // the unordered book again
        state.ResumeTiming();
        s.keys("sn");
    }
    if (s.p().book.currentRecord != 1) state.SkipWithError("record 1 not shown");
}
BENCHMARK(BM_SortByName)->Arg(250)->Arg(10000)->Unit(benchmark::kMillisecond);

// L, a text no record holds, Enter, n: both exact passes over every record,
// then "End of Search.".
void BM_LocateExactMiss(benchmark::State& state) {
    Session s(static_cast<int>(state.range(0)));
    for (auto _ : state) s.keys("lzzqq\rn");
}
BENCHMARK(BM_LocateExactMiss)->Arg(250)->Arg(10000)->Unit(benchmark::kMillisecond);

// The same with y at the offer: the exact passes and both sound-alike passes
// (the code of "Qzzq" is in no record).
void BM_LocateSoundAlikeMiss(benchmark::State& state) {
    Session s(static_cast<int>(state.range(0)));
    for (auto _ : state) s.keys("lQzzq\ry");
}
BENCHMARK(BM_LocateSoundAlikeMiss)->Arg(250)->Arg(10000)->Unit(benchmark::kMillisecond);

// What the sort leaves out above: the sorted book made lasting on the disk
// (write beside, fsync, rename, fsync of the directory), in the test's usual
// temporary directory.
void BM_SortedBookToDisk(benchmark::State& state) {
    testsupport::TempDir dir;
    const std::string bytes = bookBytes(static_cast<int>(state.range(0)));
    testsupport::writeFile(kBook, bytes);
    for (auto _ : state) {
        storage::FileReplacement replacement(kBook, "sorting book");
        replacement.write(bytes.data(), bytes.size());
        ::close(replacement.commit());
    }
}
BENCHMARK(BM_SortedBookToDisk)->Arg(250)->Arg(10000)->Unit(benchmark::kMillisecond);

// The built program in a pseudo-terminal, its book on the disk: from the N of
// the Sort menu to record 1 shown again, the sync to disk and the terminal
// output included. Each round starts from record 2 of the unordered book.
void BM_SortByNameBinary(benchmark::State& state) {
    testsupport::TempDir dir;
    const std::string book = bookBytes(static_cast<int>(state.range(0)));
    testsupport::writeFile(kBook, book);
    testsupport::PtySession rolvex(testsupport::rolvexIn(dir, {{"ROLVEX_COM1", "/dev/null"}}));
    if (!rolvex.waitForText(17, "Browse")) {
        state.SkipWithError("the main screen did not show");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        testsupport::writeFile(kBook, book);
        rolvex.send("\x1b[B");
        bool ready = rolvex.waitForText(18, "Active record No:  2  ");
        rolvex.send("s");
        ready = ready && rolvex.waitForText(11, "Phone");
        state.ResumeTiming();
        rolvex.send("n");
        if (!ready || !rolvex.waitForText(18, "Active record No:  1  ") ||
            !rolvex.waitForText(17, "Browse")) {
            state.SkipWithError("the sorted book did not show");
            break;
        }
    }
}
BENCHMARK(BM_SortByNameBinary)->Arg(250)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
