// Fixed-record files on a file descriptor: pread/pwrite, nothing buffered.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "storage/storage.h"

namespace storage {

namespace {

std::string reason(int error) { return std::strerror(error); }

// A name given to another file this many times while one program opens it
// is someone's loop, not a rewrite finishing.
constexpr int kOpenings = 100;

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

}  // namespace

RecordFile::RecordFile(RecordFile&& other) noexcept
    : fd_(other.fd_), recordSize_(other.recordSize_), name_(std::move(other.name_)), access_(other.access_),
      created_(other.created_) {
    other.fd_ = -1;
}

RecordFile& RecordFile::operator=(RecordFile&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.fd_;
        recordSize_ = other.recordSize_;
        name_ = std::move(other.name_);
        access_ = other.access_;
        created_ = other.created_;
        other.fd_ = -1;
    }
    return *this;
}

RecordFile::~RecordFile() {
    if (fd_ >= 0) ::close(fd_);
}

std::int64_t RecordFile::open(const std::string& name, int recordSize) {
    // An existing file is opened as it stands, through a link to it; a new one
    // is made only where no name stands at all, so a dangling link never
    // creates its target somewhere else.
    for (int attempt = 0;; ++attempt) {
        try {
            return openWith(name, recordSize, O_RDWR);
        } catch (const FileError& e) {
            if (e.errorNumber() != ENOENT) throw;
        }
        try {
            return openWith(name, recordSize, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW);
        } catch (const FileError& e) {
            struct stat st {};
            const bool link = lstat(name.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
            // A file made by someone else in between is opened the first way.
            if (e.errorNumber() == EEXIST && !link && attempt == 0) continue;
            throw FileError("creating book", name,
                            link ? "a symbolic link to a missing file" : e.reason(), e.errorNumber());
        }
    }
}

std::int64_t RecordFile::openReadOnly(const std::string& name, int recordSize) {
    return openWith(name, recordSize, O_RDONLY);
}

void RecordFile::createNew(const std::string& name, int recordSize) {
    openWith(name, recordSize, O_RDWR | O_CREAT | O_EXCL);
}

std::int64_t RecordFile::openWith(const std::string& name, int recordSize, int flags) {
    close();
    int fd;
    do {
        fd = ::open(name.c_str(), flags | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        const int error = errno;
        throw FileError("opening book", name, reason(error), error);
    }
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        int error = errno;
        ::close(fd);
        throw FileError("opening book", name, reason(error), error);
    }
    fd_ = fd;
    recordSize_ = recordSize;
    name_ = name;
    return countRecords(st.st_size, recordSize);
}

void RecordFile::adopt(int fd, const std::string& name, int recordSize) {
    close();
    fd_ = fd;
    name_ = name;
    recordSize_ = recordSize;
}

void RecordFile::close() {
    if (fd_ < 0) return;
    int fd = fd_;
    fd_ = -1;
    // Every write went out with pwrite already; close can only report a late
    // error of the file system.
    if (::close(fd) != 0 && errno != EINTR) throw FileError("closing book", name_, reason(errno));
}

std::int64_t RecordFile::length() const {
    struct stat st {};
    if (fstat(fd_, &st) != 0) throw FileError("reading book", name_, reason(errno));
    return st.st_size;
}

void RecordFile::read(std::int64_t n, char* out) { readRecords(n, 1, out); }

void RecordFile::readRecords(std::int64_t first, std::int64_t count, char* out) {
    if (first < 1) throw FileError("reading book", name_, "no record " + std::to_string(first));
    if (count < 1) return;
    const off_t offset = static_cast<off_t>(first - 1) * recordSize_;
    const std::size_t wanted = static_cast<std::size_t>(count) * static_cast<std::size_t>(recordSize_);
    std::size_t got = 0;
    while (got < wanted) {
        ssize_t r = pread(fd_, out + got, wanted - got, offset + static_cast<off_t>(got));
        if (r < 0) {
            if (errno == EINTR) continue;
            throw FileError("reading book", name_, reason(errno));
        }
        if (r == 0) break;  // end of file
        got += static_cast<std::size_t>(r);
    }
    // The last record of a file cut short reads as what it holds, then blanks.
    std::memset(out + got, ' ', wanted - got);
}

void RecordFile::write(std::int64_t n, const char* data) { writeRecords(n, 1, data); }

void RecordFile::writeRecords(std::int64_t first, std::int64_t count, const char* data) {
    if (first < 1) throw FileError("writing book", name_, "no record " + std::to_string(first));
    if (count < 1) return;
    // A book held for writing keeps its sync states in step (no record moves).
    const bool keeping = access_.write && access_.lock;
    const BookStamp stampBefore = keeping ? bookStampOf(fd_) : BookStamp{};
    const off_t offset = static_cast<off_t>(first - 1) * recordSize_;
    const std::size_t size = static_cast<std::size_t>(count) * static_cast<std::size_t>(recordSize_);
    const off_t end = offset + static_cast<off_t>(size);
    const off_t oldLength = length();

    // One write from wherever the file ends now, when that is before the
    // records: the gap becomes blanks instead of a hole of zero bytes.
    const off_t start = std::min(offset, oldLength);
    std::string out(static_cast<std::size_t>(offset - start), ' ');
    out.append(data, size);

    // The bytes about to be overwritten, so that a failed write can be undone.
    std::string before;
    if (oldLength > offset) {
        before.resize(static_cast<std::size_t>(std::min(end, oldLength) - offset));
        std::size_t got = 0;
        while (got < before.size()) {
            ssize_t r = pread(fd_, before.data() + got, before.size() - got,
                              offset + static_cast<off_t>(got));
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) break;
            got += static_cast<std::size_t>(r);
        }
        before.resize(got);
    }

    // Undo: put back what was there and cut off what was added.
    auto undo = [&](std::size_t written) {
        if (!before.empty() && written > static_cast<std::size_t>(offset - start)) {
            ssize_t ignored = pwrite(fd_, before.data(), before.size(), offset);
            (void)ignored;
        }
        if (end > oldLength) {
            int ignored = ftruncate(fd_, oldLength);
            (void)ignored;
        }
    };
    std::size_t done = 0;
    while (done < out.size()) {
        ssize_t w = pwrite(fd_, out.data() + done, out.size() - done, start + static_cast<off_t>(done));
        if (w < 0 && errno == EINTR) continue;
        if (w > 0) {
            done += static_cast<std::size_t>(w);
            continue;
        }
        int error = w < 0 ? errno : ENOSPC;  // a write of nothing: the device took no more
        undo(done);
        throw FileError("writing book", name_, reason(error), error);
    }
    // On the disk before the record is shown as stored: a power cut keeps it.
    // A device (a printer file, /dev/full) has nothing to sync: EINVAL.
    if (fdatasync(fd_) != 0 && errno != EINVAL && errno != EROFS) {
        const int error = errno;
        undo(done);
        throw FileError("writing book", name_, reason(error), error);
    }
    if (keeping) renewSyncStates(name_, stampBefore, bookStampOf(fd_));
}

