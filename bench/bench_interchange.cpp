// rolvex-book: export of a 10,000-record book (goal under 50 ms), import of
// 250 cards into an empty book (goal under 10 ms without the sync: the book
// lies in /dev/shm, where a sync costs nothing), find --sounds-like over the
// 10,000 records (goal under 20 ms). In process, and the built program as the
// shell runs it. The peak memory of an import of 16 MiB of CSV (goal under
// 64 MiB, whatever the input): rows past what a book holds, where reading
// stops at the cap, and rows with nothing to keep, read to the end.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "interchange/interchange.h"
#include "rolvex_book_bench.h"
#include "support/files.h"

namespace {

using bench::bigBook;
using bench::runProgram;

// A directory on /dev/shm when there is one, so no sync reaches a disk.
struct MemoryDir {
    std::string path;
    std::string previous;
    MemoryDir() {
        char cwd[4096];
        previous = getcwd(cwd, sizeof cwd) ? cwd : ".";
        std::string pattern = (access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") + std::string("/rolvex-bench-XXXXXX");
        path = mkdtemp(pattern.data());
        if (chdir(path.c_str()) != 0) std::abort();
    }
    ~MemoryDir() {
        if (chdir(previous.c_str()) != 0) std::abort();
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

void BM_ExportTenThousand(benchmark::State& state) {
    MemoryDir dir;
    testsupport::writeFile("BIG.ADR", bigBook(10000));
    interchange::ExportOptions options;
    options.format = state.range(0) ? interchange::Format::Csv : interchange::Format::VCard;
    for (auto _ : state) {
        std::string out = interchange::exportRecords("BIG.ADR", interchange::readBook("BIG.ADR"), options);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_ExportTenThousand)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_ImportTwoHundredFifty(benchmark::State& state) {
    MemoryDir dir;
    testsupport::writeFile("SRC.ADR", bigBook(250));
    const std::string cards = interchange::exportRecords("SRC.ADR", interchange::readBook("SRC.ADR"), {});
    for (auto _ : state) {
        state.PauseTiming();
        ::unlink("NEW.ADR");
        state.ResumeTiming();
        std::vector<std::string> messages;
        if (interchange::importInto("NEW.ADR", cards, "in", {}, messages) != 0) state.SkipWithError("refused");
    }
}
BENCHMARK(BM_ImportTwoHundredFifty)->Unit(benchmark::kMillisecond);

void BM_FindSoundsLikeTenThousand(benchmark::State& state) {
    MemoryDir dir;
    testsupport::writeFile("BIG.ADR", bigBook(10000));
    interchange::FindOptions options;
    options.soundsLike = true;
    for (auto _ : state) {
        std::string out;
        benchmark::DoNotOptimize(interchange::findInBook("Smythe", "BIG.ADR", options, out));
    }
}
BENCHMARK(BM_FindSoundsLikeTenThousand)->Unit(benchmark::kMillisecond);

// The whole program, start to end, output to /dev/null.
void BM_ProgramExportTenThousand(benchmark::State& state) {
    MemoryDir dir;
    testsupport::writeFile("BIG.ADR", bigBook(10000));
    for (auto _ : state) runProgram({ROLVEX_BOOK_BIN, "export", "BIG.ADR"});
}
BENCHMARK(BM_ProgramExportTenThousand)->Unit(benchmark::kMillisecond);

void BM_ProgramFindSoundsLikeTenThousand(benchmark::State& state) {
    MemoryDir dir;
    testsupport::writeFile("BIG.ADR", bigBook(10000));
    for (auto _ : state) runProgram({ROLVEX_BOOK_BIN, "find", "--sounds-like", "Smythe", "BIG.ADR"});
}
BENCHMARK(BM_ProgramFindSoundsLikeTenThousand)->Unit(benchmark::kMillisecond);

void BM_ProgramImportTwoHundredFifty(benchmark::State& state) {
    MemoryDir dir;
    testsupport::writeFile("SRC.ADR", bigBook(250));
    testsupport::writeFile("in.vcf", interchange::exportRecords("SRC.ADR", interchange::readBook("SRC.ADR"), {}));
    for (auto _ : state) {
        state.PauseTiming();
        ::unlink("NEW.ADR");
        state.ResumeTiming();
        runProgram({ROLVEX_BOOK_BIN, "import", "in.vcf", "NEW.ADR"});
    }
}
BENCHMARK(BM_ProgramImportTwoHundredFifty)->Unit(benchmark::kMillisecond);

void BM_ProgramImportSixteenMiBCsv(benchmark::State& state) {
    MemoryDir dir;
    const std::string row =
        state.range(0) ? ",,,,,,,,\r\n" : "JS,\"Smith, John\",12 Elm Street,,Springfield,OR,97477,555-0100,chess\r\n";
    // Written a row at a time: the child counts the bench's own pages until it
    // starts the program, so the bench stays small and the peak is the program's.
    FILE* out = std::fopen("big.csv", "w");
    std::size_t size =
        static_cast<std::size_t>(std::fprintf(out, "code,name,address1,address2,city,state,zip,phone,comment\r\n"));
    for (; size + row.size() <= (16 << 20); size += row.size()) std::fputs(row.c_str(), out);
    std::fclose(out);
    long peak = 0;
    for (auto _ : state) runProgram({ROLVEX_BOOK_BIN, "import", "big.csv", "NEW.ADR"}, &peak);
    state.counters["peak_MiB"] = static_cast<double>(peak) / 1024.0;
    state.SetLabel(state.range(0) ? "rows with nothing to keep" : "rows past the cap");
}
BENCHMARK(BM_ProgramImportSixteenMiBCsv)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
