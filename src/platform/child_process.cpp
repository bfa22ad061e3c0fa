// The programs run for devices: started without a shell of ours, in a
// process group of their own, waited for with the user able to stop the wait.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/platform.h"

extern char** environ;

namespace platform {

namespace {

// Enough for the line a window shows; the rest of a flood is let go.
constexpr std::size_t kErrorHeadBytes = 512;
// What a command is given to end by itself after SIGTERM.
constexpr double kTermSeconds = 2.0;

class PollOnly : public DeviceWait {
public:
    // A failed poll (a signal) wakes it too: the caller looks again.
    bool wait(pollfd* fds, std::size_t count, double seconds) override {
        poll(fds, count, seconds < 0 ? -1 : static_cast<int>(seconds * 1000.0 + 0.999));
        return true;
    }
};

// The first line of text in printable characters, blank lines skipped.
std::string firstLine(const std::string& bytes) {
    std::string line;
    for (const char byte : bytes) {
        const unsigned char c = static_cast<unsigned char>(byte);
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

}  // namespace

double monotonicNow() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

DeviceWait& waitWithoutKeys() {
    static PollOnly wait;
    return wait;
}

ChildProcess::~ChildProcess() {
    if (running() && !abandoned_) stop();
    // One let go may have died by now; else it stays a zombie until the program ends.
    if (abandoned_) waitpid(pid_, nullptr, WNOHANG);
    release();
}

void ChildProcess::defaultChildSignal() {
    // Ignored, SIGCHLD would have the system reap it, and its status be lost.
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    sigemptyset(&standard.sa_mask);
    sigaction(SIGCHLD, &standard, &savedChildAction_);
}

void ChildProcess::watchEnd() {
    done_ = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
    if (done_ >= 0) fcntl(done_, F_SETFD, FD_CLOEXEC);
}

int ChildProcess::start(const std::function<int()>& body) {
    defaultChildSignal();
    pid_ = fork();
    if (pid_ < 0) {
        const int error = errno;
        sigaction(SIGCHLD, &savedChildAction_, nullptr);
        return error;
    }
    if (pid_ == 0) {
        setpgid(0, 0);
        _exit(body());
    }
    setpgid(pid_, pid_);
    watchEnd();
    return 0;
}

void ChildProcess::abandon() {
    if (!running()) return;
    kill(-pid_, SIGKILL);
    abandoned_ = true;
    sigaction(SIGCHLD, &savedChildAction_, nullptr);
}

int ChildProcess::start(const std::vector<std::string>& argv, int input) {
    if (argv.empty() || argv[0].empty()) return ENOENT;
    int errorPipe[2];
    if (pipe2(errorPipe, O_CLOEXEC) != 0) return errno;
    errors_ = errorPipe[0];
    fcntl(errors_, F_SETFL, fcntl(errors_, F_GETFL) | O_NONBLOCK);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (input >= 0)
        posix_spawn_file_actions_adddup2(&actions, input, 0);
    else
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, errorPipe[1], 2);

    // It starts with the signals as a shell would give them, in a group of
    // its own (no key of the terminal reaches it; ending it ends its children).
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults, none;
    sigemptyset(&defaults);
    for (int s : {SIGPIPE, SIGINT, SIGQUIT, SIGHUP, SIGTERM, SIGTSTP, SIGTTIN, SIGTTOU, SIGCHLD, SIGALRM})
        sigaddset(&defaults, s);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes,
                             POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);

    defaultChildSignal();

