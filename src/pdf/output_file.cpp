// The -o file, written beside its name and renamed over it when complete.
#include <array>
#include <cerrno>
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

OutputFile::OutputFile(std::string name) : name_(std::move(name)) {
    const auto slash = name_.rfind('/');
    const std::string base = slash == std::string::npos ? name_ : name_.substr(slash + 1);
    if (base.empty()) throw fileError(name_, EISDIR);
    std::string pattern = (slash == std::string::npos ? std::string() : name_.substr(0, slash + 1)) +
                          "." + base + ".XXXXXX";
    // mkstemp gives 0600: the pages hold the user's addresses.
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
    // A file already there keeps its permission bits.
    struct stat old {};
    if (stat(name_.c_str(), &old) == 0 && S_ISREG(old.st_mode)) fchmod(fd_, old.st_mode & 07777);
    if (fsync(fd_) != 0) throw fileError(name_, errno);
    const int closed = close(fd_);
    fd_ = -1;
    if (closed != 0) throw fileError(name_, errno);
    if (rename(temporary_.c_str(), name_.c_str()) != 0) throw fileError(name_, errno);
    temporary_.clear();
    pendingRemoval[0] = '\0';
    const int dir = open(directoryOf(name_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        fsync(dir);
        close(dir);
    }
}

}  // namespace pdf
