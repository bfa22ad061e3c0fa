// Small books and a fixed serial-port setting for the main-screen scenarios.
#pragma once

#include <cstdlib>
#include <dirent.h>
#include <optional>
#include <string>
#include <vector>

#include "storage/storage.h"
#include "support/environment.h"
#include "support/files.h"

namespace fixture {

// Record i of a test book: every field names the record.
inline storage::AddressRecord record(int i, const std::string& code = "") {
    auto r = storage::AddressRecord::blank();
    const std::string n = std::to_string(i);
    r.setField(storage::Code, code.empty() ? "C" + n : code);
    r.setField(storage::Name, "Person " + n);
    r.setField(storage::Address1, n + " Main Street");
    r.setField(storage::City, "Town " + n);
    r.setField(storage::State, "OR");
    r.setField(storage::Zip, "9700" + n);
    r.setField(storage::Phone, "555-01" + n);
    r.setField(storage::Comment, "Comment " + n);
    return r;
}

// A record whose every field is filled to its full width, edges marked.
inline storage::AddressRecord fullWidthRecord() {
    auto r = storage::AddressRecord::blank();
    for (int i = 0; i < storage::kFieldCount; ++i) {
        const auto& f = storage::kFields[i];
        std::string text = "[" + std::string(f.name);
        text.resize(f.width - 1, '.');
        text += ']';
        r.setField(i, text.substr(text.size() - f.width));
    }
    return r;
}

inline std::string bytesOf(const std::vector<storage::AddressRecord>& records) {
    std::string bytes;
    for (const auto& r : records) bytes.append(r.bytes(), storage::kRecordSize);
    return bytes;
}

// A book of `count` records 1..count.
inline void writeBook(const std::string& name, int count) {
    std::vector<storage::AddressRecord> records;
    for (int i = 1; i <= count; ++i) records.push_back(record(i));
    testsupport::writeFile(name, bytesOf(records));
}

inline void writeBook(const std::string& name, const std::vector<storage::AddressRecord>& records) {
    testsupport::writeFile(name, bytesOf(records));
}

// The books of the golden main screen (tests/golden/main_screen.txt).
inline void writeGoldenBooks() {
    writeBook("HOME.ADR", {fullWidthRecord(), record(2), record(3)});
    writeBook("WORK.ADR", 1);
}

// The "*.adr" names of the current directory in the order the system lists them.
inline std::vector<std::string> bookNamesInDirectoryOrder() {
    std::vector<std::string> names;
    DIR* dir = opendir(".");
    while (dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name.size() < 4) continue;
        std::string end = storage::upper(name.substr(name.size() - 4));
        if (end == ".ADR") names.push_back(name);
    }
    closedir(dir);
    return names;
}

// Sets the serial ports for a test (ROLVEX_COM1, and COM2 when given; ""
// means no port) and puts the environment back afterwards.
class SerialPorts : testsupport::Environment {
public:
    explicit SerialPorts(const char* com1, const char* com2 = nullptr)
        : Environment({{"ROLVEX_COM1", com1},
                       {"ROLVEX_COM2", com2 ? std::optional<std::string>(com2) : std::nullopt},
                       {"ROLVEX_COM3", std::nullopt},
                       {"ROLVEX_COM4", std::nullopt},
                       {"ROLVEX_DIALER", std::nullopt}}) {}
};

inline constexpr const char* kOnePort = "/dev/null";
inline constexpr const char* kNoPort = "";

}  // namespace fixture
