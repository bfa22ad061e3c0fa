// rolvex-book's export of a book of any bytes, read back by its own import:
// valid UTF-8, every record that goes out comes back, and a record of plain
// characters comes back field for field.
#include "fuzz.h"
#include "interchange/interchange.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::enterScratchFolder();
    fuzz::Input in(data, size);
    const std::uint8_t how = in.byte();
    interchange::ExportOptions options;
    options.format = how & 1 ? interchange::Format::Csv : interchange::Format::VCard;
    options.version4 = (how & 2) != 0;
    options.includeErased = (how & 4) != 0;
    fuzz::writeWholeFile("FUZZ.ADR", in.rest());

    const std::vector<storage::AddressRecord> records = interchange::readBook("FUZZ.ADR");
    const std::string text = interchange::exportRecords("FUZZ.ADR", records, options);
    FUZZ_CHECK(interchange::invalidUtf8At(text) == std::string::npos);
    std::vector<interchange::Incoming> back;
    if (options.format == interchange::Format::Csv) {
        back = interchange::readCsv(text, "export");
    } else {
        for (const interchange::Card& card : interchange::readVCards(text, "export"))
            back.push_back(interchange::mapCard(card));
    }
    std::vector<const storage::AddressRecord*> out;
    for (const auto& r : records)
        if (options.includeErased || !r.erased()) out.push_back(&r);
    FUZZ_CHECK(back.size() == out.size());
    for (std::size_t k = 0; k < out.size(); ++k) {
        for (int f = 0; f < storage::kFieldCount; ++f) {
            const std::string stored = storage::trimRight(out[k]->field(f));
            bool plain = true;
            for (char c : stored) plain = plain && c >= 32 && c < 127;
            if (plain) FUZZ_CHECK(storage::trimRight(back[k].fields[static_cast<std::size_t>(f)]) == stored);
        }
    }
    return 0;
}
