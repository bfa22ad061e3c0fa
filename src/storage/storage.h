// Book storage: the 182-byte address records, the book file, the book list,
// the open book's state and the modem parameter file.
#pragma once

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <ctime>
#include <sys/types.h>

namespace storage {

// A file or device error: ends the program as "rolvex: <doing>: <file>: <reason>".
class FileError : public std::runtime_error {
public:
    FileError(std::string doing, std::string file, std::string reason, int errorNumber = 0);
    const std::string& doing() const { return doing_; }
    const std::string& file() const { return file_; }
    const std::string& reason() const { return reason_; }
    int errorNumber() const { return errorNumber_; }  // the errno behind it, when there was one

private:
    std::string doing_, file_, reason_;
    int errorNumber_ = 0;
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
    // Takes over a descriptor already open on name (a committed rewrite).
    void adopt(int fd, const std::string& name, int recordSize);
    bool isOpen() const { return fd_ >= 0; }
    int descriptor() const { return fd_; }
    void close();
    // Record n (from 1). A record held only in part reads as its bytes and blanks.
    void read(std::int64_t n, char* out);
    // Records first .. first + count - 1 in one go, read the same way.
    void readRecords(std::int64_t first, std::int64_t count, char* out);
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

// A whole-file rewrite: the new content goes to ".<name>.<random>" beside the
// file (a symbolic link is followed and stays), and commit() puts it in place
// with one rename. Only a regular file is ever replaced. A replacement that is
// not committed leaves the old file as it was and its temporary file removed.
// Failures throw FileError(doing, name, reason) carrying the errno.
class FileReplacement {
public:
    FileReplacement(const std::string& name, std::string doing);
    FileReplacement(const FileReplacement&) = delete;
    FileReplacement& operator=(const FileReplacement&) = delete;
    ~FileReplacement();

    int fd() const { return fd_; }
    const std::string& target() const { return target_; }  // the file replaced
    // The new file's permission bits: the old file's by default, 0600 for a new one.
    void setMode(mode_t mode) { mode_ = mode; }
    // Appends; a short or failed write throws.
    void write(const char* data, std::size_t size);
    // Syncs the new file, gives it its mode (and these access and modification
    // times), locks it, renames it over the target and syncs the directory.
    // Returns its descriptor, open for reading and writing and locked.
    int commit(const struct timespec* times = nullptr);

private:
    [[noreturn]] void fail() const;

    std::string name_, target_, doing_, temporary_;
    mode_t mode_ = 0600;
    int fd_ = -1;
};

// A complete copy of from under the name to (through a temporary file and a
// rename), with from's permission bits and modification time. 0, or -1 with
// errno set when anything failed; an incomplete copy never stays.
int copyFile(const std::string& from, const std::string& to);
// Removes the file; 0, or -1 with errno set.
int deleteFile(const std::string& name);
// Syncs the directory that holds path, so a rename or removal in it lasts.
void syncDirectoryOf(const std::string& path);

// Text helpers shared by the subsystems.
std::string upper(std::string_view text);
std::string trimRight(std::string_view text);
std::string padded(std::string_view text, int width);  // blank-filled, cut to width

}  // namespace storage
