// Whole-file rewrites and copies. The new content goes to a temporary file
// beside the real one; only when it is complete and synced does one rename
// put it in place, so a kill at any moment leaves the old file or the new one.
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "storage/storage.h"

namespace storage {

namespace {

// Tries at one step before it counts as someone's loop rather than a race.
constexpr int kTries = 100;
// Of a file's name, the temporary file's keeps this many bytes at most, so
// that it stays within the system's limit whatever the file's name.
constexpr std::size_t kLongestStem = 64;
constexpr std::size_t kRandomPart = 6;  // mkstemp's XXXXXX

std::string directoryOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string baseOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The file a name stands for: a symbolic link is followed, so the link stays
// and the file it points to is the one replaced, even when that file is not
// there yet. A missing name is itself.
std::string resolved(const std::string& name) {
    std::string path = name;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
        char target[PATH_MAX];
        const ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
        if (n < 0) return path;
        target[n] = '\0';
        path = target[0] == '/' ? std::string(target) : directoryOf(path) + "/" + target;
    }
    return path;  // a loop of links: using it reports ELOOP
}

// The name's part in its temporary file's name: the whole name when short,
// else its beginning (never cut inside a UTF-8 character) and its extension.
std::string temporaryStem(const std::string& base) {
    if (base.size() <= kLongestStem) return base;
    const auto dot = base.rfind('.');
    const std::string extension = dot != std::string::npos && base.size() - dot <= 5 ? base.substr(dot) : "";
    std::size_t keep = kLongestStem - extension.size();
    while (keep > 0 && (static_cast<unsigned char>(base[keep]) & 0xC0) == 0x80) --keep;
    return base.substr(0, keep) + extension;
}

bool endsWithNoCase(std::string_view text, std::string_view end) {
    return text.size() >= end.size() && upper(text.substr(text.size() - end.size())) == end;
}

// A temporary file of a book's, a backup's or a sync state's rewrite: "."
// and the file's name (or its stem), "." and mkstemp's six characters.
bool temporaryName(std::string_view name) {
    if (name.size() < 1 + 5 + 1 + kRandomPart || name[0] != '.') return false;
    const std::string_view random = name.substr(name.size() - kRandomPart);
    if (name[name.size() - kRandomPart - 1] != '.') return false;
    for (char c : random)
        if (!std::isalnum(static_cast<unsigned char>(c))) return false;
    const std::string_view stem = name.substr(1, name.size() - kRandomPart - 2);
    return endsWithNoCase(stem, ".ADR") || endsWithNoCase(stem, ".BAK") || endsWithNoCase(stem, ".SYNC");
}

// Temporary files a kill left in the folder: ours by their name, a regular
// file, and no lock held (a writer at work holds its file's from the start).
void removeStaleTemporaries(const std::string& directory) {
    DIR* dir = opendir(directory.c_str());
    if (dir == nullptr) return;
    const int at = dirfd(dir);
    while (const dirent* entry = readdir(dir)) {
        if (!temporaryName(entry->d_name)) continue;
        const int fd = openat(at, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat held {}, named {};
        if (fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            fstatat(at, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 && sameFile(held, named))
            unlinkat(at, entry->d_name, 0);
        ::close(fd);
    }
    closedir(dir);
}

// The old file was only read: its close has nothing to report.
void closeQuietly(RecordFile& file) {
    try {
        file.close();
    } catch (const FileError&) {
    }
}

}  // namespace

bool writeAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t w = ::write(fd, data, size);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            if (w == 0) errno = ENOSPC;  // the device took no more
            return false;
        }
        data += w;
        size -= static_cast<std::size_t>(w);
    }
    return true;
}

void keepOwner(int fd, const struct stat& like, const std::string& doing, const std::string& name) {
    struct stat st {};
    if (fstat(fd, &st) != 0) throw FileError(doing, name, std::strerror(errno), errno);
    if (st.st_uid == like.st_uid && st.st_gid == like.st_gid) return;
    if (fchown(fd, like.st_uid, like.st_gid) != 0) {
        const int error = errno;
        throw Refusal(doing, name, std::string("cannot keep its owner and group: ") + std::strerror(error), error);
    }
}

[[noreturn]] void FileReplacement::fail() const {
    const int error = errno;
    throw FileError(doing_, name_, std::strerror(error), error);
}

[[noreturn]] void FileReplacement::refuse(const std::string& reason, int error) const {
    throw Refusal(doing_, name_, reason, error);
}

