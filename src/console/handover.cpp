// The signal handover: every signal that ends the program gives the terminal
// back first, a stop gives it back and a continue takes it again, a resize
// wakes the program. The handlers use only plain memory and system calls.
#include "console/handover.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

#include "console/terminal.h"

namespace console {

namespace handover {

namespace {

struct Handover {
    char leave[512];  // gives the user's screen back
    volatile sig_atomic_t leaveLength = 0;
    char enter[256];  // takes the screen again after a stop
    volatile sig_atomic_t enterLength = 0;
    termios saved{};  // the modes found at start
    termios raw{};
    volatile sig_atomic_t active = 0;  // the terminal is in our modes
    int wake = -1;                     // write end of the wake-up pipe
    int heldError = -1;   // standard error while the screen is ours (a memory file)
    int savedError = -1;  // the real standard error
};

Handover gHandover;
bool gOpen = false;  // the handlers are in place

constexpr int kFaultSignals[] = {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL};
constexpr int kOtherSignals[] = {SIGWINCH, SIGTSTP, SIGCONT, SIGXFSZ};


struct sigaction gPrevious[NSIG];
bool gInstalled[NSIG];

void wakeUp(char why) {
    if (gHandover.wake < 0) return;
    const ssize_t n = write(gHandover.wake, &why, 1);
    (void)n;  // a full pipe already holds a wake-up
}

// Standard error back where it was, and what was written to it meanwhile
// shown there now, on the user's screen.
void releaseErrorNow() {
    if (gHandover.savedError < 0) return;
    dup2(gHandover.savedError, STDERR_FILENO);
    const int held = gHandover.heldError;
    if (held < 0 || lseek(held, 0, SEEK_SET) != 0) return;
    char buffer[512];
    ssize_t n;
    while ((n = read(held, buffer, sizeof buffer)) > 0) {
        writeAll(STDERR_FILENO, buffer, static_cast<std::size_t>(n), false);
    }
    if (ftruncate(held, 0) == 0) lseek(held, 0, SEEK_SET);
}

void holdErrorNow() {
    if (gHandover.heldError >= 0) dup2(gHandover.heldError, STDERR_FILENO);
}

void giveBackNow() {
    if (!gHandover.active) return;
    gHandover.active = 0;
    writeAll(STDOUT_FILENO, gHandover.leave, static_cast<std::size_t>(gHandover.leaveLength), false);
    tcsetattr(STDIN_FILENO, TCSANOW, &gHandover.saved);
    releaseErrorNow();
}

void takeAgainNow() {
    tcsetattr(STDIN_FILENO, TCSANOW, &gHandover.raw);
    writeAll(STDOUT_FILENO, gHandover.enter, static_cast<std::size_t>(gHandover.enterLength), false);
    holdErrorNow();
    gHandover.active = 1;
}

extern "C" void onEndingSignal(int signal) {
    giveBackNow();
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    sigemptyset(&standard.sa_mask);
    sigaction(signal, &standard, nullptr);
    raise(signal);  // blocked until we return, then ends the process the default way
}

extern "C" void onFault(int signal, siginfo_t* info, void*) {
    giveBackNow();
    sigaction(signal, &gPrevious[signal], nullptr);  // the default, or a sanitizer's handler
    // A signal that was sent is sent again; a real fault recurs on return.
    if (info == nullptr || info->si_code <= 0) raise(signal);
}

extern "C" void onResize(int) {
    const int saved = errno;
    wakeUp('w');
    errno = saved;
}

// Continued after a stop we did not see coming (SIGSTOP): the shell may have
// changed the modes, and the screen may be anything.
extern "C" void onContinue(int) {
    const int saved = errno;
    if (gHandover.active) {
        tcsetattr(STDIN_FILENO, TCSANOW, &gHandover.raw);
        wakeUp('r');
    }
    errno = saved;
}

// Ctrl+Z does not reach us in raw mode; this is a stop sent from outside.
extern "C" void onStop(int) {
    const int saved = errno;
    const bool wasActive = gHandover.active != 0;
    giveBackNow();
    struct sigaction standard {}, mine {};
    standard.sa_handler = SIG_DFL;
    sigemptyset(&standard.sa_mask);
    sigaction(SIGTSTP, &standard, &mine);
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTSTP);
    sigprocmask(SIG_UNBLOCK, &stop, nullptr);
    raise(SIGTSTP);  // stopped here until continued
    sigprocmask(SIG_BLOCK, &stop, nullptr);
    sigaction(SIGTSTP, &mine, nullptr);
    if (wasActive) {
        takeAgainNow();
        wakeUp('r');
    }
    errno = saved;
}

void installSignalHandlers() {
    // One call per signal: set, and put an ignored one back. Everything is
    // blocked meanwhile, and setting SIG_IGN again drops what came in between.
    sigset_t all, old;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &old);
    auto install = [](int signal, void (*handler)(int), bool respectIgnored) {
        struct sigaction action {};
        action.sa_handler = handler;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        // The C library keeps a few real-time signals for itself: refused.
        if (sigaction(signal, &action, &gPrevious[signal]) != 0) return;
        // A signal ignored by whoever started us (nohup) stays ignored.
        if (respectIgnored && gPrevious[signal].sa_handler == SIG_IGN) {
            sigaction(signal, &gPrevious[signal], nullptr);
            return;
        }
        gInstalled[signal] = true;
    };
    for (int signal = 1; signal < NSIG; ++signal) {
        if (signalEndsProgram(signal)) install(signal, onEndingSignal, true);
    }
    install(SIGXFSZ, SIG_IGN, false);
    install(SIGWINCH, onResize, false);
    install(SIGCONT, onContinue, false);
    install(SIGTSTP, onStop, true);
    for (int signal : kFaultSignals) {
        struct sigaction action {};
        action.sa_sigaction = onFault;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_SIGINFO | SA_RESETHAND;
        sigaction(signal, &action, &gPrevious[signal]);
        gInstalled[signal] = true;
    }
    sigprocmask(SIG_SETMASK, &old, nullptr);
}

void removeSignalHandlers() {
    auto remove = [](int signal) {
        if (!gInstalled[signal]) return;
        sigaction(signal, &gPrevious[signal], nullptr);
        gInstalled[signal] = false;
    };
    for (int signal = 1; signal < NSIG; ++signal) {
        if (signalEndsProgram(signal)) remove(signal);
    }
    for (int signal : kFaultSignals) remove(signal);
    for (int signal : kOtherSignals) remove(signal);
}

}  // namespace