void RecordFile::sync() {
    // A device (a printer file, /dev/full) has nothing to sync: EINVAL.
    if (fsync(fd_) != 0 && errno != EINVAL && errno != EROFS)
        throw FileError("writing book", name_, reason(errno));
}

std::int16_t OpenBook::open(const std::string& name) {
    // One program at a time on a book: two would append over each other.
    const std::int64_t count = file.openBook(name, {.write = true, .create = true, .lock = true});
    // Record numbers are 16-bit; a larger book would wrap to negative numbers.
    if (count > kMaxRecords) {
        file.close();
        throw FileError("opening book", name, "holds more than 32767 records");
    }
    lastRecord = static_cast<std::int16_t>(count);
    available = static_cast<std::int16_t>(recordCapacity - lastRecord);
    return lastRecord;
}

std::int64_t RecordFile::openBook(const std::string& name, BookAccess access, int recordSize) {
    close();
    access_ = access;
    for (int attempt = 0; attempt < kOpenings; ++attempt) {
        if (!openOnce(name, access, recordSize)) continue;
        if (access.lock) lock();
        // A rewrite killed before its sync states took their places: settled
        // before anything is written, while the book is as the rewrite left it.
        if (access.lock && access.write) syncStatesOf(name);
        return countBookRecords(length(), recordSize);
    }
    throw FileError("opening book", name, "made and removed again and again while it was opened", EAGAIN);
}

