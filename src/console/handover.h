// The signal handover: what gives the terminal back when a signal ends or
// stops the program, and takes it again when the program is continued. The
// handlers find the sequences and the modes in plain memory, written with
// signals blocked.
#pragma once

#include <cstddef>
#include <string_view>
#include <termios.h>

namespace console::handover {

// Writes everything (async-signal-safe); waitForever false gives up on a
// terminal that accepts nothing for a second.
void writeAll(int fd, const char* data, std::size_t length, bool waitForever);

// The handlers in place, waking the program through wake (a pipe's write
// end) on a resize or a continue; and out again, as they were found.
void install(int wake);
void remove();
bool installed();

// The modes found at start and the program's own.
void setModes(const termios& saved, const termios& raw);
const termios& savedModes();
// Copies the sequences where the handlers find them.
void setSequences(std::string_view leave, std::string_view enter);
// Whether the terminal is in the program's modes, and so is given back on a signal.
void setActive(bool active);

// Holds standard error while the screen is ours, so that nothing written to
// it lands in the middle of the screen; stopping shows what was held.
void startHoldingError();
void stopHoldingError();

}  // namespace console::handover
