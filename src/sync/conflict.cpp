// Both versions of a contact changed on two devices kept: vdirsyncer's
// conflict_resolution command.
#include "sync/conflict.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "interchange/interchange.h"  // appendContentLine
#include "storage/storage.h"
#include "sync/vdir.h"

namespace vdirsync {

namespace {

using storage::FileError;

// A content line as the card has it: its physical lines, continuation lines
// (starting with a blank or a tab) included, with their line ends.
struct ContentLine {
    std::string_view raw;
    std::string name;   // upper case, the group taken off
    std::string value;  // unfolded, after the first colon outside quotes
};

std::vector<ContentLine> contentLines(std::string_view card) {
    std::vector<ContentLine> lines;
    std::size_t at = 0;
    while (at < card.size()) {
        std::size_t end = at;
        std::string unfolded;
        for (;;) {
            const std::size_t lf = card.find('\n', end);
            const std::size_t next = lf == std::string_view::npos ? card.size() : lf + 1;
            std::string_view text = card.substr(end, next - end);
            while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
            if (end != at && !text.empty()) text.remove_prefix(1);  // the folding blank
            unfolded += text;
            end = next;
            if (end >= card.size() || (card[end] != ' ' && card[end] != '\t')) break;
        }
        ContentLine line{card.substr(at, end - at), {}, {}};
        bool quoted = false;
        std::size_t colon = std::string::npos, nameEnd = std::string::npos;
        for (std::size_t i = 0; i < unfolded.size(); ++i) {
            if (unfolded[i] == '"') quoted = !quoted;
            if (quoted) continue;
            if (nameEnd == std::string::npos && (unfolded[i] == ';' || unfolded[i] == ':')) nameEnd = i;
            if (unfolded[i] == ':') {
                colon = i;
                break;
            }
        }
        std::string name = storage::upper(unfolded.substr(0, nameEnd));
        if (const std::size_t dot = name.find('.'); dot != std::string::npos) name.erase(0, dot + 1);
        line.name = std::move(name);
        if (colon != std::string::npos) line.value = storage::trimRight(unfolded.substr(colon + 1));
        lines.push_back(std::move(line));
        at = end;
    }
    return lines;
}

std::string valueOf(std::string_view card, std::string_view name) {
    for (const ContentLine& line : contentLines(card))
        if (line.name == name) return line.value;
    return "";
}

std::string baseName(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string folderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The UID in a file name: a UUID, or "urn:uuid:" with one, as it stands.
std::string bareUuid(const std::string& uid) {
    constexpr std::string_view kUrn = "urn:uuid:";
    return uid.size() > kUrn.size() && storage::upper(uid.substr(0, kUrn.size())) == storage::upper(kUrn)
               ? uid.substr(kUrn.size())
               : uid;
}

// What a collection holds of one contact: its card, and a copy an earlier
// call set aside of the same version.
struct Found {
    bool contact = false;
    std::string copy;  // the name of that copy's file
};

Found look(Vdir& vdir, const std::string& uid, std::string_view version) {
    Found found;
    for (const VdirEntry& entry : vdir.list(false)) {
        if (!entry.regular) continue;
        std::string bytes;
        try {
            FileStamp stamp;
            bytes = vdir.read(entry.name, stamp);
        } catch (const FileError&) {
            continue;  // gone meanwhile, or not one to read: neither the contact nor its copy
        }
        const std::string own = valueOf(bytes, "UID");
        if (own == uid) found.contact = true;
        else if (found.copy.empty() && conflictOf(bytes) == uid && setAsideCopy(version, own, uid) == std::optional(bytes))
            found.copy = entry.name;
    }
    return found;
}

std::vector<std::string> subfolders(const std::string& path) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr) return names;
    const std::string base = path.ends_with('/') ? path : path + "/";
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        struct stat st {};
        const std::string full = base + entry->d_name;
        if (::lstat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) names.push_back(full);
    }
    ::closedir(dir);
    return names;
}

// One writer at a time in a collection: a sync of rolvex's that holds it is
// waited for (it holds it for one sync, never longer).
class CollectionLock {
public:
    explicit CollectionLock(const std::string& path) {
        fd_ = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd_ < 0) throw FileError("opening folder", path, std::strerror(errno), errno);
        while (::flock(fd_, LOCK_EX) != 0) {
            if (errno == EINTR) continue;
            const int error = errno;
            ::close(fd_);
            throw FileError("locking folder", path, std::strerror(error), error);
        }
    }
    ~CollectionLock() { ::close(fd_); }
    CollectionLock(const CollectionLock&) = delete;
    CollectionLock& operator=(const CollectionLock&) = delete;

private:
    int fd_ = -1;
};

std::string readVersion(const std::string& path) {
    Vdir folder(folderOf(path), false);
    FileStamp stamp;
    return folder.read(baseName(path), stamp);
}

}  // namespace

