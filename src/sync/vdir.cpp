// The vdir folder's files, changed the way vdirsyncer changes them: a card is
// written whole under a hidden temporary name, synced, and renamed into place.
#include "sync/vdir.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "storage/storage.h"

namespace vdirsync {

namespace {

using storage::FileError;

// Far beyond a card with a photo, short of a flood.
constexpr std::int64_t kMaxCard = std::int64_t{16} << 20;

// Temporary files start with a dot and end in .tmp, so that vdirsyncer and
// khard pass them by (vdirsyncer skips .tmp; khard reads only *.vcf).
constexpr std::string_view kTemporaryStart = ".rolvex-";
constexpr std::string_view kTemporaryEnd = ".tmp";

FileStamp stampOf(const struct stat& st) { return storage::fileStampOf(st); }

// The card under name is still the one read: same stamp.
bool unchanged(int dir, const std::string& name, const FileStamp& expect) {
    struct stat st {};
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    return stampOf(st) == expect;
}

std::string temporaryName() {
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz234567";
    unsigned char random[12];
    if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
        for (unsigned char& r : random) r = static_cast<unsigned char>(std::rand());
    }
    std::string name(kTemporaryStart);
    for (unsigned char r : random) name += kLetters[r % 32];
    name += kTemporaryEnd;
    return name;
}

// The folder and every missing folder above it, each made private (0700).
void makeFolders(const std::string& path) {
    std::vector<std::string> missing;
    std::string at = path;
    while (!at.empty() && at != "/" && at != ".") {
        while (at.size() > 1 && at.back() == '/') at.pop_back();
        struct stat st {};
        if (::stat(at.c_str(), &st) == 0) break;
        if (errno != ENOENT) throw FileError("making folder", at, std::strerror(errno), errno);
        missing.push_back(at);
        const auto slash = at.rfind('/');
        if (slash == std::string::npos) break;
        at = slash == 0 ? "/" : at.substr(0, slash);
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it)
        if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST)
            throw FileError("making folder", *it, std::strerror(errno), errno);
}

}  // namespace

Vdir::Vdir(const std::string& path, bool create) : path_(path) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        fd_ = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd_ >= 0 || errno != ENOENT) break;
        if (!create) {
            locked_ = true;  // nothing there yet, so nothing to hold
            return;
        }
        makeFolders(path);
    }
    if (fd_ < 0) {
        const int error = errno;
        throw FileError("opening folder", path, error == ENOTDIR ? "not a folder" : std::strerror(error), error);
    }
    // One sync at a time on a folder; vdirsyncer itself takes no lock.
    if (flock(fd_, LOCK_EX | LOCK_NB) == 0) {
        locked_ = true;
    } else if (errno != EWOULDBLOCK) {
        const int error = errno;
        throw FileError("locking folder", path, std::strerror(error), error);
    }
}

Vdir::~Vdir() {
    if (fd_ >= 0) ::close(fd_);
}

std::string Vdir::realPath() const {
    char resolved[PATH_MAX];
    return ::realpath(path_.c_str(), resolved) != nullptr ? std::string(resolved) : path_;
}

std::string Vdir::pathOf(const std::string& name) const {
    return path_.empty() || path_.back() == '/' ? path_ + name : path_ + "/" + name;
}

