// The printers LPT1..LPT3: a file, a parallel port, or a command that takes
// the job on its standard input.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/lp.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <string_view>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/platform.h"

extern char** environ;

namespace platform {

namespace {

constexpr std::int16_t kIoError = 2048;
constexpr std::int16_t kNotSelected = 4096;
constexpr std::int16_t kOutOfPaper = 8192;

constexpr const char* kShell = "/bin/sh";

bool isCommand(const std::string& setting) { return !setting.empty() && setting[0] == '|'; }
std::string commandOf(const std::string& setting) { return setting.substr(1); }

// Runs argv without a terminal and returns its wait status, or -1 when it
// could not be started.
int runQuietly(const char* const argv[]) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (int fd = 0; fd <= 2; ++fd)
        posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    pid_t child = -1;
    const int rc = posix_spawn(&child, argv[0], &actions, nullptr, const_cast<char* const*>(argv),
                               environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return status;
}

// Whether the shell will find the command's first word. A line the shell
// itself must take apart first (a group, an assignment, quoting) is left to it.
bool commandCanStart(const std::string& command) {
    const std::size_t start = command.find_first_not_of(" \t");
    if (start == std::string::npos) return false;
    const std::size_t end = command.find_first_of(" \t\n;&|<>()", start);
    const std::string word = command.substr(start, end == std::string::npos ? end : end - start);
    if (word.empty() || word.find_first_of("=\"'\\$`{}!*?[~") != std::string::npos) return true;
    if (word.find('/') != std::string::npos) {
        struct stat st {};
        return stat(word.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(word.c_str(), X_OK) == 0;
    }
    const char* const argv[] = {kShell, "-c", "command -v \"$1\"", "sh", word.c_str(), nullptr};
    const int status = runQuietly(argv);
    return status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::int16_t deviceStatus(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        // The parallel-port driver refuses an open the way the port stands.
        if (errno == ENOSPC) return kOutOfPaper;
        if (errno == EIO) return kIoError;
        return kNotSelected;
    }
    int lines = 0;
    // A device without a printer status (a USB adapter's tty, /dev/null) is ready.
    const std::int16_t status = ioctl(fd, LPGETSTATUS, &lines) == 0 ? printerStatusFromLines(lines) : 0;
    ::close(fd);
    return status;
}

std::string directoryOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::int16_t fileStatus(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return kNotSelected;
        if (S_ISCHR(st.st_mode)) return deviceStatus(path);
        if (S_ISFIFO(st.st_mode)) {
            // A pipe with nobody reading it would hold the job for ever.
            const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0) return kNotSelected;
            ::close(fd);
            return 0;
        }
        return access(path.c_str(), W_OK) == 0 ? 0 : kNotSelected;
    }
    if (errno != ENOENT) return kNotSelected;
    // A new printer file is made on the first job.
    return access(directoryOf(path).c_str(), W_OK | X_OK) == 0 ? 0 : kNotSelected;
}

// The first line the command wrote on its standard error, in printable characters.
std::string firstLine(int fd) {
    char buffer[512];
    const ssize_t n = pread(fd, buffer, sizeof buffer, 0);
    std::string line;
    for (ssize_t i = 0; i < n; ++i) {
        const unsigned char c = static_cast<unsigned char>(buffer[i]);
        if (c == '\n') {
            if (line.find_first_not_of(' ') != std::string::npos) break;
            line.clear();
            continue;
        }
        line += c >= 32 && c < 127 ? static_cast<char>(c) : c == '\t' ? ' ' : '?';
    }
    const std::size_t first = line.find_first_not_of(' ');
    if (first == std::string::npos) return "";
    return line.substr(first, line.find_last_not_of(' ') + 1 - first);
}

constexpr const char* kEndedEarly = "the command ended before taking the whole job";

}  // namespace

std::string printerSetting(int printer) {
    if (printer < 1 || printer > 3) return "";
    const char* value = std::getenv(kPrinterSettings[static_cast<std::size_t>(printer - 1)]);
    return value ? value : "";
}

std::int16_t printerStatusFromLines(int lines) {
    std::int16_t status = 0;
    if ((lines & LP_PERRORP) == 0) status |= kIoError;  // the error line is active low
    if ((lines & LP_PSELECD) == 0) status |= kNotSelected;
    if ((lines & LP_POUTPA) != 0) status |= kOutOfPaper;
    return status;
}

std::int16_t printerStatus(int printer) {
    const std::string setting = printerSetting(printer);
    if (setting.empty()) return kNotSelected;  // no printer attached
    if (isCommand(setting)) return commandCanStart(commandOf(setting)) ? 0 : kNotSelected;
    return fileStatus(setting);
}

