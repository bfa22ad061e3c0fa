// Printers for the print tests: ROLVEX_LPT1..3 set for one test and put back
// afterwards, and the expected printer streams kept in tests/golden/print/.
#pragma once

#include <cstdlib>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

#include "scenario/book_fixture.h"
#include "storage/storage.h"
#include "support/environment.h"
#include "support/files.h"

namespace fixture {

class Printers : testsupport::Environment {
public:
    // lpt1..lpt3; nullptr leaves that printer unset.
    explicit Printers(const char* lpt1, const char* lpt2 = nullptr, const char* lpt3 = nullptr)
        : Environment({{"ROLVEX_LPT1", value(lpt1)}, {"ROLVEX_LPT2", value(lpt2)},
                       {"ROLVEX_LPT3", value(lpt3)}}) {}

private:
    static std::optional<std::string> value(const char* text) {
        return text ? std::optional<std::string>(text) : std::nullopt;
    }
};

// A record with these fields filled, the rest blank.
inline storage::AddressRecord withFields(
    std::initializer_list<std::pair<storage::Field, const char*>> fields) {
    auto r = storage::AddressRecord::blank();
    for (const auto& [field, text] : fields) r.setField(field, text);
    return r;
}

// The listing's edge cases: only a name and a code; a zip without city and
// state; a comment without phone; a phone without comment; a city alone;
// every field at full width; an erased record.
inline std::vector<storage::AddressRecord> listingEdgeBook() {
    auto erased = record(7);
    erased.erase();
    return {
        withFields({{storage::Name, "Only Name And Code"}, {storage::Code, "ONLY"}}),
        withFields({{storage::Name, "Zip Alone"}, {storage::Address1, "1 Zip Road"},
                    {storage::Zip, "12345"}}),
        withFields({{storage::Name, "Comment Only"}, {storage::Comment, "Call after six"}}),
        withFields({{storage::Name, "Phone Only"}, {storage::Phone, "555-0100"},
                    {storage::Address2, "Second line only"}}),
        withFields({{storage::Name, "Lonely City"}, {storage::City, "Nowhere"}}),
        fullWidthRecord(),
        erased,
    };
}

inline std::string goldenPath(const std::string& name) {
    return std::string(GOLDEN_DIR) + "/print/" + name;
}

// The expected printer stream `name`, the same `times` times over.
inline std::string golden(const std::string& name, int times = 1) {
    const std::string path = goldenPath(name);
    const std::string once = testsupport::fileExists(path) ? testsupport::readFile(path) : "";
    std::string all;
    for (int i = 0; i < times; ++i) all += once;
    return all;
}

// Compares a printer stream with its expected file. On a difference the
// stream goes to <name>.actual beside it, for a reviewer to read.
inline void expectGolden(const std::string& name, const std::string& actual, int times = 1) {
    const std::string expected = golden(name, times);
    if (expected.empty() || expected != actual) {
        testsupport::writeFile(goldenPath(name) + ".actual", actual);
        ADD_FAILURE() << "printer stream differs from " << goldenPath(name) << " (" << times
                      << " times); this run's stream is in " << goldenPath(name) << ".actual";
    }
}

}  // namespace fixture