std::vector<VdirEntry> Vdir::list(bool tidy) {
    std::vector<VdirEntry> entries;
    if (fd_ < 0) return entries;
    const int copy = ::dup(fd_);
    DIR* dir = copy < 0 ? nullptr : ::fdopendir(copy);
    if (dir == nullptr) {
        const int error = errno;
        if (copy >= 0) ::close(copy);
        throw FileError("reading folder", path_, std::strerror(error), error);
    }
    ::rewinddir(dir);
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (tidy && name.starts_with(kTemporaryStart) && name.ends_with(kTemporaryEnd)) {
            ::unlinkat(fd_, entry->d_name, 0);
            continue;
        }
        if (name.size() <= 4 || !name.ends_with(".vcf")) continue;
        struct stat st {};
        if (::fstatat(fd_, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone meanwhile
        entries.push_back({std::string(name), stampOf(st), S_ISREG(st.st_mode)});
    }
    const int error = errno;
    ::closedir(dir);
    if (error != 0) throw FileError("reading folder", path_, std::strerror(error), error);
    std::sort(entries.begin(), entries.end(), [](const VdirEntry& a, const VdirEntry& b) { return a.name < b.name; });
    return entries;
}

std::string Vdir::read(const std::string& name, FileStamp& stamp) const {
    const std::string shown = pathOf(name);
    // O_NONBLOCK: a FIFO under a card's name must not hang the sync.
    const int fd = ::openat(fd_, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        throw FileError("reading card", shown, error == ELOOP ? "a symbolic link" : std::strerror(error), error);
    }
    struct stat st {};
    std::string bytes;
    int error = 0;
    const char* why = nullptr;
    // The stamp is taken before the bytes: a change made while they are read
    // gives the card another stamp than the one kept with them, so the look
    // before a rewrite or a deletion finds it and leaves the card as it is.
    if (::fstat(fd, &st) != 0) error = errno;
    else if (!S_ISREG(st.st_mode)) why = "not a regular file";
    else if (st.st_size > kMaxCard) why = "larger than 16 MiB";
    if (error == 0 && why == nullptr) {
        // Room for a byte more than its size, so that a card grown since
        // shows it at once; one that changed meanwhile is read to its end.
        const auto size = static_cast<std::size_t>(st.st_size);
        bytes.resize(size + 1);
        std::size_t got = 0;
        for (;;) {
            if (got == bytes.size()) bytes.resize(bytes.size() + 4096);  // grown meanwhile
            const ssize_t r = ::pread(fd, bytes.data() + got, bytes.size() - got, static_cast<off_t>(got));
            if (r < 0 && errno == EINTR) continue;
            if (r < 0) error = errno;
            if (r <= 0) break;
            got += static_cast<std::size_t>(r);
            if (static_cast<std::int64_t>(got) > kMaxCard) {
                why = "larger than 16 MiB";
                break;
            }
            if (got == size) break;  // all of it, with no read more to find the end
        }
        bytes.resize(got);
    }
    ::close(fd);
    if (error != 0) throw FileError("reading card", shown, std::strerror(error), error);
    if (why != nullptr) throw FileError("reading card", shown, why);
    stamp = stampOf(st);
    return bytes;
}

void Vdir::write(std::vector<Write>& writes) {
    // Many cards at once (a first sync): every file's writing is started
    // before the first is waited for, so one journal commit covers them all.
    constexpr std::size_t kBatch = 64;
    // The mode every temporary of this folder is made with (0600 less the
    // umask, or as the folder's default ACL says), looked at once.
    int made = -1;
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    for (std::size_t from = 0; from < writes.size(); from += kBatch) {
        const std::size_t to = std::min(writes.size(), from + kBatch);
        struct Pending {
            std::string temporary;
            int fd = -1;
        };
        std::vector<Pending> pending(to - from);
        const auto fail = [&](const Write& w, int error) {
            for (Pending& p : pending) {
                if (p.fd >= 0) ::close(p.fd);
                if (!p.temporary.empty()) ::unlinkat(fd_, p.temporary.c_str(), 0);
            }
            throw FileError("writing card", pathOf(w.name), std::strerror(error), error);
        };
        for (std::size_t i = from; i < to; ++i) {
            Write& w = writes[i];
            Pending& p = pending[i - from];
            struct stat old {};
            const bool keep = w.replace && ::fstatat(fd_, w.name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0 &&
                              S_ISREG(old.st_mode);
            for (;;) {
                p.temporary = temporaryName();
                p.fd = ::openat(fd_, p.temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
                if (p.fd >= 0 || errno != EEXIST) break;
            }
            if (p.fd < 0) {
                const int error = errno;
                p.temporary.clear();
                fail(w, error);
            }
            if (!storage::writeAll(p.fd, w.bytes.data(), w.bytes.size())) fail(w, errno);
            if (keep) {
                // A card's mode and owner are the user's; root may give the owner back.
                if (made < 0) {
                    struct stat st {};
                    if (::fstat(p.fd, &st) != 0) fail(w, errno);
                    made = static_cast<int>(st.st_mode & 07777);
                }
                if (static_cast<int>(old.st_mode & 07777) != made && ::fchmod(p.fd, old.st_mode & 07777) != 0)
                    fail(w, errno);
                if ((old.st_uid != uid || old.st_gid != gid) && ::fchown(p.fd, old.st_uid, old.st_gid) != 0 &&
                    errno != EPERM)
                    fail(w, errno);
            }
            ::sync_file_range(p.fd, 0, 0, SYNC_FILE_RANGE_WRITE);
        }
        for (std::size_t i = from; i < to; ++i)
            if (::fsync(pending[i - from].fd) != 0) fail(writes[i], errno);
        for (std::size_t i = from; i < to; ++i) {
            Write& w = writes[i];
            Pending& p = pending[i - from];
            // Looked at again just before: a card vdirsyncer brought since it
            // was read is the next sync's to merge, never overwritten.
            if (w.replace && !unchanged(fd_, w.name, w.expect)) {
                ::unlinkat(fd_, p.temporary.c_str(), 0);
                p.temporary.clear();
                w.skipped = true;
                continue;
            }
            if (::renameat(fd_, p.temporary.c_str(), fd_, w.name.c_str()) != 0) fail(w, errno);
            p.temporary.clear();
            // The stamp of the file written, not of what has the name by now:
            // a card vdirsyncer renamed over it at once keeps a stamp of its
            // own, and the next sync merges it.
            struct stat st {};
            if (::fstat(p.fd, &st) != 0) fail(w, errno);
            w.stamp = stampOf(st);
        }
        for (std::size_t i = from; i < to; ++i) {
            Pending& p = pending[i - from];
            const int fd = p.fd;
            p.fd = -1;
            if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) fail(writes[i], errno);
        }
    }
}

bool Vdir::remove(const std::string& name, const FileStamp& expect) {
    if (!unchanged(fd_, name, expect)) {
        struct stat st {};
        // Gone already is as good as deleted.
        return ::fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT;
    }
    if (::unlinkat(fd_, name.c_str(), 0) != 0 && errno != ENOENT)
        throw FileError("deleting card", pathOf(name), std::strerror(errno), errno);
    return true;
}

void Vdir::syncFolder() {
    if (fd_ >= 0 && ::fsync(fd_) != 0 && errno != EINVAL)
        throw FileError("writing folder", path_, std::strerror(errno), errno);
}

}  // namespace vdirsync
