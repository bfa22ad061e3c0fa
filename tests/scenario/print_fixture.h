// Printers for the print tests: ROLVEX_LPT1..3 set for one test and put back
// afterwards, and the expected printer streams kept in tests/golden/print/.
#pragma once

#include <cstdlib>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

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

inline std::string goldenPath(const std::string& name) {
    return std::string(GOLDEN_DIR) + "/print/" + name;
}

// The expected printer stream `name`, the same `times` times over.
inline std::string golden(const std::string& name, int times = 1) {
    std::string once = testsupport::fileExists(goldenPath(name)) ? testsupport::readFile(goldenPath(name)) : "";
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
