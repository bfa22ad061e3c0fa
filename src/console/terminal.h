// The real terminal, through ncursesw: page 0 shown with the PC glyphs and
// colours, keys decoded to the PC pairs, the terminal given back on every exit.
#pragma once

#include <exception>
#include <memory>
#include <string>

#include "console/console.h"

namespace console {

// Opens /dev/null on each of standard input, output and error that is closed,
// so that no file the program opens later takes its place (and receives the
// screen, or the error lines). The first thing each program does.
void claimStandardDescriptors();

// A signal whose default ends the program and is no fault (SIGTERM, SIGUSR1,
// SIGALRM, SIGPIPE, the real-time ones, ...): the terminal is given back
// first. SIGTRAP stays with a debugger; SIGXFSZ is ignored instead, so that a
// write beyond the file size limit fails with EFBIG and is undone.
bool signalEndsProgram(int signal);

// Esc pressed while the terminal is too small for the screen: the user leaves
// the program, as Quit would.
struct LeaveRequested : std::exception {
    const char* what() const noexcept override { return "left while the terminal was too small"; }
};

class Terminal : public Device {
public:
    // Takes over the terminal on standard input/output. On failure returns null
    // and sets error to a one-line reason (not a terminal, unknown TERM, ...).
    static std::unique_ptr<Terminal> open(std::string& error);
    ~Terminal() override;  // gives the terminal back

    // Gives the terminal back now (idempotent).
    void restore();
    // Bytes written to the terminal so far.
    std::size_t bytesSent() const;

    void initialScreen(ScreenImage& image, CursorState& cursor) override;
    void present(const std::uint8_t* page0, const CursorState& cursor) override;
    bool keyWaiting() override;
    Key takeKey() override;
    double clock() override;
    void sleepUntil(double deadline) override;
    bool waitForDevices(pollfd* fds, std::size_t count, double deadline) override;
    void bell() override;
    bool monochrome() const override;

    struct State;

private:
    Terminal() = default;
    std::unique_ptr<State> state_;
};

}  // namespace console