// Writes everything (async-signal-safe); waitForever false gives up on a
// terminal that accepts nothing for a second.
void writeAll(int fd, const char* data, std::size_t length, bool waitForever) {
    while (length > 0) {
        const ssize_t n = write(fd, data, length);
        if (n > 0) {
            data += n;
            length -= static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && errno == EAGAIN) {
            pollfd p{fd, POLLOUT, 0};
            if (poll(&p, 1, waitForever ? -1 : 1000) <= 0 && !waitForever) return;
        } else {
            return;  // the terminal is gone: nothing to be done about it
        }
    }
}

// Holds standard error while the screen is ours, so that nothing written to it
// lands in the middle of the screen. Not under the address sanitizer: its
// reports end the process with _exit, and would never be shown.
void startHoldingError() {
#ifndef __SANITIZE_ADDRESS__
    const int held = memfd_create("rolvex-stderr", MFD_CLOEXEC);
    if (held < 0) return;
    const int saved = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    if (saved < 0) {
        close(held);
        return;
    }
    gHandover.heldError = held;
    gHandover.savedError = saved;
    holdErrorNow();
#endif
}

void stopHoldingError() {
    releaseErrorNow();
    for (int* fd : {&gHandover.heldError, &gHandover.savedError}) {
        if (*fd >= 0) close(*fd);
        *fd = -1;
    }
}

void install(int wake) {
    // Before newterm, so that ncurses installs no handlers of its own.
    gHandover.wake = wake;
    installSignalHandlers();
    gOpen = true;
}

void remove() {
    removeSignalHandlers();
    gHandover.wake = -1;
    gOpen = false;
}

bool installed() { return gOpen; }

void setModes(const termios& saved, const termios& raw) {
    gHandover.saved = saved;
    gHandover.raw = raw;
}

const termios& savedModes() { return gHandover.saved; }

void setActive(bool active) { gHandover.active = active ? 1 : 0; }

// Copies the sequences where the handlers find them.
void setSequences(std::string_view leave, std::string_view enter) {
    sigset_t all, old;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &old);
    const std::size_t leaveLength = std::min(leave.size(), sizeof gHandover.leave);
    std::memcpy(gHandover.leave, leave.data(), leaveLength);
    gHandover.leaveLength = static_cast<sig_atomic_t>(leaveLength);
    const std::size_t enterLength = std::min(enter.size(), sizeof gHandover.enter);
    std::memcpy(gHandover.enter, enter.data(), enterLength);
    gHandover.enterLength = static_cast<sig_atomic_t>(enterLength);
    sigprocmask(SIG_SETMASK, &old, nullptr);
}

}  // namespace handover

bool signalEndsProgram(int signal) {
    switch (signal) {
    case SIGKILL: case SIGSTOP: case SIGTSTP: case SIGTTIN: case SIGTTOU: case SIGCONT:
    case SIGCHLD: case SIGURG: case SIGWINCH: case SIGXFSZ: case SIGTRAP:
    case SIGABRT: case SIGSEGV: case SIGBUS: case SIGFPE: case SIGILL:
        return false;
    default:
        return true;
    }
}

}  // namespace console
