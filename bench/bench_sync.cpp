// rolvex-book sync: a 250-record book in step with its vdir, nothing changed
// (goal under 20 ms: rolvex runs it after every change), and the first sync
// of a 250-record book into an empty vdir (goal under 300 ms with every card
// file synced). On a real disk, where a sync costs what it costs; in process,
// and the built program as a timer runs it. And rolvex's side: Modify of one
// field of a 250- and a 10,000-record book, without ROLVEX_VDIR and with it
// (the change's card rewritten, the state patched), and a Modify that changes
// nothing.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <sys/stat.h>
#include <string>
#include <vector>

#include "console/headless_terminal.h"
#include "platform/platform.h"
#include "rolvex_book_bench.h"
#include "storage/storage.h"
#include "support/environment.h"
#include "support/files.h"
#include "support/scenario.h"
#include "sync/sync.h"
#include "sync/vdir.h"

namespace {

// Neither cards nor the state of a last sync.
void startAfresh() {
    std::filesystem::remove_all("cards");
    for (const std::string& state : storage::syncStatesOf("HOME.ADR")) std::filesystem::remove(state);
}

vdirsync::Report syncOnce() {
    storage::OpenBook book;
    book.open("HOME.ADR");
    return vdirsync::run(book, "HOME.ADR", "cards", {});
}

void BM_SyncUnchangedTwoHundredFifty(benchmark::State& state) {
    testsupport::TempDir dir;
    testsupport::writeFile("HOME.ADR", bench::bigBook(250));
    if (syncOnce().cardsWritten != 250) state.SkipWithError("first sync");
    for (auto _ : state) {
        if (syncOnce().changedAnything()) state.SkipWithError("changed");
    }
}
BENCHMARK(BM_SyncUnchangedTwoHundredFifty)->Unit(benchmark::kMillisecond);

// A book of 10,000 (made by another tool) in step: an unchanged sync against
// its floor, listing and stat-ing the folder, side by side.
void BM_SyncUnchangedTenThousand(benchmark::State& state) {
    testsupport::TempDir dir;
    testsupport::writeFile("HOME.ADR", bench::bigBook(10000));
    if (syncOnce().cardsWritten != 10000) state.SkipWithError("first sync");
    for (auto _ : state) {
        if (syncOnce().changedAnything()) state.SkipWithError("changed");
    }
}
BENCHMARK(BM_SyncUnchangedTenThousand)->Unit(benchmark::kMillisecond);

void BM_ListAndStatTenThousandCards(benchmark::State& state) {
    testsupport::TempDir dir;
    testsupport::writeFile("HOME.ADR", bench::bigBook(10000));
    if (syncOnce().cardsWritten != 10000) state.SkipWithError("first sync");
    for (auto _ : state) {
        std::size_t files = 0;
        for (const auto& entry : std::filesystem::directory_iterator("cards")) {
            struct stat st {};
            if (::lstat(entry.path().c_str(), &st) == 0) ++files;
        }
        benchmark::DoNotOptimize(files);
    }
}
BENCHMARK(BM_ListAndStatTenThousandCards)->Unit(benchmark::kMillisecond);

// Every record changed and moved (another program's rewrite): no dearer
// than the first sync of the same book, and nothing that grows faster than
// the records (2,500 and 10,000 side by side, time per record alike).
void BM_SyncAllChangedAndMoved(benchmark::State& state) {
    testsupport::TempDir dir;
    const int records = static_cast<int>(state.range(0));
    const std::string book = bench::bigBook(records);
    std::string changed;
    for (std::size_t at = 0; at < book.size(); at += storage::kRecordSize) {
        std::string record = book.substr(at, storage::kRecordSize);
        record[storage::kFields[storage::Comment].offset] = 'M';
        changed.insert(0, record);
    }
    for (auto _ : state) {
        state.PauseTiming();
        startAfresh();
        testsupport::writeFile("HOME.ADR", book);
        syncOnce();
        testsupport::writeFile("HOME.ADR", changed);
        state.ResumeTiming();
        if (syncOnce().cardsWritten != records) state.SkipWithError("not every card rewritten");
    }
    state.SetItemsProcessed(state.iterations() * records);
}
BENCHMARK(BM_SyncAllChangedAndMoved)->Arg(2500)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(3);

// The floor of any rewrite of every card in place: each read and written
// back as it was, as the sync writes (synced, renamed into place), with
// nothing read into records and nothing merged.
void BM_ReadAndReplaceEveryCard(benchmark::State& state) {
    testsupport::TempDir dir;
    const int records = static_cast<int>(state.range(0));
    testsupport::writeFile("HOME.ADR", bench::bigBook(records));
    for (auto _ : state) {
        state.PauseTiming();
        startAfresh();
        syncOnce();
        state.ResumeTiming();
        vdirsync::Vdir cards("cards", false);
        std::vector<vdirsync::Vdir::Write> writes;
        for (const vdirsync::VdirEntry& entry : cards.list(true)) {
            vdirsync::Vdir::Write write;
            write.name = entry.name;
            write.bytes = cards.read(entry.name, write.expect);
            write.replace = true;
            writes.push_back(std::move(write));
        }
        cards.write(writes);
        cards.syncFolder();
        if (writes.size() != static_cast<std::size_t>(records)) state.SkipWithError("not every card rewritten");
    }
    state.SetItemsProcessed(state.iterations() * records);
}
BENCHMARK(BM_ReadAndReplaceEveryCard)->Arg(2500)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_FirstSync(benchmark::State& state) {
    testsupport::TempDir dir;
    const int records = static_cast<int>(state.range(0));
    testsupport::writeFile("HOME.ADR", bench::bigBook(records));
    for (auto _ : state) {
        state.PauseTiming();
        startAfresh();
        state.ResumeTiming();
        if (syncOnce().cardsWritten != records) state.SkipWithError("not every card written");
    }
    state.SetItemsProcessed(state.iterations() * records);
}
BENCHMARK(BM_FirstSync)->Arg(2500)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(3);

// Each round from an empty folder and no state; sync() says whether every card came.
template <typename Sync>
void firstSyncs(benchmark::State& state, Sync sync) {
    testsupport::TempDir dir;
    testsupport::writeFile("HOME.ADR", bench::bigBook(250));
    for (auto _ : state) {
        state.PauseTiming();
        startAfresh();
        state.ResumeTiming();
        if (!sync()) state.SkipWithError("not every card written");
    }
}

void BM_FirstSyncTwoHundredFiftyIntoAnEmptyFolder(benchmark::State& state) {
    firstSyncs(state, [] { return syncOnce().cardsWritten == 250; });
}
BENCHMARK(BM_FirstSyncTwoHundredFiftyIntoAnEmptyFolder)->Unit(benchmark::kMillisecond);

// The whole program, start to end, as a timer or a shell runs it.
void BM_ProgramSyncUnchangedTwoHundredFifty(benchmark::State& state) {
    testsupport::TempDir dir;
    testsupport::writeFile("HOME.ADR", bench::bigBook(250));
    bench::runProgram({ROLVEX_BOOK_BIN, "sync", "HOME.ADR", "cards"});
    for (auto _ : state) bench::runProgram({ROLVEX_BOOK_BIN, "sync", "HOME.ADR", "cards"});
}
BENCHMARK(BM_ProgramSyncUnchangedTwoHundredFifty)->Unit(benchmark::kMillisecond);

void BM_ProgramFirstSyncTwoHundredFifty(benchmark::State& state) {
    firstSyncs(state, [] { return bench::runProgram({ROLVEX_BOOK_BIN, "sync", "HOME.ADR", "cards"}) == 0; });
}
BENCHMARK(BM_ProgramFirstSyncTwoHundredFifty)->Unit(benchmark::kMillisecond);

// rolvex on the headless terminal: each round Modify, through the fields to
// the comment, which gets a new text (or, with range(1), keeps its own: Esc
// in the next-to-last field), Enter; the keys and the work of the entry
// included, so the difference the vdir makes is the cost of its sync.
void BM_RolvexModifyOneField(benchmark::State& state) {
    testsupport::TempDir dir;
    testsupport::writeFile("HOME.ADR", bench::bigBook(static_cast<int>(state.range(2))));
    testsupport::Environment settings(
        {{"ROLVEX_COM1", ""}, {platform::kVdirSetting, state.range(0) ? std::optional<std::string>("vdir") : std::nullopt}});
    std::filesystem::create_directory("vdir");
    console::HeadlessTerminal terminal;
    testsupport::HeadlessRun rolvex(terminal);  // the first sync at start writes the 250 cards
    const bool unchanged = state.range(1) != 0;
    int round = 0;
    for (auto _ : state) {
        terminal.pushText("m");
        if (unchanged) {
            for (int i = 0; i < 7; ++i) terminal.pushText("\r");
            terminal.push({27, 0});
        } else {
            for (int i = 0; i < 8; ++i) terminal.pushText("\r");
            terminal.pushExtended(119);  // Ctrl+Home: the field emptied
            terminal.pushText("round " + std::to_string(++round) + "\r");
        }
        testsupport::runUntilKeysEnd(rolvex.program, mainscreen::Next::CommandLoop);
    }
    if (state.range(0) && !rolvex.program.vdirSync.inStep) state.SkipWithError("not in step");
    state.SetLabel(std::to_string(state.range(2)) + " records, " + (state.range(0) ? "ROLVEX_VDIR set" : "no vdir") +
                   (unchanged ? ", nothing changed" : ""));
}
BENCHMARK(BM_RolvexModifyOneField)
    ->Args({0, 0, 250})
    ->Args({1, 0, 250})
    ->Args({0, 1, 250})
    ->Args({1, 1, 250})
    ->Args({0, 0, 10000})
    ->Args({1, 0, 10000})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
