// Book storage: the 182-byte address records, the book file, the book list,
// the open book's state and the modem parameter file.
#pragma once

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>
#include <utility>
#include <ctime>
#include <functional>
#include <sys/stat.h>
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

// A file left alone for what stands under its name: not a regular file, a
// symbolic link where none is followed, held by another program, other hard
// links, an owner that cannot be kept. Nothing was written.
class Refusal : public FileError {
public:
    using FileError::FileError;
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
// Records in a book of `bytes` bytes as opening and every whole-book rewrite
// count them: as countRecords does, except that a book shorter than half a
// record is one record held in part (only an empty book has none).
std::int64_t countBookRecords(std::int64_t bytes, int recordSize = 182);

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
    // How a book is opened.
    struct BookAccess {
        bool write = false;   // for reading and writing, else for reading only
        bool create = false;  // made empty where no name stands (never through a dangling link)
        bool lock = false;    // held against other programs, as lock() holds it
        // A symbolic link at the name is followed (a book the user named), or
        // refused (a name the program made up itself).
        bool followLinks = true;
    };
    // Opens a book as every program opens one: without waiting (a FIFO under
    // its name must hang nothing) and only when it is a regular file; a
    // symbolic link is followed. Returns its records by countBookRecords.
    std::int64_t openBook(const std::string& name, BookAccess access, int recordSize = kRecordSize);
    // Takes the book's exclusive lock; refused when another program holds
    // it. When a rename gave the name to another file between the open and
    // the lock (another program's rewrite), that file is opened and locked
    // instead: the one kept open is always the one the name holds.
    void lock();
    bool created() const { return created_; }  // made empty by the last openBook
    // The bytes after record `count`, which no counted record holds (a
    // record cut short): every rewrite puts them back after its records.
    std::string tail(std::int64_t count) const;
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
    // Records first .. first + count - 1 in one go, written the same way: all
    // of them, or none.
    void writeRecords(std::int64_t first, std::int64_t count, const char* data);
    void sync();
    std::int64_t length() const;  // bytes in the file now
    const std::string& name() const { return name_; }
    int recordSize() const { return recordSize_; }

private:
    std::int64_t openWith(const std::string& name, int recordSize, int flags);
    bool openOnce(const std::string& name, BookAccess access, int recordSize);
    bool holdLock();

    int fd_ = -1;
    int recordSize_ = kRecordSize;
    std::string name_;
    BookAccess access_{};
    bool created_ = false;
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

// Whether a symbolic link at a rewritten name is followed: for a book the
// user named (the link stays and the file it names is replaced), never for a
// name the program made up itself (a .BAK, a copy on a drive).
enum class Links { Follow, Refuse };

// A whole-file rewrite: the new content goes to a temporary file beside the
// file, and commit() puts it in place with one rename. The file replaced is
// locked first (held: this program holds its lock already, on that
// descriptor) and must be a regular file with no other hard link; it keeps
// its owner, group and mode. The temporary file is locked for as long as it
// lives, and stale ones of the folder (left by a kill, no lock held) are
// removed. A replacement that is not committed leaves the old file as it was.
// Failures throw FileError(doing, name, reason) carrying the errno, a
// Refusal for what stands under the name.
class FileReplacement {
public:
    FileReplacement(const std::string& name, std::string doing, Links links = Links::Follow, int held = -1);
    FileReplacement(const FileReplacement&) = delete;
    FileReplacement& operator=(const FileReplacement&) = delete;
    ~FileReplacement();

    int fd() const { return fd_; }
    const std::string& target() const { return target_; }  // the file replaced
    // The new file's permission bits: the old file's by default, 0600 for a new one.
    void setMode(mode_t mode) { mode_ = mode; }
    // Not synced to the disk before and after the rename (a file that may be lost).
    void setDurable(bool durable) { durable_ = durable; }
    // The owner and group a new file gets where the system permits (a first
    // copy of a book: the book's); a file replaced keeps its own.
    void preferOwner(uid_t owner, gid_t group);
    // Appends; a short or failed write throws.
    void write(const char* data, std::size_t size);
    // Syncs the new file, gives it its mode (and these access and modification
    // times), renames it over the target and syncs the directory. Returns its
    // descriptor, open for reading and writing and locked.
    int commit(const struct timespec* times = nullptr);

private:
    [[noreturn]] void fail() const;
    [[noreturn]] void refuse(const std::string& reason, int error) const;
    void lockTarget();
    void makeTemporary();
    void release();

