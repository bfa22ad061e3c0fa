// The -o file: a regular file (or a new name) written beside its name and
// renamed over it when complete; a FIFO or a character device written in place.
#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "pdf/pdf.h"

namespace pdf {

namespace {

std::runtime_error fileError(const std::string& name, int error) {
    return std::runtime_error(name + ": " + std::strerror(error));
}

std::string directoryOf(const std::string& name) {
    const auto slash = name.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : name.substr(0, slash);
}

// The path a signal handler removes; a handler can use nothing but a fixed buffer.
std::array<char, 4096> pendingRemoval{};

void removeAndDie(int signal) {
    if (pendingRemoval[0]) unlink(pendingRemoval.data());
    std::signal(signal, SIG_DFL);
    raise(signal);
}

}  // namespace

void removeOnSignal(const std::string& path) {
    if (path.size() >= pendingRemoval.size()) return;
    std::memcpy(pendingRemoval.data(), path.c_str(), path.size() + 1);
    struct sigaction action {};
    action.sa_handler = removeAndDie;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaction(signal, &action, nullptr);
}

OutputFile::OutputFile(std::string name) : name_(std::move(name)), target_(name_) {
    struct stat st {};
    bool exists = lstat(name_.c_str(), &st) == 0;
    if (!exists && errno != ENOENT) throw fileError(name_, errno);
    if (exists && S_ISLNK(st.st_mode)) {
        // A link stays a link: what it names is written, beside or in place.
        if (stat(name_.c_str(), &st) != 0) {
            if (errno == ENOENT) throw std::runtime_error(name_ + ": a symbolic link to a missing file");
            throw fileError(name_, errno);
        }
        if (S_ISREG(st.st_mode)) {
            char real[PATH_MAX];
            if (realpath(name_.c_str(), real) == nullptr) throw fileError(name_, errno);
            target_ = real;
        }
    }
    if (exists && (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode))) {
        // A FIFO or a device takes the PDF as it comes (a FIFO once its reader
        // is there); a file put in its place would be no PDF for the reader.
        fd_ = open(name_.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd_ < 0) throw fileError(name_, errno);
        const bool read = fstat(fd_, &st) == 0;
        const int error = errno;
        if (!read || S_ISREG(st.st_mode)) {
            close(fd_);
            fd_ = -1;
            if (!read) throw fileError(name_, error);
            throw std::runtime_error(name_ + ": replaced by a file while it was opened");
        }
        inPlace_ = true;
        return;
    }
    if (exists && S_ISDIR(st.st_mode)) throw fileError(name_, EISDIR);
    if (exists && !S_ISREG(st.st_mode)) throw std::runtime_error(name_ + ": not a regular file, FIFO or character device");

    const auto slash = target_.rfind('/');
    const std::string base = slash == std::string::npos ? target_ : target_.substr(slash + 1);
    if (base.empty()) throw fileError(name_, EISDIR);
    std::string pattern = (slash == std::string::npos ? std::string() : target_.substr(0, slash + 1)) +
                          "." + base + ".XXXXXX";
    // mkstemp gives 0600, so nobody reads the pages while they are written;
    // the finished file takes the mode a new file gets (commit).
    fd_ = mkostemp(pattern.data(), O_CLOEXEC);
    if (fd_ < 0) throw fileError(name_, errno);
    temporary_ = pattern;
    removeOnSignal(temporary_);
}

OutputFile::~OutputFile() {
    if (fd_ >= 0) close(fd_);
    if (!temporary_.empty()) {
        unlink(temporary_.c_str());
        pendingRemoval[0] = '\0';
    }
}

bool writeAll(int fd, const unsigned char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool OutputFile::write(const unsigned char* data, std::size_t size) { return writeAll(fd_, data, size); }

void OutputFile::commit() {
    if (inPlace_) {
        const int closed = close(fd_);
        fd_ = -1;
        if (closed != 0) throw fileError(name_, errno);
        return;
    }
    // A file already there keeps its permission bits; a new one is made as
    // open() would make it, 0666 less the umask.
    struct stat old {};
    if (stat(target_.c_str(), &old) == 0 && S_ISREG(old.st_mode)) {
        fchmod(fd_, old.st_mode & 07777);
    } else {
        const mode_t mask = umask(0);
        umask(mask);
        fchmod(fd_, 0666 & ~mask);
    }
    if (fsync(fd_) != 0) throw fileError(name_, errno);
    const int closed = close(fd_);
    fd_ = -1;
    if (closed != 0) throw fileError(name_, errno);
    if (rename(temporary_.c_str(), target_.c_str()) != 0) throw fileError(name_, errno);
    temporary_.clear();
    pendingRemoval[0] = '\0';
    const int dir = open(directoryOf(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        fsync(dir);
        close(dir);
    }
}

}  // namespace pdf
