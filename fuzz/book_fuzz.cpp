// A book file of any bytes and any length: opened as the active book, counted,
// every record read and shown on the record form, browsing all the way round.
#include "console/headless_terminal.h"
#include "fuzz.h"
#include "mainscreen/mainscreen.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::enterScratchFolder();
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    fuzz::writeWholeFile("FUZZ.adr", bytes);
    // A book shorter than half a record is one record held in part.
    std::int64_t count = storage::countRecords(static_cast<std::int64_t>(size), storage::kRecordSize);
    if (count == 0 && size > 0) count = 1;

    console::HeadlessTerminal terminal;
    mainscreen::Program p(terminal);
    p.books.add("FUZZ.adr");
    try {
        mainscreen::firstDrawing(p);
    } catch (const storage::FileError&) {
        FUZZ_CHECK(count > storage::kMaxRecords);  // the one book refused
        return 0;
    }
    // A book with no record gets the introductory one; any other keeps its count.
    FUZZ_CHECK(p.book.lastRecord == (count == 0 ? 1 : count));
    FUZZ_CHECK(p.book.currentRecord == 1);
    for (std::int64_t n = 1; n <= p.book.lastRecord; ++n) mainscreen::showNextRecord(p);
    FUZZ_CHECK(p.book.currentRecord == 1);  // round to the first again
    mainscreen::showPreviousRecord(p);
    FUZZ_CHECK(p.book.currentRecord == p.book.lastRecord);
    // The record shown is the record stored, field by field (a short one blank-filled).
    const std::string stored = fuzz::readWholeFile("FUZZ.adr");
    std::string last = stored.substr(std::min<std::size_t>(stored.size(), static_cast<std::size_t>(p.book.lastRecord - 1) * 182), 182);
    last.resize(182, ' ');
    FUZZ_CHECK(std::string_view(p.book.recordBuffer.bytes(), 182) == last);
    for (int f = 0; f < storage::kFieldCount; ++f) {
        const auto& place = mainscreen::kFormPlaces[f];
        const auto value = p.book.recordBuffer.field(f);
        for (std::size_t i = 0; i < value.size(); ++i)
            FUZZ_CHECK(p.console.cellCharacter(place.row, place.column + static_cast<int>(i)) ==
                       static_cast<std::uint8_t>(value[i]));
    }
    p.book.close();
    // Reading changes nothing; only an empty book gains its first record.
    if (count == 0) {
        FUZZ_CHECK(stored == std::string(storage::AddressRecord::introductory().bytes(), 182));
    } else {
        FUZZ_CHECK(stored == bytes);
    }
    return 0;
}