void syncDirectoryOf(const std::string& path) {
    const int dir = ::open(directoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return;
    fsync(dir);
    ::close(dir);
}

FileReplacement::FileReplacement(const std::string& name, std::string doing, Links links, int held)
    : name_(name), target_(links == Links::Follow ? resolved(name) : name), doing_(std::move(doing)) {
    struct stat st {};
    if (lstat(target_.c_str(), &st) == 0) {
        if (S_ISLNK(st.st_mode))
            refuse(links == Links::Refuse ? "a symbolic link, not followed" : std::strerror(ELOOP), ELOOP);
        if (!S_ISREG(st.st_mode)) refuse("not a regular file", EINVAL);
        if (held >= 0) {
            const struct stat named = st;
            if (fstat(held, &st) != 0) fail();
            // Someone put another file under the name behind the lock's back:
            // the rewrite would throw that file's content away.
            if (!sameFile(named, st)) refuse("replaced by another program while it was open", ESTALE);
        } else {
            lockTarget();
            if (fstat(targetLock_.descriptor(), &st) != 0) fail();
        }
        if (st.st_nlink > 1) refuse("has other hard links, which a rewrite would part", EMLINK);
        replacing_ = true;
        mode_ = st.st_mode & 07777;
        owner_ = st.st_uid;
        group_ = st.st_gid;
    } else if (errno != ENOENT) {
        fail();
    }
    try {
        removeStaleTemporaries(directoryOf(target_));
        makeTemporary();
        // The owner is given now, before anything is written, so that a
        // rewrite that may not keep it is refused with the old file as it was.
        if (replacing_) {
            struct stat like {};
            like.st_uid = owner_;
            like.st_gid = group_;
            keepOwner(fd_, like, doing_, name_);
        }
    } catch (const FileError&) {
        release();  // no destructor runs for a constructor that throws
        throw;
    }
}

// The old file's lock, taken as every program takes a book's and held until
// the rename; a rename over the name in between is followed to the file it
// brought. The name is the target itself, a link there never followed.
void FileReplacement::lockTarget() {
    try {
        targetLock_.openBook(target_, {.lock = true, .followLinks = false});
    } catch (const Refusal& e) {
        refuse(e.reason(), e.errorNumber());
    } catch (const FileError& e) {
        throw FileError(doing_, name_, e.reason(), e.errorNumber());
    }
}

void FileReplacement::makeTemporary() {
    for (int attempt = 0; attempt < kTries; ++attempt) {
        std::string pattern = directoryOf(target_) + "/." + temporaryStem(baseOf(target_)) + ".XXXXXX";
        const int fd = mkostemp(pattern.data(), O_CLOEXEC);
        if (fd < 0) fail();
        // Locked before anything is written into it: a writer that finds it
        // without a lock takes it for a kill's leftover and removes it, and
        // then another name is tried.
        struct stat made {}, named {};
        if (flock(fd, LOCK_EX | LOCK_NB) == 0 && fstat(fd, &made) == 0 && lstat(pattern.c_str(), &named) == 0 &&
            sameFile(made, named)) {
            fd_ = fd;
            temporary_ = pattern;
            return;
        }
        const int error = errno;
        ::close(fd);
        if (error != EWOULDBLOCK && error != ENOENT) {
            ::unlink(pattern.c_str());
            errno = error;
            fail();
        }
    }
    errno = EAGAIN;
    fail();
}

FileReplacement::~FileReplacement() { release(); }

void FileReplacement::release() {
    // Removed while still locked: no other writer finds it without its lock.
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    temporary_.clear();
    closeQuietly(targetLock_);
}

void FileReplacement::preferOwner(uid_t owner, gid_t group) {
    ownerPreferred_ = true;
    preferredOwner_ = owner;
    preferredGroup_ = group;
}

void FileReplacement::write(const char* data, std::size_t size) {
    if (!writeAll(fd_, data, size)) fail();
}

int FileReplacement::commit(const struct timespec* times) {
    if (durable_ && fsync(fd_) != 0) fail();
    // A new file takes the owner asked for where it may; a change of owner
    // clears the set-id bits, so the mode comes after.
    if (!replacing_ && ownerPreferred_) {
        int ignored = fchown(fd_, preferredOwner_, preferredGroup_);
        (void)ignored;
    }
    // We made the file, so a refusal can only be a file system that keeps no
    // such modes (a FAT stick for Backup): the copy is still whole.
    if (fchmod(fd_, mode_) != 0 && errno != EPERM && errno != ENOTSUP && errno != EOPNOTSUPP) fail();
    if (times != nullptr && futimens(fd_, times) != 0) fail();
    if (::rename(temporary_.c_str(), target_.c_str()) != 0) fail();
    temporary_.clear();
    if (durable_) syncDirectoryOf(target_);
    closeQuietly(targetLock_);
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

int copyFile(const std::string& from, const std::string& to, std::string* refusal) {
    if (refusal != nullptr) refusal->clear();
    if (from.empty() || to.empty()) {
        errno = ENOENT;
        return -1;
    }
    // O_NONBLOCK: a FIFO under the name must not hang the copy.
    const int in = ::open(from.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (in < 0) return -1;
    struct stat st {};
    if (fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        const int error = S_ISREG(st.st_mode) ? errno : EINVAL;
        ::close(in);
        errno = error;
        return -1;
    }
    fcntl(in, F_SETFL, fcntl(in, F_GETFL) & ~O_NONBLOCK);
    // A copy onto the file itself would be no copy: the rename would take
    // the source's place.
    struct stat target {};
    if (::stat(to.c_str(), &target) == 0 && sameFile(target, st)) {
        ::close(in);
        errno = EINVAL;
        return -1;
    }
    int error = 0;
    try {
        // Times are set after the last write, or the write would change them.
        FileReplacement copy(to, "copying", Links::Refuse);
        copy.setMode(st.st_mode & 07777);
        copy.preferOwner(st.st_uid, st.st_gid);
        char buffer[65536];
        for (;;) {
            const ssize_t r = ::read(in, buffer, sizeof buffer);
            if (r < 0 && errno == EINTR) continue;
            if (r < 0) {
                error = errno;
                break;
            }
            if (r == 0) break;
            copy.write(buffer, static_cast<std::size_t>(r));
        }
        if (error == 0) {
            const struct timespec times[2] = {st.st_atim, st.st_mtim};
            ::close(copy.commit(times));
        }
    } catch (const Refusal& e) {
        error = e.errorNumber() != 0 ? e.errorNumber() : EINVAL;
        if (refusal != nullptr) *refusal = e.reason();
    } catch (const FileError& e) {
        error = e.errorNumber() != 0 ? e.errorNumber() : EIO;
    }
    ::close(in);
    if (error != 0) {
        errno = error;
        return -1;
    }
    return 0;
}

int deleteFile(const std::string& name) { return ::unlink(name.c_str()) == 0 ? 0 : -1; }

}  // namespace storage
