// Print as the user feels it: from the menu key to the main screen back, for
// the book listing and the pocket book of a 250- and a 10,000-record book sent
// to a printer file.
#include <benchmark/benchmark.h>

#include <string>
#include <unistd.h>

#include "console/headless_terminal.h"
#include "mainscreen/mainscreen.h"
#include "scenario/book_fixture.h"
#include "support/environment.h"
#include "support/files.h"
#include "support/scenario.h"

namespace {

// keys: the menu key and the answers after P; the main screen waits again at the end.
void printFromKeyToMainScreen(benchmark::State& state, const char* keys) {
    testsupport::TempDir dir;
    testsupport::Environment printer(testsupport::Environment::Values{{"ROLVEX_LPT1", "printer.txt"}});
    fixture::writeBook("BENCH.ADR", static_cast<int>(state.range(0)));
    console::HeadlessTerminal terminal;
    testsupport::HeadlessRun rolvex(terminal);
    std::size_t bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        if (truncate("printer.txt", 0) != 0 && testsupport::fileExists("printer.txt"))
            state.SkipWithError("cannot empty the printer file");
        state.ResumeTiming();
        rolvex.keys(std::string("P") + keys);
        state.PauseTiming();
        bytes = testsupport::readFile("printer.txt").size();
        state.ResumeTiming();
    }
    if (bytes == 0) state.SkipWithError("nothing printed");
    state.counters["printed_bytes"] = static_cast<double>(bytes);
}

void BM_BookListingToFile(benchmark::State& state) { printFromKeyToMainScreen(state, "B\r\r"); }
BENCHMARK(BM_BookListingToFile)->Arg(250)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_PocketBookToFile(benchmark::State& state) { printFromKeyToMainScreen(state, "P\r\r"); }
BENCHMARK(BM_PocketBookToFile)->Arg(250)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
