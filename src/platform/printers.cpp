// The printers LPT1..LPT3: a file, a parallel port, or a command that takes
// the job on its standard input.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/lp.h>
#include <poll.h>
#include <string>
#include <string_view>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

#include "platform/platform.h"

namespace platform {

namespace {

constexpr std::int16_t kIoError = 2048;
constexpr std::int16_t kNotSelected = 4096;
constexpr std::int16_t kOutOfPaper = 8192;

constexpr const char* kShell = "/bin/sh";
constexpr double kLookUpSeconds = 3.0;

bool isCommand(const std::string& setting) { return !setting.empty() && setting[0] == '|'; }
std::string commandOf(const std::string& setting) { return setting.substr(1); }

// Why the shell would not start the command, named by its first word; empty
// when it will. A line the shell itself must take apart first (a group, an
// assignment, quoting) is left to it.
std::string commandProblem(const std::string& command) {
    const std::size_t start = command.find_first_not_of(" \t");
    if (start == std::string::npos) return "no command given";
    const std::size_t end = command.find_first_of(" \t\n;&|<>()", start);
    const std::string word = command.substr(start, end == std::string::npos ? end : end - start);
    if (word.empty() || word.find_first_of("=\"'\\$`{}!*?[~") != std::string::npos) return "";
    if (word.find('/') != std::string::npos) {
        struct stat st {};
        if (stat(word.c_str(), &st) != 0) return "command not found: " + word;
        if (!S_ISREG(st.st_mode) || access(word.c_str(), X_OK) != 0) return "command cannot be run: " + word;
        return "";
    }
    ChildProcess lookUp;
    if (const int rc = lookUp.start({kShell, "-c", "command -v \"$1\"", "sh", word}); rc != 0)
        return "cannot look for the command " + word + ": " + std::strerror(rc);
    // A PATH through a mount that does not answer would hold the Print menu.
    if (!lookUp.waitForEndWithin(kLookUpSeconds)) {
        lookUp.abandon();
        return "no answer looking for the command: " + word;
    }
    return lookUp.failure().empty() ? "" : "command not found: " + word;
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

PrinterReadiness printerReadiness(int printer) {
    const std::string setting = printerSetting(printer);
    if (setting.empty()) return {kNotSelected, ""};  // no printer attached
    if (isCommand(setting)) {
        std::string problem = commandProblem(commandOf(setting));
        return {problem.empty() ? std::int16_t{0} : kNotSelected, std::move(problem)};
    }
    return {fileStatus(setting), ""};
}

std::int16_t printerStatus(int printer) { return printerReadiness(printer).status; }

PrinterJob::PrinterJob(int printer, DeviceWait& wait) : wait_(wait), setting_(printerSetting(printer)) {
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
        // Opened without waiting (a pipe with no reader refuses at once), and
        // written so: a printer that takes nothing is waited on with the user.
        fd_ = ::open(setting_.c_str(),
                     O_WRONLY | O_APPEND | O_CREAT | O_NOCTTY | O_NONBLOCK | O_CLOEXEC, 0600);
        if (fd_ < 0) fail(std::strerror(errno));
        return;
    }

    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) {
        fail(std::strerror(errno));
        return;
    }
    fd_ = ends[1];
    keptReadEnd_ = ends[0];
    fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
    if (const int rc = command_.start({kShell, "-c", commandOf(setting_)}, keptReadEnd_); rc != 0) {
        fail(std::strerror(rc));
    } else if (command_.endDescriptor() < 0) {
        // Without a pidfd a closed pipe (EPIPE) is the only sign of an early end.
        ::close(keptReadEnd_);
        keptReadEnd_ = -1;
    }
}

PrinterJob::~PrinterJob() {
    // A job left open (the program leaving in the middle of it) is not waited for.
    if (!finished_) command_.stop();
    finish();
}

void PrinterJob::fail(const std::string& reason) {
    if (reason_.empty()) reason_ = reason.empty() ? "failed" : reason;
}

void PrinterJob::stopped() {
    command_.stop();
    reason_ = kStoppedJob;
}

bool PrinterJob::write(const char* data, std::size_t size) {
    if (failed() || finished_ || fd_ < 0) return false;
    // A printer whose readiness says nothing (a driver without poll) is tried again now and then.
    bool readyButRefused = false;
    while (size > 0) {
        const ssize_t n = ::write(fd_, data, size);
        if (n > 0) {
            data += n;
            size -= static_cast<std::size_t>(n);
            readyButRefused = false;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) {
            // The printer takes nothing now: wait for it, for the command's end
            // and its words, and for the user.
            pollfd waits[3] = {{fd_, POLLOUT, 0},
                               {command_.endDescriptor(), POLLIN, 0},
                               {command_.errorDescriptor(), POLLIN, 0}};
            if (!wait_.wait(waits, 3, readyButRefused ? 0.1 : -1.0)) {
                stopped();
                return false;
            }
            if (waits[2].revents != 0) command_.takeErrors();
            if (waits[1].revents != 0 && (waits[0].revents & POLLOUT) == 0) {
                fail(kEndedEarly);  // finish() names the reason if it exited with one
                return false;
            }
            readyButRefused = (waits[0].revents & POLLOUT) != 0;
            continue;
        }
        if (n < 0 && errno == EPIPE && isCommand(setting_)) {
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
    if (command_.running() && !command_.waitForEnd(wait_)) stopped();
    if (reason_ != kStoppedJob && isCommand(setting_) && command_.collect()) {
        const std::string ending = command_.failure("the command");
        if (!ending.empty()) {
            if (reason_ == kEndedEarly) reason_.clear();
            fail(ending);
        }
        int unread = 0;
        if (keptReadEnd_ >= 0 && ioctl(keptReadEnd_, FIONREAD, &unread) == 0 && unread > 0)
            fail(kEndedEarly);
    }
    release();
    return !failed();
}

void PrinterJob::release() {
    for (int* fd : {&fd_, &keptReadEnd_}) {
        if (*fd >= 0) ::close(*fd);
        *fd = -1;
    }
    sigaction(SIGPIPE, &savedPipeAction_, nullptr);
}

}  // namespace platform
