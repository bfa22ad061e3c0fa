// rolvex-pdf on the printer streams of a 10,000-record book (the book listing
// and the pocket book) as the Print command sends them: the built program,
// its wall time and its peak memory. Goal: under one second and 50 MiB each.
#include <benchmark/benchmark.h>

#include <chrono>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/files.h"
#include "support/printer_streams.h"

namespace {

constexpr int kRecords = 10000;

enum Layout { Listing, Pocket };

// Runs rolvex-pdf once on the stream file into out.pdf; returns its peak
// resident memory in KiB, or -1 when it failed.
long runOnce(const std::string& streamFile) {
    const pid_t child = fork();
    if (child == 0) {
        const int in = open(streamFile.c_str(), O_RDONLY);
        const int null = open("/dev/null", O_WRONLY);
        dup2(in, 0);
        dup2(null, 2);
        execl(ROLVEX_PDF_BIN, "rolvex-pdf", "-o", "out.pdf", static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? usage.ru_maxrss : -1;
}

// Prints the book with the layout into the stream file, in a child process:
// the peak that wait4 gives counts what rolvex-pdf's process held before its
// exec, as much as the forking process holds then; so this process stays small.
bool printStreamFile(char layout, const std::string& file) {
    const pid_t child = fork();
    if (child == 0) {
        testsupport::writeFile(file, testsupport::printedStream(testsupport::sampleRecords(kRecords), layout));
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void BM_RolvexPdf(benchmark::State& state) {
    testsupport::TempDir dir;
    if (!printStreamFile(state.range(0) == Listing ? 'B' : 'P', "stream.prn")) {
        state.SkipWithError("printing the stream failed");
        return;
    }
    long peak = 0;
    for (auto _ : state) {
        const long kib = runOnce("stream.prn");
        if (kib < 0) {
            state.SkipWithError("rolvex-pdf failed");
            return;
        }
        peak = std::max(peak, kib);
    }
    const std::string stream = testsupport::readFile("stream.prn");
    state.counters["stream_KiB"] = static_cast<double>(stream.size()) / 1024;
    state.counters["pages"] = static_cast<double>(testsupport::streamSheets(stream).size());
    state.counters["pdf_KiB"] = static_cast<double>(testsupport::readFile("out.pdf").size()) / 1024;
    state.counters["peak_MiB"] = static_cast<double>(peak) / 1024;
    state.SetLabel(state.range(0) == Listing ? "book listing, 10000 records" : "pocket book, 10000 records");
}
BENCHMARK(BM_RolvexPdf)->Arg(Listing)->Arg(Pocket)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