    std::vector<char*> args;
    for (const std::string& word : argv) args.push_back(const_cast<char*>(word.c_str()));
    args.push_back(nullptr);
    const bool searched = argv[0].find('/') == std::string::npos;
    const int rc = searched ? posix_spawnp(&pid_, argv[0].c_str(), &actions, &attributes, args.data(), environ)
                            : posix_spawn(&pid_, argv[0].c_str(), &actions, &attributes, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(errorPipe[1]);
    if (rc != 0) {
        pid_ = -1;
        sigaction(SIGCHLD, &savedChildAction_, nullptr);
        release();
        return rc;
    }
    watchEnd();
    return 0;
}

void ChildProcess::takeErrors() {
    if (errors_ < 0) return;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(errors_, buffer, sizeof buffer);
        if (n > 0) {
            const std::size_t room = kErrorHeadBytes - errorHead_.size();
            errorHead_.append(buffer, std::min(room, static_cast<std::size_t>(n)));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) {
            // Nobody writes to it any more.
            ::close(errors_);
            errors_ = -1;
        }
        return;
    }
}

bool ChildProcess::collect() {
    if (pid_ <= 0) return true;
    if (abandoned_) return false;
    if (!ended_) reap(false);
    return ended_;
}

void ChildProcess::reap(bool block) {
    for (;;) {
        int status = 0;
        const pid_t got = waitpid(pid_, &status, block ? 0 : WNOHANG);
        if (got == pid_) {
            status_ = status;
            break;
        }
        if (got == 0) return;  // still running
        if (errno == EINTR) continue;
        // Taken by someone else: how it ended is not known, so it did not succeed.
        reapError_ = std::string("its end could not be learned: ") + std::strerror(errno);
        break;
    }
    ended_ = true;
    takeErrors();
    sigaction(SIGCHLD, &savedChildAction_, nullptr);
}

bool ChildProcess::waitOnce(DeviceWait& wait, double seconds) {
    pollfd fds[2] = {{done_, POLLIN, 0}, {errors_, POLLIN, 0}};
    // Without a pidfd its end is seen only by looking again, ten times a second.
    if (done_ < 0) seconds = seconds < 0 ? 0.1 : std::min(seconds, 0.1);
    const bool waited = wait.wait(fds, 2, seconds);
    if (fds[1].revents != 0) takeErrors();
    return waited;
}

bool ChildProcess::waitForEnd(DeviceWait& wait) {
    while (!collect()) {
        if (!waitOnce(wait, -1.0)) return false;
    }
    return true;
}

bool ChildProcess::waitForEndWithin(double seconds) {
    const double until = monotonicNow() + seconds;
    for (double left = seconds; !collect(); left = until - monotonicNow()) {
        if (left <= 0) return false;
        waitOnce(waitWithoutKeys(), left);
    }
    return true;
}

// Whether it has ended, without reaping it: until it is reaped its process
// group keeps its number, and what is left of the group can still be reached.
bool ChildProcess::hasEnded() {
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return true;
    return info.si_pid == pid_;
}

void ChildProcess::stop() {
    if (!running()) return;
    kill(-pid_, SIGTERM);
    const double until = monotonicNow() + kTermSeconds;
    while (!hasEnded()) {
        const double left = until - monotonicNow();
        if (left <= 0) break;
        waitOnce(waitWithoutKeys(), left);
    }
    kill(-pid_, SIGKILL);
    reap(true);
}

std::string ChildProcess::failure(std::string_view subject) const {
    const std::string who = subject.empty() ? "" : std::string(subject) + " ";
    if (!reapError_.empty()) return reapError_;
    std::string ending;
    if (WIFEXITED(status_) && WEXITSTATUS(status_) != 0)
        ending = who + "exited with status " + std::to_string(WEXITSTATUS(status_));
    else if (WIFSIGNALED(status_))
        ending = who + "ended by signal: " + strsignal(WTERMSIG(status_));
    if (ending.empty()) return "";
    // Its own words say more than its status.
    const std::string line = firstLine(errorHead_);
    return line.empty() ? ending : line;
}

int ChildProcess::exitStatus() const {
    return ended_ && reapError_.empty() && WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
}

void ChildProcess::release() {
    for (int* fd : {&done_, &errors_}) {
        if (*fd >= 0) ::close(*fd);
        *fd = -1;
    }
}

}  // namespace platform