// One open of the book; false when a file appeared under the name between
// finding none and creating one, to be opened the ordinary way.
bool RecordFile::openOnce(const std::string& name, BookAccess access, int recordSize) {
    // O_NONBLOCK: the open of a FIFO waits for a writer, its reads for data.
    const int flags = (access.write ? O_RDWR : O_RDONLY) | O_NONBLOCK | O_CLOEXEC | (access.followLinks ? 0 : O_NOFOLLOW);
    created_ = false;
    int fd;
    do {
        fd = ::open(name.c_str(), flags);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0 && errno == ELOOP && !access.followLinks)
        throw Refusal("opening book", name, "a symbolic link, not followed", ELOOP);
    if (fd < 0 && errno == ENOENT && access.create) {
        // Made only where no name stands at all, so that a dangling link
        // never creates its target somewhere else.
        fd = ::open(name.c_str(), flags | O_CREAT | O_EXCL | O_NOFOLLOW, 0666);
        if (fd < 0) {
            const int error = errno;
            struct stat st {};
            const bool link = lstat(name.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
            if (error == EEXIST && !link) return false;
            throw FileError("creating book", name, link ? "a symbolic link to a missing file" : reason(error), error);
        }
        created_ = true;
    }
    if (fd < 0) {
        const int error = errno;
        throw FileError("opening book", name, reason(error), error);
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const int error = errno;
        const bool regular = S_ISREG(st.st_mode);
        ::close(fd);
        if (regular) throw FileError("opening book", name, reason(error), error);
        throw Refusal("opening book", name, "not a regular file", EINVAL);
    }
    // A regular file never waits; the flag was for what the name might have held.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    fd_ = fd;
    recordSize_ = recordSize;
    name_ = name;
    return true;
}

void RecordFile::lock() {
    BookAccess access = access_;
    access.lock = false;
    for (int attempt = 0; attempt < kOpenings; ++attempt) {
        if (fd_ >= 0 && holdLock()) return;
        // The name holds another file now (or none): that one is the book.
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        openOnce(name_, access, recordSize_);
    }
    const std::string name = name_;
    close();
    throw FileError("opening book", name, "replaced again and again while it was opened", EAGAIN);
}

// The lock on the open file; false when the name no longer holds that file.
bool RecordFile::holdLock() {
    if (flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        const std::string name = name_;
        ::close(fd_);
        fd_ = -1;
        if (error == EWOULDBLOCK) throw Refusal("opening book", name, "in use by another program", error);
        throw FileError("opening book", name, reason(error), error);
    }
    struct stat held {}, named {};
    if (fstat(fd_, &held) != 0) throw FileError("opening book", name_, reason(errno), errno);
    if ((access_.followLinks ? ::stat(name_.c_str(), &named) : lstat(name_.c_str(), &named)) != 0) {
        if (errno == ENOENT) return false;
        throw FileError("opening book", name_, reason(errno), errno);
    }
    return sameFile(held, named);
}

std::string RecordFile::tail(std::int64_t count) const {
    const std::int64_t whole = count * recordSize_;
    const std::int64_t bytes = length();
    if (bytes <= whole) return {};
    std::string rest(static_cast<std::size_t>(bytes - whole), ' ');
    std::size_t got = 0;
    while (got < rest.size()) {
        const ssize_t r = pread(fd_, rest.data() + got, rest.size() - got, static_cast<off_t>(whole) + static_cast<off_t>(got));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) throw FileError("reading book", name_, reason(errno), errno);
        if (r == 0) break;
        got += static_cast<std::size_t>(r);
    }
    rest.resize(got);
    return rest;
}

}  // namespace storage
