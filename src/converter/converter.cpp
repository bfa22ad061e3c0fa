#include "converter/converter.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/platform.h"

namespace converter {

const std::array<const char*, 18> kIntroduction = {
    "This program will modify your old Rolvex address (.adr) files to",
    "conform to the new format.",
    "",
    "You should be running this program from a directory which contains",
    "ONLY your old address files along with this program.",
    "",
    "If this is true, you may continue by entering -Y- to the following",
    "question.",
    "",
    "If this IS NOT true, terminate this program now by entering -N- to",
    "the following question.  ",
    "",
    "This program may be executed ONCE and ONLY ONCE.",
    "If you suspect that something may have gone wrong please copy your old",
    "address files over the ones that will be created before attempting to",
    "run this program again.",
    "",
    "Do you wish to continue ?",
};

namespace {

std::vector<std::string> filesMatching(const std::string& pattern) {
    platform::DirectorySearch search;
    std::vector<std::string> names;
    std::int16_t done = 0;
    for (;;) {
        std::string name = search.next(pattern, done);
        if (done) return names;
        names.push_back(name);
    }
}

// A rename that never replaces a file; where the file system cannot promise
// that, the names were checked to be free beforehand.
void renameFile(const std::string& from, const std::string& to) {
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return;
    if ((errno == EINVAL || errno == ENOSYS) && std::rename(from.c_str(), to.c_str()) == 0) return;
    throw storage::FileError("renaming book", from, std::strerror(errno));
}

// The renames are durable only once the directory itself is synced.
void syncDirectory() {
    int fd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) throw storage::FileError("syncing the directory", ".", std::strerror(errno));
    int result = fsync(fd);
    int error = errno;
    close(fd);
    if (result != 0 && error != EINVAL)
        throw storage::FileError("syncing the directory", ".", std::strerror(error));
}

// Two books that would share a converted or kept name would overwrite each
// other (HOME.adr and HOME.ADR are both kept as HOME.old): the pair, or none.
std::vector<std::string> sharedName(const std::vector<std::string>& books) {
    std::map<std::string, std::string> converted, kept;
    for (const std::string& book : books) {
        auto [c, newConverted] = converted.emplace(convertedName(book), book);
        if (!newConverted) return {c->second, book, c->first};
        auto [k, newKept] = kept.emplace(keptName(book), book);
        if (!newKept) return {k->second, book, k->first};
    }
    return {};
}

void convertBook(console::LineScreen& screen, const std::string& book,
                 std::vector<std::string>& made) {
    storage::RecordFile old;
    storage::RecordFile converted;
    std::int64_t count = old.openReadOnly(book, kOldRecordSize);
    converted.createNew(convertedName(book), storage::kRecordSize);
    made.push_back(convertedName(book));
    // The converted book replaces the old one: a private book stays private.
    struct stat st {};
    if (stat(book.c_str(), &st) != 0 || chmod(convertedName(book).c_str(), st.st_mode & 07777) != 0)
        throw storage::FileError("writing book", convertedName(book), std::strerror(errno));
    screen.clear();
    screen.at(11, 20, "Converting " + book + " to New format.");
    char record[kOldRecordSize];
    for (std::int64_t n = 1; n <= count; ++n) {
        old.read(n, record);
        converted.write(n, convertRecord(record).bytes());
    }
    // On disk before any book is renamed.
    converted.sync();
    converted.close();
    old.close();
}

}  // namespace

storage::AddressRecord convertRecord(const char* old) {
    storage::AddressRecord record = storage::AddressRecord::blank();
    int offset = 0;
    for (int i = 0; i < storage::kFieldCount; ++i) {
        record.setField(i, std::string_view(old + offset, kOldWidths[i]));
        offset += kOldWidths[i];
    }
    return record;
}

std::string convertedName(const std::string& book) {
    return book.substr(0, book.find('.') + 1) + "new";
}

std::string keptName(const std::string& book) {
    // Every book matched "*.adr": its base name is all before the last four characters.
    return book.substr(0, book.size() - 4) + ".old";
}

int run(console::LineScreen& screen) {
    screen.setColours(7, 0);
    screen.clear();
    for (const char* text : kIntroduction) screen.line(text);

    int key = screen.readKey();
    if (key < 0 || key == 'N' || key == 'n') {
        screen.clear();
        return 0;
    }

    // Deleting "*.old" as the old tool did would destroy the originals an
    // earlier run kept: refuse instead, before changing anything.
    std::vector<std::string> kept = filesMatching("*.old");
    if (!kept.empty()) {
        screen.clear();
        screen.line("Old address files of an earlier run are still here:");
        for (const std::string& name : kept) screen.line("  " + name);
        screen.line("Move them to another directory to convert again.");
        return 1;  // nothing was converted: a script must not take it for success
    }

    std::vector<std::string> books = filesMatching("*.adr");
    std::vector<std::string> shared = sharedName(books);
    if (!shared.empty()) {
        screen.clear();
        screen.line(shared[0] + " and " + shared[1] + " would both become " + shared[2] + ".");
        screen.line("Rename one of them to convert again.");
        return 1;
    }

    // What an interrupted run left behind.
    for (const std::string& name : filesMatching("*.new"))
        if (unlink(name.c_str()) != 0)
            throw storage::FileError("removing leftover file", name, std::strerror(errno));
    screen.clear();

    std::vector<std::string> made;
    try {
        for (const std::string& book : books) convertBook(screen, book, made);
    } catch (const storage::FileError&) {
        // Nothing was renamed yet; take away what this run wrote.
        for (const std::string& name : made) unlink(name.c_str());
        throw;
    }
    syncDirectory();

    // Book by book, so that a run stopped here leaves each book whole under
    // its own name, or kept as .old beside its converted form.
    for (const std::string& book : books) {
        renameFile(book, keptName(book));
        renameFile(convertedName(book), book);
    }
    syncDirectory();

    screen.at(14, 35, "FINISHED");
    return 0;
}

}  // namespace converter
