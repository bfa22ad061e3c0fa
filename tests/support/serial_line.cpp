/*
 * Stands in for a serial port with a pseudo-terminal: code under test opens the device by name,
 * while the test reads what was written from the master and can pause output or hang up.
 */
#include "support/serial_line.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

namespace testsupport {

SerialLine::SerialLine() {
    char name[256] = {};
    if (openpty(&master_, &slave_, name, nullptr, nullptr) != 0) {
        ADD_FAILURE() << "openpty: " << std::strerror(errno);
        return;
    }
    // Non-blocking, so the read loop in received() stops when the queue is empty instead of
    // hanging.
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    device_ = name;
}

SerialLine::~SerialLine() {
    hangUp();
    // Held open until now, so the master does not see a hang-up whenever the code under test
    // closes its port.
    if (slave_ >= 0) close(slave_);
}

std::string SerialLine::received() {
    std::string bytes;
    if (master_ < 0) return bytes;
    // What the port wrote reaches the master a moment later: wait briefly for the first byte.
    pollfd ready{master_, POLLIN, 0};
    poll(&ready, 1, 50);
    char buffer[256];
    for (;;) {
        const ssize_t n = read(master_, buffer, sizeof buffer);
        if (n > 0) {
            bytes.append(buffer, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        break;
    }
    return bytes;
}

termios SerialLine::settings() const {
    termios line{};
    if (tcgetattr(slave_, &line) != 0) ADD_FAILURE() << "tcgetattr: " << std::strerror(errno);
    return line;
}

void SerialLine::stopOutput() {
    if (tcflow(slave_, TCOOFF) != 0) ADD_FAILURE() << "tcflow: " << std::strerror(errno);
}

void SerialLine::startOutput() {
    if (tcflow(slave_, TCOON) != 0) ADD_FAILURE() << "tcflow: " << std::strerror(errno);
}

void SerialLine::hangUp() {
    if (master_ >= 0) close(master_);
    // Marks the master as closed: a second hang-up does nothing and received() returns an empty
    // string.
    master_ = -1;
}

}  // namespace testsupport
