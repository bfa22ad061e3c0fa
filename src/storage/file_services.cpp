// Whole-file rewrites and copies. The new content goes to a temporary file
// beside the real one; only when it is complete and synced does one rename
// put it in place, so a kill at any moment leaves the old file or the new one.
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "storage/storage.h"

namespace storage {

namespace {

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

}  // namespace

[[noreturn]] void FileReplacement::fail() const {
    const int error = errno;
    throw FileError(doing_, name_, std::strerror(error), error);
}

void syncDirectoryOf(const std::string& path) {
    const int dir = ::open(directoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return;
    fsync(dir);
    ::close(dir);
}

FileReplacement::FileReplacement(const std::string& name, std::string doing)
    : name_(name), target_(resolved(name)), doing_(std::move(doing)) {
    struct stat st {};
    if (::stat(target_.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode)) throw FileError(doing_, name_, "not a regular file", EINVAL);
        mode_ = st.st_mode & 07777;
    } else if (errno != ENOENT) {
        fail();
    }
    std::string pattern = directoryOf(target_) + "/." + baseOf(target_) + ".XXXXXX";
    fd_ = mkostemp(pattern.data(), O_CLOEXEC);
    if (fd_ < 0) fail();
    temporary_ = pattern;
}

FileReplacement::~FileReplacement() {
    if (fd_ >= 0) ::close(fd_);
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
}

void FileReplacement::write(const char* data, std::size_t size) {
    if (!writeAll(fd_, data, size)) fail();
}

int FileReplacement::commit(const struct timespec* times) {
    if (fsync(fd_) != 0) fail();
    // We made the file, so a refusal can only be a file system that keeps no
    // such modes (a FAT stick for Backup): the copy is still whole.
    if (fchmod(fd_, mode_) != 0 && errno != EPERM && errno != ENOTSUP && errno != EOPNOTSUPP) fail();
    if (times != nullptr && futimens(fd_, times) != 0) fail();
    // The new file is locked before it takes the name, so no other program
    // can open the book in between.
    if (flock(fd_, LOCK_EX | LOCK_NB) != 0 || ::rename(temporary_.c_str(), target_.c_str()) != 0) fail();
    temporary_.clear();
    syncDirectoryOf(target_);
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

int copyFile(const std::string& from, const std::string& to) {
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return -1;
    struct stat st {};
    if (fstat(in, &st) != 0) {
        const int error = errno;
        ::close(in);
        errno = error;
        return -1;
    }
    // A copy onto the file itself would be no copy: the rename would take
    // the source's place.
    struct stat target {};
    if (::stat(to.c_str(), &target) == 0 && target.st_dev == st.st_dev && target.st_ino == st.st_ino) {
        ::close(in);
        errno = EINVAL;
        return -1;
    }
    int error = 0;
    try {
        // Times are set after the last write, or the write would change them.
        FileReplacement copy(to, "copying");
        copy.setMode(st.st_mode & 07777);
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