PrinterJob::PrinterJob(int printer) : setting_(printerSetting(printer)) {
    // A command that ends early must not end the program with it.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, &savedPipeAction_);

    if (setting_.empty()) {
        fail("no printer is set");
        return;
    }
    if (!isCommand(setting_)) {
        // Opened without waiting (a pipe with no reader refuses at once), then
        // written with waiting, as a printer is.
        fd_ = ::open(setting_.c_str(),
                     O_WRONLY | O_APPEND | O_CREAT | O_NOCTTY | O_NONBLOCK | O_CLOEXEC, 0600);
        if (fd_ < 0) {
            fail(std::strerror(errno));
            return;
        }
        fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
        return;
    }

    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) {
        fail(std::strerror(errno));
        return;
    }
    fd_ = ends[1];
    keptReadEnd_ = ends[0];
    errors_ = memfd_create("rolvex-printer-errors", MFD_CLOEXEC);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, keptReadEnd_, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (errors_ >= 0)
        posix_spawn_file_actions_adddup2(&actions, errors_, 2);
    else
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // The command starts with the signals as a shell would give them.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults, none;
    sigemptyset(&defaults);
    for (int s : {SIGPIPE, SIGINT, SIGQUIT, SIGHUP, SIGTERM, SIGTSTP, SIGTTIN, SIGTTOU, SIGCHLD})
        sigaddset(&defaults, s);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    const std::string command = commandOf(setting_);
    const char* const argv[] = {"sh", "-c", command.c_str(), nullptr};
    const int rc = posix_spawn(&child_, kShell, &actions, &attributes,
                               const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (rc != 0) {
        child_ = -1;
        fail(std::strerror(rc));
        return;
    }
    // Writes wait on the pipe or on the command's end, whichever comes first.
    childDone_ = static_cast<int>(syscall(SYS_pidfd_open, child_, 0));
    if (childDone_ >= 0) {
        fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
    } else {
        // Without a pidfd a closed pipe (EPIPE) is the only sign of an early end.
        ::close(keptReadEnd_);
        keptReadEnd_ = -1;
    }
}

PrinterJob::~PrinterJob() { finish(); }

void PrinterJob::fail(const std::string& reason) {
    if (reason_.empty()) reason_ = reason.empty() ? "failed" : reason;
}

bool PrinterJob::write(const char* data, std::size_t size) {
    if (failed() || finished_ || fd_ < 0) return false;
    while (size > 0) {
        const ssize_t n = ::write(fd_, data, size);
        if (n > 0) {
            data += n;
            size -= static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN && childDone_ >= 0) {
            pollfd waits[2] = {{fd_, POLLOUT, 0}, {childDone_, POLLIN, 0}};
            if (poll(waits, 2, -1) < 0 && errno != EINTR) {
                fail(std::strerror(errno));
                return false;
            }
            if (waits[1].revents != 0 && (waits[0].revents & POLLOUT) == 0) {
                fail(kEndedEarly);  // finish() names the reason if it exited with one
                return false;
            }
            continue;
        }
        if (n < 0 && errno == EPIPE && child_ > 0) {
            fail(kEndedEarly);
            return false;
        }
        fail(n < 0 ? std::strerror(errno) : "nothing written");
        return false;
    }
    return true;
}

bool PrinterJob::finish() {
    if (finished_) return !failed();
    finished_ = true;
    if (fd_ >= 0 && ::close(fd_) != 0 && errno != EINTR) fail(std::strerror(errno));
    fd_ = -1;
    if (child_ > 0) {
        int status = 0;
        while (waitpid(child_, &status, 0) < 0 && errno == EINTR) {
        }
        child_ = -1;
        std::string exitReason;
        if (WIFEXITED(status) && WEXITSTATUS(status) != 0)
            exitReason = "the command exited with status " + std::to_string(WEXITSTATUS(status));
        else if (WIFSIGNALED(status))
            exitReason = std::string("the command ended by signal: ") + strsignal(WTERMSIG(status));
        if (!exitReason.empty()) {
            // The command's own words say more than its status.
            const std::string line = errors_ >= 0 ? firstLine(errors_) : "";
            const std::string reason = line.empty() ? exitReason : line;
            if (reason_ == kEndedEarly) reason_.clear();
            fail(reason);
        }
        int unread = 0;
        if (keptReadEnd_ >= 0 && ioctl(keptReadEnd_, FIONREAD, &unread) == 0 && unread > 0)
            fail(kEndedEarly);
    }
    release();
    return !failed();
}

void PrinterJob::release() {
    for (int* fd : {&fd_, &keptReadEnd_, &childDone_, &errors_}) {
        if (*fd >= 0) ::close(*fd);
        *fd = -1;
    }
    sigaction(SIGPIPE, &savedPipeAction_, nullptr);
}

}  // namespace platform
