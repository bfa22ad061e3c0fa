// Book management as the user feels it: Purge and Backup of a 250-record and
// a 10,000-record book, and the bytes the built program sends to open and
// close the File menu against the cells that change.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "changed_cells.h"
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
    testsupport::HeadlessRun rolvex(terminal);
    for (auto _ : state) {
        state.PauseTiming();
        writeBook("BENCH.ADR", records);
        state.ResumeTiming();
        rolvex.keys(keys);
    }
    state.counters["records"] = records;
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(records) * storage::kRecordSize);
}

void BM_Purge(benchmark::State& state) { fileCommand(state, "fp"); }
BENCHMARK(BM_Purge)->Arg(250)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_Backup(benchmark::State& state) { fileCommand(state, "fba"); }
BENCHMARK(BM_Backup)->Arg(250)->Arg(10000)->Unit(benchmark::kMillisecond);

// F, then Esc: the cells that change, the floor of what must be sent.
void BM_FileMenuOpenCloseHeadless(benchmark::State& state) {
    testsupport::TempDir dir;
    writeBook("BENCH.ADR", 250);
    bench::ChangedCellsTerminal terminal;
    testsupport::HeadlessRun rolvex(terminal);
    terminal.resetCounts();
    long rounds = 0;
    for (auto _ : state) {
        rolvex.keys("f\x1b");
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
