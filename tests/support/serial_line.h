// A pseudo-terminal standing for a serial line: the program opens the device
// (the slave side) as its port, and the test reads what was sent on the master.
#pragma once

#include <string>
#include <termios.h>

namespace testsupport {

class SerialLine {
public:
    SerialLine();  // fails the test when no pseudo-terminal can be had
    ~SerialLine();
    SerialLine(const SerialLine&) = delete;
    SerialLine& operator=(const SerialLine&) = delete;

    const std::string& device() const { return device_; }
    // The test's own descriptor of the line's device.
    int slave() const { return slave_; }
    // Every byte sent on the line since the last call, without waiting.
    std::string received();
    // The line's settings as the port left them.
    termios settings() const;
    // Closes the master: the line is gone, and writes to it fail.
    void hangUp();
    // Stops the line's output (as a modem's XOFF would): writes wait until
    // it is started again.
    void stopOutput();
    void startOutput();

private:
    int master_ = -1;
    int slave_ = -1;  // held open so the settings outlive the program's close
    std::string device_;
};

}  // namespace testsupport
