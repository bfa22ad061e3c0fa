// Storing a record: what each append costs now that it is synced to the disk
// before it is shown as stored, against the bare write it was before. Run with
// TMPDIR on the file system that holds the books to see that disk's figure.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "storage/storage.h"
#include "support/files.h"

namespace {

constexpr int kBookRecords = 250;  // a full book, then it starts again

// RecordFile::write: the record, then fdatasync.
void BM_AppendSynced(benchmark::State& state) {
    testsupport::TempDir dir;
    storage::RecordFile book;
    book.open("Bench.adr", storage::kRecordSize);
    const storage::AddressRecord record = storage::AddressRecord::introductory();
    std::int64_t n = 0;
    for (auto _ : state) {
        if (n == kBookRecords) {
            state.PauseTiming();
            if (ftruncate(book.descriptor(), 0) != 0) state.SkipWithError("ftruncate");
            n = 0;
            state.ResumeTiming();
        }
        book.write(++n, record.bytes());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AppendSynced)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

// The same bytes with pwrite alone: in the page cache, not yet on the disk.
void BM_AppendUnsynced(benchmark::State& state) {
    testsupport::TempDir dir;
    const int fd = ::open("Bench.adr", O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    const storage::AddressRecord record = storage::AddressRecord::introductory();
    std::int64_t n = 0;
    for (auto _ : state) {
        if (n == kBookRecords) {
            state.PauseTiming();
            if (ftruncate(fd, 0) != 0) state.SkipWithError("ftruncate");
            n = 0;
            state.ResumeTiming();
        }
        if (pwrite(fd, record.bytes(), storage::kRecordSize, n++ * storage::kRecordSize) !=
            storage::kRecordSize)
            state.SkipWithError("pwrite");
    }
    ::close(fd);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AppendUnsynced)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();
