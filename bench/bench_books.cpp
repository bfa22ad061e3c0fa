// Book management as the user feels it: Purge and Backup of a 250-record and
// a 10,000-record book, and the bytes the built program sends to open and
// close the File menu against the cells that change.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "console/headless_terminal.h"
#include "mainscreen/mainscreen.h"
#include "scenario/book_fixture.h"
#include "support/environment.h"
#include "support/files.h"
#include "support/rolvex_pty.h"
#include "support/scenario.h"

namespace {

// A book of `count` distinct records, every fifth one erased.
void writeBook(const std::string& name, int count) {
    std::vector<storage::AddressRecord> records;
    records.reserve(static_cast<std::size_t>(count));
    for (int i = 1; i <= count; ++i) {
        records.push_back(fixture::record(i));
        if (i % 5 == 0) records.back().erase();
    }
    fixture::writeBook(name, records);
}

// One command from the File menu on a freshly written book, in process.
void fileCommand(benchmark::State& state, const char* keys) {
    testsupport::TempDir dir;
    mkdir("drive-a", 0755);
    testsupport::Environment drive(testsupport::Environment::Values{{"ROLVEX_DRIVE_A", "drive-a"}});
    const int records = static_cast<int>(state.range(0));
    writeBook("BENCH.ADR", records);
    console::HeadlessTerminal terminal;
    mainscreen::Program p(terminal);
    testsupport::runUntilKeysEnd(p, mainscreen::startUp(p, {}));
    for (auto _ : state) {
        state.PauseTiming();
        writeBook("BENCH.ADR", records);
        state.ResumeTiming();
        terminal.pushText(keys);
        testsupport::runUntilKeysEnd(p, mainscreen::Next::CommandLoop);
    }
    state.counters["records"] = records;
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(records) * storage::kRecordSize);
}

void BM_Purge(benchmark::State& state) { fileCommand(state, "fp"); }
BENCHMARK(BM_Purge)->Arg(250)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_Backup(benchmark::State& state) { fileCommand(state, "fba"); }
BENCHMARK(BM_Backup)->Arg(250)->Arg(10000)->Unit(benchmark::kMillisecond);

// Counts the cells that differ from one presentation to the next.
class CountingTerminal : public console::HeadlessTerminal {
public:
    void present(const std::uint8_t* page0, const console::CursorState& cursor) override {
        for (int i = 0; i < console::kPageBytes; i += 2)
            if (page0[i] != last_[i] || page0[i + 1] != last_[i + 1]) ++changedCells;
        std::memcpy(last_.data(), page0, console::kPageBytes);
        HeadlessTerminal::present(page0, cursor);
    }
    long changedCells = 0;

private:
    console::ScreenImage last_{};
};

// F, then Esc: the cells that change, the floor of what must be sent.
void BM_FileMenuOpenCloseHeadless(benchmark::State& state) {
    testsupport::TempDir dir;
    writeBook("BENCH.ADR", 250);
    CountingTerminal terminal;
    mainscreen::Program p(terminal);
    testsupport::runUntilKeysEnd(p, mainscreen::startUp(p, {}));
    terminal.changedCells = 0;
    long rounds = 0;
    for (auto _ : state) {
        terminal.pushText("f");
        terminal.push({27, 0});
        testsupport::runUntilKeysEnd(p, mainscreen::Next::CommandLoop);
        ++rounds;
    }
    state.counters["changed_cells_per_open_close"] =
        static_cast<double>(terminal.changedCells) / static_cast<double>(rounds);
}
BENCHMARK(BM_FileMenuOpenCloseHeadless);

// The same on the built program: the bytes it sends to the terminal.
void BM_FileMenuOpenCloseBinary(benchmark::State& state) {
    testsupport::TempDir dir;
    writeBook("BENCH.ADR", 250);
    testsupport::PtySession rolvex(testsupport::rolvexIn(dir));
    if (!rolvex.waitForText(17, "Browse")) {
        state.SkipWithError("the main screen did not show");
        return;
    }
    rolvex.settle();
    const std::size_t start = rolvex.received().size();
    long rounds = 0;
    for (auto _ : state) {
        rolvex.send("f");
        if (!rolvex.waitForText(10, "Purge")) {
            state.SkipWithError("the File menu did not show");
            break;
        }
        rolvex.send("\x1b");
        if (!rolvex.waitUntil([&] { return !rolvex.screenContains("Purge"); })) {
            state.SkipWithError("the File menu did not close");
            break;
        }
        ++rounds;
    }
    rolvex.settle(std::chrono::milliseconds(50));
    state.counters["bytes_per_open_close"] =
        static_cast<double>(rolvex.received().size() - start) / static_cast<double>(rounds);
}
BENCHMARK(BM_FileMenuOpenCloseBinary)->UseRealTime()->Iterations(40);

}  // namespace

BENCHMARK_MAIN();
