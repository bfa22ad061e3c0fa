// rolvex.prm: four 35-byte records, one modem setting each.
#include <cerrno>
#include <stdexcept>

#include "storage/storage.h"

namespace storage {

namespace {

constexpr const char* kDefaults[4] = {"ATE1 S7=255 S11=50 V1 X4 S0=0", "ATDT", "ATH0", "1"};

// The numeric value of a setting: the decimal number at its start after any
// leading blanks, a fraction included; no number gives 0.
double numericValue(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    double sign = 1;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        if (text[i] == '-') sign = -1;
        ++i;
    }
    double value = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') value = value * 10 + (text[i++] - '0');
    if (i < text.size() && text[i] == '.') {
        ++i;
        double scale = 0.1;
        for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, scale /= 10)
            value += (text[i] - '0') * scale;
    }
    return sign * value;
}

}  // namespace

std::string& ModemSettings::member(int record) {
    switch (record) {
    case 1: return initString;
    case 2: return dialPrefix;
    case 3: return hangupCommand;
    case 4: return commPort;
    }
    throw std::out_of_range("modem setting " + std::to_string(record));
}

void loadModemSettings(ModemSettings& settings, const std::string& file) {
    RecordFile prm;
    std::int64_t n = 0;
    // Why the file cannot be written, when it was opened for reading only.
    std::string readOnly;
    try {
        n = prm.open(file, kSettingSize);
    } catch (const FileError& e) {
        const int error = e.errorNumber();
        if (e.doing() == "creating book") throw FileError("creating modem settings", file, e.reason(), error);
        // Settings that need no writing are read from a file that cannot be written.
        if (error != EACCES && error != EROFS && error != EPERM)
            throw FileError("reading modem settings", file, e.reason(), error);
        try {
            n = prm.openReadOnly(file, kSettingSize);
        } catch (const FileError& again) {
            throw FileError("reading modem settings", file, again.reason(), again.errorNumber());
        }
        readOnly = e.reason();
    }
    try {
        char text[kSettingSize];
        for (int record = 1; record <= 4; ++record) {
            // A file with fewer records is not completed: the missing ones stay empty.
            settings.member(record).clear();
            if (record > n) continue;
            prm.read(record, text);
            settings.member(record).assign(text, kSettingSize);
        }
    } catch (const FileError& e) {
        throw FileError("reading modem settings", file, e.reason());
    }
    if (n == 0) {
        if (!readOnly.empty()) throw FileError("writing modem settings", file, readOnly);
        try {
            for (int record = 1; record <= 4; ++record) {
                std::string text = padded(kDefaults[record - 1], kSettingSize);
                prm.write(record, text.data());
                settings.member(record) = text;
            }
        } catch (const FileError& e) {
            throw FileError("writing modem settings", file, e.reason());
        }
    }
    try {
        prm.close();
    } catch (const FileError& e) {
        throw FileError("writing modem settings", file, e.reason());
    }
    portCheck(settings);
}

void portCheck(ModemSettings& settings) {
    if (numericValue(settings.commPort) > settings.serialPortCount) settings.commPort = "0";
}

void writeModemSetting(ModemSettings& settings, int record, std::string_view text,
                       const std::string& file) {
    std::string& member = settings.member(record);
    std::string stored = padded(trimRight(upper(text)), kSettingSize);
    try {
        RecordFile prm;
        prm.open(file, kSettingSize);
        prm.write(record, stored.data());
        prm.close();
    } catch (const FileError& e) {
        throw FileError("writing modem settings", file, e.reason());
    }
    member = stored;
}

}  // namespace storage
