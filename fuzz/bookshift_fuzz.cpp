// bookshift on a folder holding one book of any bytes: one it takes for the
// current layout is left exactly as it was; from any other every old record
// (a last one cut short blank-filled, or dropped when less than half) comes
// out converted, and the old file is kept as it was.
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

#include "converter/converter.h"
#include "fuzz.h"

namespace {

// Standard input the answer, standard output nowhere, for one run. The
// fuzzer's own SIGALRM (its hang watch, sent each second) is ignored
// meanwhile: bookshift hands every signal that would end it, but an ignored
// one, to its terminal restorer while it runs.
class Redirected {
public:
    explicit Redirected(std::string_view answer) {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigaction(SIGALRM, &ignore, &savedAlarm_);
        savedIn_ = dup(0);
        savedOut_ = dup(1);
        int p[2];
        FUZZ_CHECK(pipe(p) == 0);
        FUZZ_CHECK(write(p[1], answer.data(), answer.size()) == static_cast<ssize_t>(answer.size()));
        close(p[1]);
        dup2(p[0], 0);
        close(p[0]);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        close(null);
    }
    ~Redirected() {
        dup2(savedIn_, 0);
        dup2(savedOut_, 1);
        close(savedIn_);
        close(savedOut_);
        sigaction(SIGALRM, &savedAlarm_, nullptr);
    }

private:
    int savedIn_, savedOut_;
    struct sigaction savedAlarm_ {};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::enterScratchFolder();
    const std::string old(reinterpret_cast<const char*>(data), size);
    fuzz::writeWholeFile("OLD.adr", old);
    int status;
    {
        Redirected io("y");
        console::LineScreen screen;
        status = converter::run(screen);
    }
    FUZZ_CHECK(status == 0);
    if (converter::inCurrentLayout(old)) {
        FUZZ_CHECK(fuzz::readWholeFile("OLD.adr") == old);
        FUZZ_CHECK(!fuzz::exists("OLD.old"));
        unlink("OLD.adr");
        return 0;
    }
    FUZZ_CHECK(fuzz::readWholeFile("OLD.old") == old);
    const std::string converted = fuzz::readWholeFile("OLD.adr");
    const std::int64_t count = storage::countRecords(static_cast<std::int64_t>(size), converter::kOldRecordSize);
    FUZZ_CHECK(converted.size() == static_cast<std::size_t>(count) * storage::kRecordSize);
    for (std::int64_t n = 0; n < count; ++n) {
        std::string record = old.substr(std::min(old.size(), static_cast<std::size_t>(n) * 157), 157);
        record.resize(157, ' ');
        const storage::AddressRecord expected = converter::convertRecord(record.data());
        FUZZ_CHECK(converted.compare(static_cast<std::size_t>(n) * 182, 182, expected.bytes(), 182) == 0);
    }
    FUZZ_CHECK(!fuzz::exists("OLD.new"));
    unlink("OLD.adr");
    unlink("OLD.old");
    return 0;
}
