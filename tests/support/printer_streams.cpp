/*
 * Prints a book by running the whole program with its printer set to a file, and cuts the
 * resulting byte stream into sheets and lines. The sample records feed the run, printedStream
 * gives it a temporary file and reads that back, and streamSheets works on the text alone, so it
 * also takes streams obtained in other ways.
 */
#include "support/printer_streams.h"

#include <algorithm>
#include <optional>

#include "scenario/book_fixture.h"
#include "support/environment.h"
#include "support/files.h"
#include "support/scenario.h"

namespace testsupport {

// Fields vary with the number: every third record has an accented name, every second no Address2,
// every fourth no Comment. Record 12 therefore has the accented name and both fields empty.
std::vector<storage::AddressRecord> sampleRecords(int count) {
    std::vector<storage::AddressRecord> records;
    for (int n = 1; n <= count; ++n) {
        const std::string k = std::to_string(n);
        storage::AddressRecord r = storage::AddressRecord::blank();
        r.setField(storage::Code, "C" + k);
        // Accented names in the PC character set: u and o with diaeresis.
        r.setField(storage::Name, (n % 3 == 0 ? "M\x81ller-J\x94rg " : "Smith ") + k);
        r.setField(storage::Address1, k + " Main Street");
        r.setField(storage::Address2, n % 2 ? "Suite " + k : "");
        r.setField(storage::City, "Springfield");
        r.setField(storage::State, "OR");
        r.setField(storage::Zip, "97477-" + k);
        r.setField(storage::Phone, "503-555-" + k);
        r.setField(storage::Comment, n % 4 ? "Comment " + k : "");
        records.push_back(r);
    }
    return records;
}

void printBook(const std::vector<storage::AddressRecord>& records, char layout,
               const std::string& printer) {
    // LPT2 and LPT3 are removed from the environment, so settings on the tester's machine do not
    // reach the run. Being declared before the Scenario, these settings also outlast it.
    Environment printers({{"ROLVEX_LPT1", printer}, {"ROLVEX_LPT2", std::nullopt},
                          {"ROLVEX_LPT3", std::nullopt}});
    Scenario run;
    fixture::writeBook("ADDRESS1.ADR", records);
    run.type("P").type(std::string(1, layout));
    if (layout != 'R') run.key(kEnter).key(kEnter);  // no mask, one copy
    run.start();
}

std::string printedStream(const std::vector<storage::AddressRecord>& records, char layout) {
    // The directory lives until the function returns, after the file has been read into the
    // result.
    TempDir dir;
    const std::string printer = dir.path() + "/printer.prn";
    printBook(records, layout, printer);
    // A run that made no printer file gives an empty stream, which streamSheets turns into no
    // sheets at all.
    return fileExists(printer) ? readFile(printer) : "";
}

// "A\r\nB\f" gives one sheet with the lines "A" and "B": the form feed closes line B and opens a
// second sheet, which ends up holding one empty line and is dropped.
std::vector<std::vector<std::string>> streamSheets(const std::string& stream) {
    std::vector<std::vector<std::string>> sheets(1);
    std::string line;
    for (char c : stream) {
        if (c == '\f') {
            sheets.back().push_back(line);
            line.clear();
            sheets.emplace_back();
        } else if (c == '\n') {
            sheets.back().push_back(line);
            // The cast keeps bytes from 0x80 up, such as the accented letters, which would be
            // negative and lost where char is signed.
            line.clear();
        } else if (static_cast<unsigned char>(c) >= 32) {
            line += c;
        }
    }
    // The text after the last line end is a line too, even when empty, so a sheet ending in a line
    // feed has a final empty line.
    sheets.back().push_back(line);
    const auto& last = sheets.back();
    if (std::all_of(last.begin(), last.end(), [](const std::string& l) { return l.empty(); }))
        sheets.pop_back();
    return sheets;
}

}  // namespace testsupport
