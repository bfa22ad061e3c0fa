// Linux stand-ins for the PC devices and operating-system services.
#pragma once

#include <cstdint>
#include <dirent.h>
#include <string>
#include <string_view>

namespace platform {

// Serial ports: ROLVEX_COM1..ROLVEX_COM4 when ROLVEX_COM1 is set (even empty),
// counting the consecutive non-empty ones; otherwise the machine's serial ports.
std::int16_t serialPortCount();
// The device of serial port COMn (1..): the ROLVEX_COMn value, or the n-th
// serial port of the machine; "" when there is none.
std::string serialDevice(int port);

// A serial port for the modem: opened without becoming the controlling
// terminal and without blocking, then set to 1200 baud, 8 data bits, no parity,
// 1 stop bit, raw, CLOCAL (no modem line is waited on), HUPCL (the modem lets
// go of the line when the port closes). Each call gives 0, or -1 with errno set.
class SerialPort {
public:
    SerialPort() = default;
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;
    ~SerialPort();  // closes a port still open, without draining it
    int open(const std::string& device);
    int send(std::string_view bytes);  // every byte, or a failure
    int close();                       // drains what was sent, then closes
    bool isOpen() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// The speaker: a Linux virtual console's tone ioctl on the terminal's descriptor.
bool isVirtualConsole(int terminal);
// Starts a tone on the virtual console and returns at once; the console ends
// it after milliseconds. 0, or -1 with errno set.
int startTone(int terminal, int hertz, int milliseconds);

// Matches name against a DOS pattern such as "*.adr", case-insensitively.
bool matchesPattern(const std::string& name, const std::string& pattern);

// The directory search: each call returns the next name of the current
// directory matching the pattern, in the order the system lists them; when none
// is left it sets done non-zero and returns "". The call after that starts over.
class DirectorySearch {
public:
    DirectorySearch() = default;
    DirectorySearch(const DirectorySearch&) = delete;
    DirectorySearch& operator=(const DirectorySearch&) = delete;
    ~DirectorySearch();
    std::string next(const std::string& pattern, std::int16_t& done);

private:
    DIR* dir_ = nullptr;
};

}  // namespace platform
