// The serial port Dial talks to the modem through, taken as other serial
// programs take one: under the UUCP lock file and TIOCEXCL, and given back
// with the settings it had.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <termios.h>
#include <unistd.h>

#include "platform/platform.h"

namespace platform {

namespace {

// What the bytes still queued are given to leave the port at close, beyond
// their time at 1200 baud (120 characters a second).
constexpr double kDrainSpareSeconds = 2.0;
constexpr double kCharactersPerSecond = 120.0;

// The port's line: 1200 baud, 8N1, raw, no flow control of any kind.
int setLine(int fd, termios line) {
    cfmakeraw(&line);
    line.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    line.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
    line.c_cflag |= CS8 | CREAD | CLOCAL | HUPCL;
    line.c_cc[VMIN] = 0;
    line.c_cc[VTIME] = 0;
    if (cfsetispeed(&line, B1200) != 0 || cfsetospeed(&line, B1200) != 0) return -1;
    return tcsetattr(fd, TCSANOW, &line);
}

// The pid in a lock file: ten characters of ASCII, or, from older programs,
// the pid's four bytes. 0 when there is none.
pid_t lockHolder(const std::string& lock) {
    const int fd = ::open(lock.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return 0;
    char text[32] = {};
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n == static_cast<ssize_t>(sizeof(int))) {
        int binary = 0;
        std::memcpy(&binary, text, sizeof binary);
        if (binary > 0 && text[0] != ' ' && (text[0] < '0' || text[0] > '9')) return binary;
    }
    long pid = 0;
    if (n <= 0 || std::sscanf(text, "%ld", &pid) != 1 || pid <= 0) return 0;
    return static_cast<pid_t>(pid);
}

bool processLives(pid_t pid) { return kill(pid, 0) == 0 || errno == EPERM; }

// Takes the lock file for the device: "" with lock set to its path, "" with
// lock empty where no lock can be taken (no lock folder, or one we may not
// write: the port is then guarded by TIOCEXCL alone), or the reason the port
// is not ours.
std::string takeLock(const std::string& device, std::string& lock) {
    lock.clear();
    const std::string name = serialLockFile(device);
    // Written whole under a name of our own and then linked: nobody ever reads a half-written lock.
    const std::string mine = std::string(kLockFolder) + "/LTMP.rolvex." + std::to_string(getpid());
    const int fd = ::open(mine.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return "";
    char text[16];
    const int length = std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(getpid()));
    const bool written = ::write(fd, text, static_cast<std::size_t>(length)) == length;
    ::close(fd);
    std::string refusal;
    for (int attempt = 0; written && attempt < 2; ++attempt) {
        if (link(mine.c_str(), name.c_str()) == 0) {
            lock = name;
            break;
        }
        if (errno != EEXIST) break;
        const pid_t holder = lockHolder(name);
        if (holder > 0 && processLives(holder)) {
            refusal = "in use by process " + std::to_string(holder);
            break;
        }
        // A lock its process left behind.
        unlink(name.c_str());
    }
    unlink(mine.c_str());
    return refusal;
}

void nothing(int) {}

// tcdrain for at most seconds: a line that never empties (flow stopped by
// the other end, a wedged adapter) is let go. The timer's signal ends the
// wait; nothing is polled.
bool drainWithin(int fd, double seconds) {
    struct sigaction wake {}, saved {};
    wake.sa_handler = nothing;  // no SA_RESTART: the signal ends tcdrain
    sigemptyset(&wake.sa_mask);
    sigaction(SIGALRM, &wake, &saved);
    itimerval limit{}, savedTimer{};
    limit.it_value.tv_sec = static_cast<time_t>(seconds);
    limit.it_value.tv_usec = static_cast<suseconds_t>((seconds - static_cast<double>(limit.it_value.tv_sec)) * 1e6);
    setitimer(ITIMER_REAL, &limit, &savedTimer);
    const bool drained = tcdrain(fd) == 0;
    const itimerval off{};
    setitimer(ITIMER_REAL, &off, nullptr);
    sigaction(SIGALRM, &saved, nullptr);
    setitimer(ITIMER_REAL, &savedTimer, nullptr);
    return drained;
}

}  // namespace

SerialPort::~SerialPort() { release(false); }

int SerialPort::fail(const std::string& reason) {
    reason_ = reason;
    return -1;
}

int SerialPort::open(const std::string& device) {
    if (fd_ >= 0) close();
    reason_.clear();
    if (device.empty()) return fail(std::strerror(ENODEV));
    // The console and a terminal a process runs on are nobody's modem line.
    struct stat st {};
    if (stat(device.c_str(), &st) != 0) return fail(std::strerror(errno));
    if (const std::string user = terminalUser(device); !user.empty())
        return fail((user.rfind("process", 0) == 0 ? "in use by " : "in use as ") + user);
    if (const std::string refusal = takeLock(device, lock_); !refusal.empty()) return fail(refusal);
    // Without O_NONBLOCK the open would wait for Carrier Detect; it stays
    // on, so that a line that takes nothing is waited on with the user.
    fd_ = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) {
        const int error = errno;
        release(false);
        return fail(error == EBUSY ? "in use by another program" : std::strerror(error));
    }
    if (ioctl(fd_, TIOCEXCL) != 0 || tcgetattr(fd_, &found_) != 0 || setLine(fd_, found_) != 0) {
        const int error = errno;
        // Not a terminal: there are no settings of its own to give back.
        ::close(fd_);
        fd_ = -1;
        release(false);
        return fail(std::strerror(error));
    }
    return 0;
}

int SerialPort::send(std::string_view bytes, DeviceWait& wait) {
    if (fd_ < 0) return fail(std::strerror(EBADF));
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) {
            pollfd ready{fd_, POLLOUT, 0};
            if (!wait.wait(&ready, 1, -1.0)) return fail(std::string(kStoppedWait));
            continue;
        }
        return fail(std::strerror(n < 0 ? errno : EIO));
    }
    return 0;
}

int SerialPort::close() {
    if (fd_ < 0) return 0;
    reason_.clear();
    release(true);
    return reason_.empty() ? 0 : -1;
}

void SerialPort::release(bool drain) {
    if (fd_ >= 0) {
        int queued = 0;
        if (ioctl(fd_, TIOCOUTQ, &queued) != 0) queued = 0;
        const bool drained = drain && drainWithin(fd_, kDrainSpareSeconds + queued / kCharactersPerSecond);
        if (drain && !drained) reason_ = "the line did not take what was sent";
        // What is still queued is let go: nothing for the close to wait on,
        // nothing to go out later at the old speed.
        if (!drained) tcflush(fd_, TCOFLUSH);
        // The modem lets go of the line, as HUPCL would have it at close.
        int lines = TIOCM_DTR | TIOCM_RTS;
        ioctl(fd_, TIOCMBIC, &lines);
        tcsetattr(fd_, TCSANOW, &found_);
        ioctl(fd_, TIOCNXCL);
        if (::close(fd_) != 0 && errno != EINTR && reason_.empty()) reason_ = std::strerror(errno);
        fd_ = -1;
    }
    if (!lock_.empty()) {
        // Only our own lock goes: another program's may stand there now.
        if (lockHolder(lock_) == getpid()) unlink(lock_.c_str());
        lock_.clear();
    }
}

}  // namespace platform