    std::string name_, target_, doing_, temporary_;
    mode_t mode_ = 0600;
    int fd_ = -1;
    RecordFile targetLock_;  // the file replaced, when the lock is this replacement's own
    bool replacing_ = false;
    bool ownerPreferred_ = false;
    bool durable_ = true;
    uid_t owner_ = 0, preferredOwner_ = 0;
    gid_t group_ = 0, preferredGroup_ = 0;
};

// A complete copy of from under the name to (through a temporary file and a
// rename), with from's permission bits and modification time. to is a name
// the program made up: a link there is refused, not followed, and so is
// anything but a regular file no other program holds. 0, or -1 with errno
// set when anything failed; refusal (when given) then says what stood at to,
// or stays empty for a failure of the copy itself. An incomplete copy never
// stays.
int copyFile(const std::string& from, const std::string& to, std::string* refusal = nullptr);
// Gives fd the owner and group of like where they differ; a Refusal naming
// the reason where the system does not permit it.
void keepOwner(int fd, const struct stat& like, const std::string& doing, const std::string& name);
// Removes the file; 0, or -1 with errno set.
int deleteFile(const std::string& name);
// Writes all of data to fd, a write at a time; false with errno set (ENOSPC
// for a device that took nothing) when one fails.
bool writeAll(int fd, const char* data, std::size_t size);
// Syncs the directory that holds path, so a rename or removal in it lasts.
void syncDirectoryOf(const std::string& path);

// The sync state beside a book: one file for each vdir folder the book is
// kept in step with, holding who is who (each contact's record number in the
// book and its card file, and both as they were at the last sync). Records
// have no identity of their own, so every writer of the book keeps each
// state in step: an in-place write (Modify, Append, Erase, a sync) moves no
// record and only renews the state's stamp of the book; a rewrite that moves
// records (Sort, Purge) carries the numbers over in the same crash-safe step.
// A state whose stamp is not the book's was outrun by something else (another
// program, a copy put back, a kill between two steps): its numbers are then
// only evidence, never trusted.

// What tells a file's content changed without reading it.
struct FileStamp {
    std::int64_t size = -1;
    std::int64_t modified = 0;  // nanoseconds
    std::int64_t changed = 0;   // the inode's change time, nanoseconds
    std::uint64_t inode = 0;
    bool operator==(const FileStamp&) const = default;
};
FileStamp fileStampOf(const struct stat& st);

// The book file a state was last kept in step with: any write by another
// program changes the change time, which no program can set.
struct BookStamp {
    std::uint64_t device = 0, inode = 0;
    std::int64_t size = -1, modified = 0, changed = 0;
    bool operator==(const BookStamp&) const = default;
    // The same file and content, the change time apart (a rename moves it).
    bool sameContent(const BookStamp& o) const {
        return device == o.device && inode == o.inode && size == o.size && modified == o.modified;
    }
};
BookStamp bookStampOf(int fd);  // a stamp of nothing (size -1) when fstat fails

struct SyncPair {
    std::string href;  // the card's file name in the folder
    std::string uid;
    FileStamp stamp;
    std::uint64_t hash = 0;  // of the card file's bytes
    int position = 0;        // the record's number in the book; 0: it left the book (Purge)
    AddressRecord record = AddressRecord::blank();
    AddressRecord card = AddressRecord::blank();  // the record the card mapped to
    bool operator==(const SyncPair&) const;
};

// The book and the folder as a sync left them: while both stamps are still
// these, rolvex takes them as in step at start without reading either.
struct SyncSeen {
    BookStamp book;
    FileStamp folder;
    bool operator==(const SyncSeen&) const = default;
};

struct SyncState {
    std::uint64_t id = 0;  // new at each save: which writing of the file this is
    std::string book;    // the book's file name, without its folder
    std::string folder;  // the vdir's absolute path
    BookStamp bookStamp;
    SyncSeen seen;  // renewed in place, as the stamp is (not part of the state's equality)
    std::vector<SyncPair> pairs;
    // The file as it was read or written, so that a patch can follow it
    // (not part of the state: two alike are equal whatever their files).
    struct File {
        std::int64_t size = -1;  // -1: a patch may not follow (not read whole, or its last patch torn)
        std::uint64_t inode = 0;
        std::uint64_t chain = 0;    // the check the next patch's check goes on from
        std::int64_t patched = 0;   // bytes of patches after the state written whole
    } file;
    bool operator==(const SyncState&) const;
};

// One sync's few changes to a state, so that it costs what changed and not
// what the book holds: pairs put in place of the ones of the same file name
// (or added), and the file names of pairs that went.
struct SyncPatch {
    std::vector<SyncPair> puts;
    std::vector<std::string> drops;
    bool empty() const { return puts.empty() && drops.empty(); }
};
// The patch applied, the pairs then in order of number and file name, as a
// patch read back from the file applies.
void applySyncPatch(SyncState& state, const SyncPatch& patch);

std::uint64_t hashOf(std::string_view bytes);
std::string encodeSyncState(const SyncState& state);
// False when the text is not a whole state file.
bool decodeSyncState(std::string_view text, SyncState& state);
// The state in the file; false when there is none (why empty) or it is
// damaged (why says so). Throws FileError when it cannot be read.
bool loadSyncState(const std::string& path, SyncState& state, std::string& why);
// Replaces the file in one rename, under a new id (set in state); throws FileError.
void saveSyncState(const std::string& path, SyncState& state);
// Appends the patch (already applied to state) to the file state was read
// from or saved to, and renews the file's stamp of the book to state's.
// False, with nothing written, when the file is no longer that one or has
// had patches enough: the state is then to be saved whole.
bool appendSyncPatch(const std::string& path, SyncState& state, const SyncPatch& patch);

// The one state the version before kept beside a book for all folders
// (".<book>.sync"); false when there is none or it is damaged.
bool loadFormerSyncState(const std::string& path, SyncState& state);

// The book's stamp as the state file at path holds it now (renewed in place
// by every write of the book), the id it was saved under and what the last
// sync saw; false when it cannot be read.
bool syncStateHead(const std::string& path, BookStamp& stamp, std::uint64_t& id, SyncSeen* seen = nullptr);
// Writes state's seen in place in the file it was read from or saved to;
// false when that cannot be (the sight stays as it was, or is of nothing).
bool renewSyncSeen(const std::string& path, const SyncState& state);

// What rolvex keeps of its last sync between two (the sync's Memory).
struct SyncMemory {
    SyncState state;
    std::string path;
    FileStamp stateFile, folder;
    bool valid = false;
};

// ".<book>.<key>.sync" beside the book, the key from the folder's path.
std::string syncStatePath(const std::string& book, const std::string& folder);
// The states kept beside the book. A carried state left pending by a kill
// is put in place when it describes the book as it is, else removed.
std::vector<std::string> syncStatesOf(const std::string& book);
// After an in-place write that changed the book from before to after: each
// state that knew the book as before now knows it as after. A state that
// cannot be renewed stays as it was, and so is no longer trusted.
void renewSyncStates(const std::string& book, const BookStamp& before, const BookStamp& after);

// A rewrite that moves records carries each trusted state's record numbers
// over: positions[n - 1] is the new number of record n, 0 when it leaves the
// book. prepare() before the rename (the new states wait beside the old),
// finish() after it (they take their places).
class SyncStatesCarried {
public:
    SyncStatesCarried(const std::string& book, int oldFd, const std::vector<int>& positions);
    void prepare(int newFd);
    void finish(int fd);

private:
    std::vector<std::pair<std::string, SyncState>> states_;
};

// Puts a rewrite of the open book in place (commit), the sync states
// following positions as SyncStatesCarried says, and keeps it as the open
// book, still locked.
void commitBookRewrite(RecordFile& book, FileReplacement& rewrite, const std::vector<int>& positions);
// Purge's rebuild: every record but the erased ones into rebuilt, in their
// order, what follows the last record as it was, then commitBookRewrite.
// progress(dropped) after each record.
void purgeErased(RecordFile& book, FileReplacement& rebuilt, const std::function<void(int)>& progress);

// Text helpers shared by the subsystems.
std::string upper(std::string_view text);
std::string trimRight(std::string_view text);
std::string padded(std::string_view text, int width);  // blank-filled, cut to width

}  // namespace storage
