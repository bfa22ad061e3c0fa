// rolvex-book sync: a 250-record book in step with its vdir, nothing changed
// (goal under 20 ms: rolvex runs it after every change), and the first sync
// of a 250-record book into an empty vdir (goal under 300 ms with every card
// file synced). On a real disk, where a sync costs what it costs; in process,
// and the built program as a timer runs it.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "rolvex_book_bench.h"
#include "storage/storage.h"
#include "support/files.h"
#include "sync/sync.h"

namespace {

// A fresh folder on the disk the temporary files go to, current while it lives.
struct DiskDir {
    std::string path, previous;
    DiskDir() {
        previous = std::filesystem::current_path();
        std::string pattern = (std::filesystem::temp_directory_path() / "rolvex-bench-XXXXXX").string();
        path = mkdtemp(pattern.data());
        std::filesystem::current_path(path);
    }
    ~DiskDir() {
        std::filesystem::current_path(previous);
        std::filesystem::remove_all(path);
    }
};

// Neither cards nor the state of a last sync.
void startAfresh() {
    std::filesystem::remove_all("cards");
    std::filesystem::remove(".HOME.ADR.sync");
}

vdirsync::Report syncOnce() {
    storage::OpenBook book;
    book.open("HOME.ADR");
    return vdirsync::run(book, "HOME.ADR", "cards", {});
}

void BM_SyncUnchangedTwoHundredFifty(benchmark::State& state) {
    DiskDir dir;
    testsupport::writeFile("HOME.ADR", bench::bigBook(250));
    if (syncOnce().cardsWritten != 250) state.SkipWithError("first sync");
    for (auto _ : state) {
        if (syncOnce().changedAnything()) state.SkipWithError("changed");
    }
}
BENCHMARK(BM_SyncUnchangedTwoHundredFifty)->Unit(benchmark::kMillisecond);

void BM_FirstSyncTwoHundredFiftyIntoAnEmptyFolder(benchmark::State& state) {
    DiskDir dir;
    testsupport::writeFile("HOME.ADR", bench::bigBook(250));
    for (auto _ : state) {
        state.PauseTiming();
        startAfresh();
        state.ResumeTiming();
        if (syncOnce().cardsWritten != 250) state.SkipWithError("not every card written");
    }
}
BENCHMARK(BM_FirstSyncTwoHundredFiftyIntoAnEmptyFolder)->Unit(benchmark::kMillisecond);

// The whole program, start to end, as a timer or a shell runs it.
void BM_ProgramSyncUnchangedTwoHundredFifty(benchmark::State& state) {
    DiskDir dir;
    testsupport::writeFile("HOME.ADR", bench::bigBook(250));
    bench::runProgram({ROLVEX_BOOK_BIN, "sync", "HOME.ADR", "cards"});
    for (auto _ : state) bench::runProgram({ROLVEX_BOOK_BIN, "sync", "HOME.ADR", "cards"});
}
BENCHMARK(BM_ProgramSyncUnchangedTwoHundredFifty)->Unit(benchmark::kMillisecond);

void BM_ProgramFirstSyncTwoHundredFifty(benchmark::State& state) {
    DiskDir dir;
    testsupport::writeFile("HOME.ADR", bench::bigBook(250));
    for (auto _ : state) {
        state.PauseTiming();
        startAfresh();
        state.ResumeTiming();
        if (bench::runProgram({ROLVEX_BOOK_BIN, "sync", "HOME.ADR", "cards"}) != 0) state.SkipWithError("failed");
    }
}
BENCHMARK(BM_ProgramFirstSyncTwoHundredFifty)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
