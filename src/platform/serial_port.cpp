// The serial port Dial talks to the modem through.
#include <cerrno>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include "platform/platform.h"

namespace platform {

namespace {

// The port's line: 1200 baud, 8N1, raw, no flow control of any kind.
int setLine(int fd) {
    termios line{};
    if (tcgetattr(fd, &line) != 0) return -1;
    cfmakeraw(&line);
    line.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    line.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
    line.c_cflag |= CS8 | CREAD | CLOCAL | HUPCL;
    line.c_cc[VMIN] = 0;
    line.c_cc[VTIME] = 0;
    if (cfsetispeed(&line, B1200) != 0 || cfsetospeed(&line, B1200) != 0) return -1;
    return tcsetattr(fd, TCSANOW, &line);
}

}  // namespace

SerialPort::~SerialPort() {
    if (fd_ >= 0) ::close(fd_);
}

int SerialPort::open(const std::string& device) {
    if (fd_ >= 0) close();
    if (device.empty()) {
        errno = ENODEV;
        return -1;
    }
    // Without O_NONBLOCK the open would wait for Carrier Detect.
    const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    // With CLOCAL set the lines no longer matter, so writes may block as usual.
    const int flags = fcntl(fd, F_GETFL);
    if (setLine(fd) != 0 || flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    fd_ = fd;
    return 0;
}

int SerialPort::send(std::string_view bytes) {
    if (fd_ < 0) {
        errno = EBADF;
        return -1;
    }
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

int SerialPort::close() {
    if (fd_ < 0) return 0;
    int result = 0;
    int error = 0;
    while (tcdrain(fd_) != 0) {
        if (errno == EINTR) continue;
        result = -1;
        error = errno;
        break;
    }
    if (::close(fd_) != 0 && result == 0 && errno != EINTR) {
        result = -1;
        error = errno;
    }
    fd_ = -1;
    if (result != 0) errno = error;
    return result;
}

}  // namespace platform
