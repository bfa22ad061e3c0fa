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

}  // namespace

RecordFile::RecordFile(RecordFile&& other) noexcept
    : fd_(other.fd_), recordSize_(other.recordSize_), name_(std::move(other.name_)) {
    other.fd_ = -1;
}

RecordFile& RecordFile::operator=(RecordFile&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.fd_;
        recordSize_ = other.recordSize_;
        name_ = std::move(other.name_);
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

void RecordFile::write(std::int64_t n, const char* data) {
    if (n < 1) throw FileError("writing book", name_, "no record " + std::to_string(n));
    const off_t offset = static_cast<off_t>(n - 1) * recordSize_;
    const off_t end = offset + recordSize_;
    const off_t oldLength = length();

    // One write from wherever the file ends now, when that is before the
    // record: the gap becomes blanks instead of a hole of zero bytes.
    const off_t start = std::min(offset, oldLength);
    std::string out(static_cast<std::size_t>(offset - start), ' ');
    out.append(data, recordSize_);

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
}

void RecordFile::sync() {
    // A device (a printer file, /dev/full) has nothing to sync: EINVAL.
    if (fsync(fd_) != 0 && errno != EINVAL && errno != EROFS)
        throw FileError("writing book", name_, reason(errno));
}

std::int16_t OpenBook::open(const std::string& name) {
    std::int64_t count = file.open(name, kRecordSize);
    // One program at a time on a book: two would append over each other.
    if (flock(file.descriptor(), LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        file.close();
        throw FileError("opening book", name,
                        error == EWOULDBLOCK ? "in use by another program" : reason(error), error);
    }
    // A book shorter than half a record is one record held in part, not an
    // empty book: only a 0-byte book gets the introductory record.
    if (count == 0 && file.length() > 0) count = 1;
    // Record numbers are 16-bit; a larger book would wrap to negative numbers.
    if (count > kMaxRecords) {
        file.close();
        throw FileError("opening book", name, "holds more than 32767 records");
    }
    lastRecord = static_cast<std::int16_t>(count);
    available = static_cast<std::int16_t>(recordCapacity - lastRecord);
    return lastRecord;
}

}  // namespace storage
