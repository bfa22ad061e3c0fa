// rolvex-book's import of any vCard or CSV input into a book of two records:
// all or nothing, whatever it says, the old records untouched, and every
// message one line without a control character.
#include "fuzz.h"
#include "interchange/interchange.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::enterScratchFolder();
    fuzz::Input in(data, size);
    const std::uint8_t how = in.byte();
    interchange::ImportOptions options;
    options.format = how & 1 ? interchange::Format::Csv : interchange::Format::VCard;
    options.truncate = (how & 2) != 0;
    const std::string input = in.rest();

    storage::AddressRecord r = storage::AddressRecord::blank();
    r.setField(storage::Name, "Already There");
    const std::string old = std::string(r.bytes(), storage::kRecordSize) + std::string(r.bytes(), storage::kRecordSize);
    fuzz::writeWholeFile("FUZZ.ADR", old);
    std::vector<std::string> messages;
    int status = -1;
    try {
        status = interchange::importInto("FUZZ.ADR", input, "input", options, messages);
    } catch (const interchange::InputError&) {
        status = -2;  // malformed: refused
    }
    const std::string after = fuzz::readWholeFile("FUZZ.ADR");
    FUZZ_CHECK(after.compare(0, old.size(), old) == 0);
    FUZZ_CHECK(after.size() % storage::kRecordSize == 0);
    FUZZ_CHECK(after.size() <= static_cast<std::size_t>(storage::kRecordCapacity) * storage::kRecordSize);
    if (status != 0) FUZZ_CHECK(after == old);  // a refusal writes nothing
    // One line each, and nothing in them that a terminal would act on.
    for (const std::string& m : messages)
        for (char c : m) FUZZ_CHECK(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F);
    // Nothing left beside the book.
    FUZZ_CHECK(!fuzz::exists("FUZZ.BAK"));
    return 0;
}
