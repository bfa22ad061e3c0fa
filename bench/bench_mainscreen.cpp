// The main screen as the user feels it: time from start to the first full
// screen and peak memory, the cells a browse key changes against the bytes the
// built program sends for it, and the CPU it uses while it waits for a key.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "changed_cells.h"
#include "console/headless_terminal.h"
#include "mainscreen/mainscreen.h"
#include "support/files.h"
#include "support/process.h"
#include "support/rolvex_pty.h"
#include "support/scenario.h"

namespace {

// A book of `count` distinct records.
void writeBook(const std::string& name, int count) {
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(count) * storage::kRecordSize);
    for (int i = 1; i <= count; ++i) {
        auto r = storage::AddressRecord::blank();
        r.setField(storage::Code, "C" + std::to_string(i));
        r.setField(storage::Name, "Person number " + std::to_string(i));
        r.setField(storage::Address1, std::to_string(i) + " Long Street");
        r.setField(storage::City, "Springfield");
        r.setField(storage::State, "OR");
        r.setField(storage::Zip, std::to_string(97000 + i % 1000));
        r.setField(storage::Phone, "503-555-" + std::to_string(1000 + i % 9000));
        r.setField(storage::Comment, "Record " + std::to_string(i) + " of the benchmark");
        bytes.append(r.bytes(), storage::kRecordSize);
    }
    testsupport::writeFile(name, bytes);
}

long peakKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Start-up to the first wait for a key, in process on the headless terminal.
void BM_StartToFirstScreenHeadless(benchmark::State& state) {
    testsupport::TempDir dir;
    writeBook("BENCH.ADR", static_cast<int>(state.range(0)));
    for (auto _ : state) {
        console::HeadlessTerminal terminal;
        testsupport::HeadlessRun rolvex(terminal);
        benchmark::DoNotOptimize(terminal.shown());
        // The first screen, then the panel once the ports are counted.
        if (terminal.presents() != 2) state.SkipWithError("expected two presentations");
    }
    state.counters["peak_rss_KiB"] = static_cast<double>(peakKiB());
}
BENCHMARK(BM_StartToFirstScreenHeadless)->Arg(250)->Arg(10000)->Unit(benchmark::kMicrosecond);

// One Down key in a book whose records differ in their numbers: the floor of
// what a terminal must be sent is the cells that change.
void BM_BrowseKeyHeadless(benchmark::State& state) {
    testsupport::TempDir dir;
    writeBook("BENCH.ADR", static_cast<int>(state.range(0)));
    bench::ChangedCellsTerminal terminal;
    testsupport::HeadlessRun rolvex(terminal);
    terminal.resetCounts();
    long keys = 0;
    for (auto _ : state) {
        rolvex.extendedKey(80);
        ++keys;
    }
    state.counters["changed_cells_per_key"] =
        static_cast<double>(terminal.changedCells) / static_cast<double>(keys);
    state.counters["changed_runs_per_key"] =
        static_cast<double>(terminal.changedRuns) / static_cast<double>(keys);
}
BENCHMARK(BM_BrowseKeyHeadless)->Arg(250)->Arg(10000);

// --- the built program in a pseudo-terminal ---

// The last rows the first drawing completes: the title and the status values.
bool fullScreenShown(testsupport::PtySession& s) {
    return s.waitForText(21, "Telephone Book *") && s.waitForText(20, "Active Comm port: 1") &&
           s.waitForText(17, "Browse");
}

// User plus system clock ticks of the process so far.
long cpuTicks(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; fields >> field; ++i) {
        if (i == 14) utime = std::stol(field);
        if (i == 15) {
            stime = std::stol(field);
            break;
        }
    }
    return utime + stime;
}

// From starting the program to the emulator showing the whole main screen.
void BM_StartToFirstScreenBinary(benchmark::State& state) {
    testsupport::TempDir dir;
    writeBook("BENCH.ADR", static_cast<int>(state.range(0)));
    long peak = 0;
    for (auto _ : state) {
        testsupport::PtySession rolvex(testsupport::rolvexIn(dir, testsupport::kNoModem));
        if (!fullScreenShown(rolvex)) {
            state.SkipWithError("the main screen did not show");
            break;
        }
        state.PauseTiming();
        peak = std::max(peak, testsupport::procStatus(rolvex.pid(), "VmHWM"));
        state.ResumeTiming();
    }
    state.counters["peak_rss_KiB"] = static_cast<double>(peak);
}
BENCHMARK(BM_StartToFirstScreenBinary)
    ->Arg(250)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Bytes the program sends for one Down key, until the emulator shows the next record.
void BM_BrowseKeyBinary(benchmark::State& state) {
    const int records = static_cast<int>(state.range(0));
    testsupport::TempDir dir;
    writeBook("BENCH.ADR", records);
    testsupport::PtySession rolvex(testsupport::rolvexIn(dir, testsupport::kNoModem));
    if (!fullScreenShown(rolvex)) {
        state.SkipWithError("the main screen did not show");
        return;
    }
    rolvex.settle();
    const std::size_t start = rolvex.received().size();
    int shown = 1;
    long keys = 0;
    for (auto _ : state) {
        shown = shown == records ? 1 : shown + 1;
        rolvex.send("\x1b[B");
        if (!rolvex.waitForText(18, "Active record No:  " + std::to_string(shown) + " ")) {
            state.SkipWithError("the next record did not show");
            break;
        }
        ++keys;
    }
    rolvex.settle(std::chrono::milliseconds(50));
    state.counters["bytes_per_key"] =
        static_cast<double>(rolvex.received().size() - start) / static_cast<double>(keys);
}
BENCHMARK(BM_BrowseKeyBinary)->Arg(250)->Arg(10000)->UseRealTime();

// Ten seconds on the main screen with no key: CPU ticks and wake-ups used.
// With range(0), the book kept in step with a vdir: nothing in it watches
// the folder or wakes the program.
void BM_IdleOnTheMainScreen(benchmark::State& state) {
    testsupport::TempDir dir;
    writeBook("BENCH.ADR", 250);
    testsupport::PtyEnvironment environment = testsupport::kNoModem;
    if (state.range(0)) {
        mkdir("vdir", 0700);
        environment.emplace_back("ROLVEX_VDIR", dir.path() + "/vdir");
    }
    testsupport::PtySession rolvex(testsupport::rolvexIn(dir, environment));
    if (!fullScreenShown(rolvex)) {
        state.SkipWithError("the main screen did not show");
        return;
    }
    rolvex.settle();
    long ticks = 0, wakeups = 0;
    for (auto _ : state) {
        const long ticksBefore = cpuTicks(rolvex.pid());
        const long switchesBefore = testsupport::procStatus(rolvex.pid(), "voluntary_ctxt_switches");
        std::this_thread::sleep_for(std::chrono::seconds(10));
        ticks = cpuTicks(rolvex.pid()) - ticksBefore;
        wakeups = testsupport::procStatus(rolvex.pid(), "voluntary_ctxt_switches") - switchesBefore;
    }
    state.counters["cpu_ticks_in_10s"] = static_cast<double>(ticks);
    state.counters["wakeups_in_10s"] = static_cast<double>(wakeups);
    state.counters["ticks_per_second"] = static_cast<double>(sysconf(_SC_CLK_TCK));
}
BENCHMARK(BM_IdleOnTheMainScreen)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
