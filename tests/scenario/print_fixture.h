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
#include "support/files.h"

namespace fixture {

class Printers {
public:
    // lpt1..lpt3; nullptr leaves that printer unset.
    explicit Printers(const char* lpt1, const char* lpt2 = nullptr, const char* lpt3 = nullptr) {
        const char* values[] = {lpt1, lpt2, lpt3};
        for (int i = 1; i <= 3; ++i) {
            const std::string name = "ROLVEX_LPT" + std::to_string(i);
            const char* value = std::getenv(name.c_str());
            saved_.push_back(value ? std::optional<std::string>(value) : std::nullopt);
            if (values[i - 1])
                setenv(name.c_str(), values[i - 1], 1);
            else
                unsetenv(name.c_str());
        }
    }
    ~Printers() {
        for (int i = 1; i <= 3; ++i) {
            const std::string name = "ROLVEX_LPT" + std::to_string(i);
            if (saved_[i - 1])
                setenv(name.c_str(), saved_[i - 1]->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
    }
    Printers(const Printers&) = delete;
    Printers& operator=(const Printers&) = delete;

private:
    std::vector<std::optional<std::string>> saved_;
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
