// Book storage: the 182-byte address records, the book file, the book list,
// the open book's state and the modem parameter file.
#pragma once

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace storage {

// A file or device error: ends the program as "rolvex: <doing>: <file>: <reason>".
class FileError : public std::runtime_error {
public:
    FileError(std::string doing, std::string file, std::string reason);
    const std::string& doing() const { return doing_; }
    const std::string& file() const { return file_; }
    const std::string& reason() const { return reason_; }

private:
    std::string doing_, file_, reason_;
};

inline constexpr int kRecordSize = 182;
inline constexpr int kFieldCount = 9;

struct FieldInfo {
    const char* name;
    int offset;
    int width;
};
// code, name, address1, address2, city, state, zip, phone, comment
extern const std::array<FieldInfo, kFieldCount> kFields;
enum Field { Code, Name, Address1, Address2, City, State, Zip, Phone, Comment };

// One book record: nine blank-filled text fields, no separators.
struct AddressRecord {
    std::array<char, 8> code;
    std::array<char, 25> name;
    std::array<char, 25> address1;
    std::array<char, 25> address2;
    std::array<char, 20> city;
    std::array<char, 2> state;
    std::array<char, 12> zip;
    std::array<char, 20> phone;
    std::array<char, 45> comment;

    static AddressRecord blank();
    // The record written into a book found with no records.
    static AddressRecord introductory();

    char* bytes() { return reinterpret_cast<char*>(this); }
    const char* bytes() const { return reinterpret_cast<const char*>(this); }
    // Field i (0..8) at its full stored width.
    std::string_view field(int i) const;
    // Stores value left-aligned, blank-filled, cut to the field's width.
    void setField(int i, std::string_view value);
    // First five characters of code, upper-cased, are "PURGE".
    bool erased() const;
    // Sets code to "Purge" and three blanks.
    void erase();
};
static_assert(sizeof(AddressRecord) == kRecordSize);

// Records in a file of `bytes` bytes of `recordSize`-byte records: the quotient
// rounded to nearest, a half to the even neighbour (637 / 182 -> 4).
std::int64_t countRecords(std::int64_t bytes, int recordSize);

// A fixed-record file used with pread/pwrite: every write reaches the file at once.
class RecordFile {
public:
    RecordFile() = default;
    RecordFile(const RecordFile&) = delete;
    RecordFile& operator=(const RecordFile&) = delete;
    RecordFile(RecordFile&& other) noexcept;
    RecordFile& operator=(RecordFile&& other) noexcept;
    ~RecordFile();

    // Opens name for reading and writing, creating it empty; returns the record count.
    std::int64_t open(const std::string& name, int recordSize);
    // Opens an existing file for reading only (bookshift's old books).
    std::int64_t openReadOnly(const std::string& name, int recordSize);
    // Creates name empty for reading and writing; refuses when anything (a
    // file, a link) already has that name.
    void createNew(const std::string& name, int recordSize);
    bool isOpen() const { return fd_ >= 0; }
    void close();
    // Record n (from 1). A record held only in part reads as its bytes and blanks.
    void read(std::int64_t n, char* out);
    // Writes record n, completing a partial last record (a gap before it is
    // blank-filled); a failed or short write is undone so no half record stays.
    void write(std::int64_t n, const char* data);
    void sync();
    std::int64_t length() const;  // bytes in the file now
    const std::string& name() const { return name_; }
    int recordSize() const { return recordSize_; }

private:
    std::int64_t openWith(const std::string& name, int recordSize, int flags);

    int fd_ = -1;
    int recordSize_ = kRecordSize;
    std::string name_;
};

inline constexpr std::int16_t kRecordCapacity = 250;
// Record numbers are 16-bit: a larger book is refused when it is opened.
inline constexpr std::int64_t kMaxRecords = 32767;

// The active book and the one record in memory.
struct OpenBook {
    AddressRecord recordBuffer = AddressRecord::blank();
    std::int16_t lastRecord = 0;
    std::int16_t currentRecord = 0;
    std::int16_t recordCapacity = kRecordCapacity;
    std::int16_t available = 0;
    bool newBookPending = false;
    RecordFile file;

    // Opens the named book and returns its record count (refuses > kMaxRecords).
    std::int16_t open(const std::string& name);
    void close() { file.close(); }
    void readRecord(std::int16_t n) { file.read(n, recordBuffer.bytes()); }
    void writeRecord(std::int16_t n) { file.write(n, recordBuffer.bytes()); }
};

inline constexpr int kBookSlots = 8;

struct BookList {
    std::array<std::string, kBookSlots> slots;  // slot 1 is slots[0]
    std::int16_t bookCount = 0;
    std::int16_t activeBook = 1;

    const std::string& active() const { return slots[activeBook - 1]; }
    // Puts name in the next free slot; false when all 8 are taken.
    bool add(std::string name);
};

inline constexpr int kSettingSize = 35;
inline constexpr const char* kParameterFile = "rolvex.prm";

struct ModemSettings {
    std::string initString;
    std::string dialPrefix;
    std::string hangupCommand;
    std::string commPort;
    std::int16_t serialPortCount = 0;

    std::string& member(int record);  // 1..4
};

// Reads rolvex.prm (creating it with the defaults when it holds no record),
// then runs the port check.
void loadModemSettings(ModemSettings& settings, const std::string& file = kParameterFile);
// commPort becomes "0" when its number exceeds serialPortCount (memory only).
void portCheck(ModemSettings& settings);
// Stores one setting (upper-cased, trailing blanks dropped) as its record.
void writeModemSetting(ModemSettings& settings, int record, std::string_view text,
                       const std::string& file = kParameterFile);

// Text helpers shared by the subsystems.
std::string upper(std::string_view text);
std::string trimRight(std::string_view text);
std::string padded(std::string_view text, int width);  // blank-filled, cut to width

}  // namespace storage