std::string randomUuid() {
    std::uint8_t bytes[16];
    std::size_t got = 0;
    while (got < sizeof bytes) {
        const ssize_t r = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) throw FileError("making a UID", "getrandom", std::strerror(errno), errno);
        got += static_cast<std::size_t>(r);
    }
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);  // the RFC 4122 variant
    static constexpr char kHex[] = "0123456789abcdef";
    std::string uuid;
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) uuid += '-';
        uuid += kHex[bytes[i] >> 4];
        uuid += kHex[bytes[i] & 0x0F];
    }
    return uuid;
}

std::optional<std::string> setAsideCopy(std::string_view card, const std::string& uid, const std::string& of) {
    const std::vector<ContentLine> lines = contentLines(card);
    // The card's own line end, as the first line kept as it is ends: a line
    // this replaces or drops says nothing, or the copy set aside again would
    // end its new lines otherwise, and no longer be known for the same.
    std::string_view lineEnd = "\r\n";
    for (const ContentLine& line : lines) {
        if (line.name == "UID" || line.name == kConflictProperty || !line.raw.ends_with('\n')) continue;
        lineEnd = line.raw.ends_with("\r\n") ? "\r\n" : "\n";
        break;
    }
    std::string out;
    bool hadUid = false, ended = false;
    for (const ContentLine& line : lines) {
        if (ended) {
            out += line.raw;
            continue;
        }
        if (line.name == "UID" && !hadUid) {
            interchange::appendContentLine(out, "UID:" + uid, lineEnd);
            hadUid = true;
        } else if (line.name == kConflictProperty || line.name == "UID") {
            // the mark of an earlier conflict, a second UID: the new ones stand alone
        } else if (line.name == "END" && storage::upper(line.value) == "VCARD") {
            if (!hadUid) interchange::appendContentLine(out, "UID:" + uid, lineEnd);
            interchange::appendContentLine(out, std::string(kConflictProperty) + ":" + of, lineEnd);
            out += line.raw;
            if (!out.ends_with('\n')) out += lineEnd;
            ended = true;
        } else {
            out += line.raw;
        }
    }
    if (!ended) return std::nullopt;
    return out;
}

std::optional<std::string> conflictOf(std::string_view card) {
    if (card.find(kConflictProperty) == std::string_view::npos) return std::nullopt;  // most cards
    for (const ContentLine& line : contentLines(card))
        if (line.name == kConflictProperty) return line.value;
    return std::nullopt;
}

Resolution keepBoth(const std::string& dir, const std::string& a, const std::string& b) {
    const std::string mine = readVersion(a), theirs = readVersion(b);
    const std::string uid = valueOf(theirs, "UID");
    if (uid.empty() || valueOf(mine, "UID") != uid)
        throw FileError("keeping both versions", a, "not a version of the contact in " + b + " (no UID, or another)");
    if (!setAsideCopy(mine, uid, uid) || !setAsideCopy(theirs, uid, uid))
        throw FileError("keeping both versions", a, "not a vCard (no END:VCARD)");

    // The collection: the folder given, or the one of its collections that
    // holds the contact's card.
    std::string collection = dir;
    {
        Vdir given(dir, false);
        if (!look(given, uid, mine).contact) {
            const std::vector<std::string> collections = subfolders(dir);
            const auto holder = std::find_if(collections.begin(), collections.end(), [&](const std::string& folder) {
                Vdir sub(folder, false);
                return look(sub, uid, mine).contact;
            });
            if (holder != collections.end()) collection = *holder;
            else if (!collections.empty())
                throw FileError("keeping both versions", dir, "no collection here holds the contact " + uid);
        }
    }

    Resolution resolution;
    resolution.contact = uid;
    {
        CollectionLock lock(collection);
        Vdir vdir(collection, false);
        const Found found = look(vdir, uid, mine);
        if (!found.copy.empty()) {
            resolution.copy = vdir.pathOf(found.copy);
            resolution.alreadyThere = true;
        } else {
            const std::string copyUid = valueOf(mine, "UID").starts_with("urn:uuid:") ? "urn:uuid:" + randomUuid()
                                                                                     : randomUuid();
            std::vector<Vdir::Write> writes(1);
            writes[0].name = bareUuid(copyUid) + ".vcf";
            writes[0].bytes = *setAsideCopy(mine, copyUid, uid);
            vdir.write(writes);
            vdir.syncFolder();
            resolution.copy = vdir.pathOf(writes[0].name);
        }
    }
    // Only now that a's version is safe does its file take b's.
    Vdir folder(folderOf(a), false);
    std::vector<Vdir::Write> writes(1);
    writes[0].name = baseName(a);
    writes[0].bytes = theirs;
    writes[0].replace = true;
    folder.read(writes[0].name, writes[0].expect);  // the version just set aside, and no other
    folder.write(writes);
    if (writes[0].skipped) throw FileError("keeping both versions", a, "changed while it was set aside");
    return resolution;
}

}  // namespace vdirsync
