// What every fuzz target shares: the input taken apart piece by piece, a
// scratch folder of its own, and a check that stops the run with a crash.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace fuzz {

// A failed check is a crash, so the fuzzer keeps the input that caused it.
#define FUZZ_CHECK(condition)                                                        \
    do {                                                                             \
        if (!(condition)) {                                                          \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                            \
        }                                                                            \
    } while (false)

class Input {
public:
    Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    bool empty() const { return used_ >= size_; }
    // The next byte, 0 once the input is used up.
    std::uint8_t byte() { return empty() ? 0 : data_[used_++]; }
    // A number from low to high (both included).
    int number(int low, int high) {
        const unsigned span = static_cast<unsigned>(high - low) + 1;
        const unsigned raw = static_cast<unsigned>(byte()) << 8 | byte();
        return low + static_cast<int>(raw % span);
    }
    // Up to n of the next bytes.
    std::string take(std::size_t n) {
        const std::size_t k = std::min(n, size_ - std::min(used_, size_));
        std::string out(reinterpret_cast<const char*>(data_) + used_, k);
        used_ += k;
        return out;
    }
    std::string rest() { return take(size_); }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t used_ = 0;
};

// Makes a fresh folder under TMPDIR (or /tmp) the current directory, once per
// process: the targets that work on files work there.
void enterScratchFolder();

// Writes bytes as the whole file name.
void writeWholeFile(const char* name, std::string_view bytes);
std::string readWholeFile(const char* name);
bool exists(const char* name);

}  // namespace fuzz
