/*
 * Runs a program again and again, killing it one file-changing system call later each time, and
 * lets the test check what is left on disk. killAtEveryWrite() prepares a fresh directory per run,
 * and runKilledAt() starts the program on a pipe or a terminal, stopped in stopForTracer(). The
 * seccomp filter installed there reports the calls of kCalls to the tracer, changesFiles() decides
 * which of them count, and the k-th is answered with SIGKILL. The program must make the same calls
 * in each run, or the kill points would not line up.
 */
#include "support/kill_points.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <memory>
#include <poll.h>
#include <sys/prctl.h>
#include <stdexcept>
#include <sys/ptrace.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/files.h"
#include "support/pty_session.h"

extern char** environ;

namespace testsupport {

namespace {

// What makes a call file-changing: always; when its descriptor argument is a
// regular file or a directory; an open asking for writing or creating; the
// close of a regular file open for writing.
enum class When { Always, OnFile, OpenForWriting, CloseAfterWriting };

// One row of the table; the numbers are positions among the call's arguments. For openat(dirfd,
// path, flags) the flags are argument 2 and the path argument 1. Where pathArgument is -1, the
// path is looked up from the descriptor in fdArgument.
struct Call {
    long nr;
    const char* name;
    When when;
    int fdArgument;    // the descriptor, or the open flags
    int pathArgument;  // the name it changes, -1: none
};

// The table both builds the seccomp filter and serves findCall(), so a call added here is stopped
// and recognised alike. openat2 counts always because its flags lie in a structure in memory, not
// in an argument. copy_file_range names the descriptor it writes to, its argument 2.
const Call kCalls[] = {
    {SYS_write, "write", When::OnFile, 0, -1},
    {SYS_pwrite64, "pwrite64", When::OnFile, 0, -1},
    {SYS_writev, "writev", When::OnFile, 0, -1},
    {SYS_pwritev, "pwritev", When::OnFile, 0, -1},
    {SYS_pwritev2, "pwritev2", When::OnFile, 0, -1},
    {SYS_ftruncate, "ftruncate", When::OnFile, 0, -1},
    {SYS_fsync, "fsync", When::OnFile, 0, -1},
    {SYS_fdatasync, "fdatasync", When::OnFile, 0, -1},
    {SYS_sync_file_range, "sync_file_range", When::OnFile, 0, -1},
    {SYS_fallocate, "fallocate", When::OnFile, 0, -1},
    {SYS_fchmod, "fchmod", When::OnFile, 0, -1},
    {SYS_fchown, "fchown", When::OnFile, 0, -1},
    {SYS_sendfile, "sendfile", When::OnFile, 0, -1},
    {SYS_copy_file_range, "copy_file_range", When::OnFile, 2, -1},
    {SYS_openat, "openat", When::OpenForWriting, 2, 1},
    {SYS_open, "open", When::OpenForWriting, 1, 0},
    {SYS_creat, "creat", When::Always, 0, 0},
    {SYS_openat2, "openat2", When::Always, 0, 1},
    {SYS_close, "close", When::CloseAfterWriting, 0, -1},
    {SYS_truncate, "truncate", When::Always, 0, 0},
    {SYS_rename, "rename", When::Always, 0, 0},
    {SYS_renameat, "renameat", When::Always, 0, 1},
    {SYS_renameat2, "renameat2", When::Always, 0, 1},
    {SYS_link, "link", When::Always, 0, 1},
    {SYS_linkat, "linkat", When::Always, 0, 3},
    {SYS_symlink, "symlink", When::Always, 0, 1},
    {SYS_symlinkat, "symlinkat", When::Always, 0, 2},
    {SYS_unlink, "unlink", When::Always, 0, 0},
    {SYS_unlinkat, "unlinkat", When::Always, 0, 1},
    {SYS_mkdir, "mkdir", When::Always, 0, 0},
    {SYS_mkdirat, "mkdirat", When::Always, 0, 1},
    {SYS_rmdir, "rmdir", When::Always, 0, 0},
    {SYS_mknod, "mknod", When::Always, 0, 0},
    {SYS_mknodat, "mknodat", When::Always, 0, 1},
    {SYS_chmod, "chmod", When::Always, 0, 0},
    {SYS_fchmodat, "fchmodat", When::Always, 0, 1},
    {SYS_chown, "chown", When::Always, 0, 0},
    {SYS_lchown, "lchown", When::Always, 0, 0},
    {SYS_fchownat, "fchownat", When::Always, 0, 1},
    {SYS_utimensat, "utimensat", When::Always, 0, 1},
    {SYS_utimes, "utimes", When::Always, 0, 0},
    {SYS_utime, "utime", When::Always, 0, 0},
    {SYS_futimesat, "futimesat", When::Always, 0, 1},
};

const Call* findCall(long nr) {
    for (const Call& c : kCalls) {
        if (c.nr == nr) return &c;
    }
    return nullptr;
}

// A text in the traced program's memory (a file name), up to 4096 bytes.
std::string readText(pid_t pid, unsigned long long address) {
    std::string text;
    if (address == 0) return text;
    while (text.size() < 4096) {
        char chunk[256];
        // Never across a page end: the next page may not be mapped.
        const std::size_t toPageEnd = 4096 - (address + text.size()) % 4096;
        // With the text starting at offset 4000 of a page, the first read takes 96 bytes and later
        // ones up to 256.
        iovec local{chunk, std::min(sizeof chunk, toPageEnd)};
        iovec remote{reinterpret_cast<void*>(address + text.size()), local.iov_len};
        const ssize_t n = process_vm_readv(pid, &local, 1, &remote, 1, 0);
        // Memory that cannot be read ends the text with what was gathered so far.
        if (n <= 0) break;
        const std::size_t end = strnlen(chunk, static_cast<std::size_t>(n));
        text.append(chunk, end);
        // A length below n means the terminating zero was in this chunk.
        if (end < static_cast<std::size_t>(n)) break;
    }
    return text;
}

std::string descriptorPath(pid_t pid, long fd) {
    const std::string link = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd);
    char target[4096];
    const ssize_t n = readlink(link.c_str(), target, sizeof target);
    // readlink adds no terminating zero, so the length must come from n. A descriptor that is not
    // open gives an empty path.
    return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : std::string();
}

bool onFile(pid_t pid, long fd) {
    struct stat st {};
    const std::string link = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd);
    // stat follows the /proc link to the open file itself, so this works even after its name was
    // removed. Pipes, sockets and terminals are turned down here.
    return stat(link.c_str(), &st) == 0 && (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode));
}

// The descriptor's open flags as /proc tells them; -1 when it cannot.
long openFlags(pid_t pid, long fd) {
    std::ifstream info("/proc/" + std::to_string(pid) + "/fdinfo/" + std::to_string(fd));
    std::string word;
    while (info >> word) {
        // The kernel prints these flags in octal, hence base 8.
        if (word == "flags:" && info >> word) return std::strtol(word.c_str(), nullptr, 8);
    }
    return -1;
}

// Whether the call on entry will change a file; fills the point's name and path.
bool changesFiles(pid_t pid, const __ptrace_syscall_info& info, KillPoint& point) {
    // The call has not run yet at this stop, so a descriptor about to be closed can still be
    // looked up in /proc. The point may be filled in even when the answer is false; the caller
    // uses it only on true.
    const Call* call = findCall(static_cast<long>(info.seccomp.nr));
    if (call == nullptr) return false;
    const auto* args = info.seccomp.args;
    point.name = call->name;
    point.path = call->pathArgument >= 0 ? readText(pid, args[call->pathArgument])
                                         : descriptorPath(pid, static_cast<long>(args[call->fdArgument]));
    // A file of memory only (the program's stderr buffer) is no file on disk.
    if (point.path.rfind("/memfd:", 0) == 0) return false;
    switch (call->when) {
    case When::Always: return true;
    case When::OnFile: return onFile(pid, static_cast<long>(args[call->fdArgument]));
    case When::OpenForWriting: {
        const long flags = static_cast<long>(args[call->fdArgument]);
        // A read-only open with O_CREAT or O_TRUNC counts too, as it can make or empty a file.
        const bool writing = (flags & O_ACCMODE) != O_RDONLY || (flags & (O_CREAT | O_TRUNC)) != 0;
        // Opening a terminal or a device changes no file.
        return writing && point.path.rfind("/dev/", 0) != 0 && point.path.rfind("/proc/", 0) != 0;
    }
    case When::CloseAfterWriting: {
        const long fd = static_cast<long>(args[0]);
        struct stat st {};
        const std::string link = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd);
        if (stat(link.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
        const long flags = openFlags(pid, fd);
        // If the flags cannot be read, the close counts as one after writing, so that no kill
        // point is lost.
        return flags < 0 || (flags & O_ACCMODE) != O_RDONLY;
    }
    }
    return false;
}

// In the program's process before it starts: it asks to be traced, and a
// seccomp filter makes only the calls of kCalls stop it (every other call runs
// untraced, which keeps a run quick); then it waits, stopped, for its tracer.
void stopForTracer() {
    constexpr std::size_t kCount = sizeof kCalls / sizeof kCalls[0];
    // One instruction loads the call number, each table row takes two, and the last allows
    // everything else.
    sock_filter program[2 * kCount + 2];
    std::size_t n = 0;
    program[n++] = BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr));
    for (const Call& c : kCalls) {
        // On a match the jump goes on to the next instruction, which stops for the tracer;
        // otherwise it skips that one and tries the next row.
        program[n++] = BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<__u32>(c.nr), 0, 1);
        program[n++] = BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRACE);
    }
    program[n++] = BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
    const sock_fprog filter{static_cast<unsigned short>(n), program};
    // PR_SET_NO_NEW_PRIVS lets a process without privileges install a filter. The filter outlives
    // the exec, so it is in force for the program itself.
    if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0 || prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) != 0)
        _exit(126);
    // Holds the process until runKilledAt() has set its options. Without a tracer that asked for
    // seccomp events, the filtered calls would fail with ENOSYS.
    raise(SIGSTOP);
}

// SIGCHLD as a descriptor, so that one poll waits for the traced program's
// stops; the signal mask is the test's own again afterwards.
class ChildSignals {
public:
    ChildSignals() {
        sigset_t child;
        sigemptyset(&child);
        sigaddset(&child, SIGCHLD);
        // SIGCHLD must be blocked for signalfd to deliver it; unblocked and with its default
        // action it would simply be dropped.
        sigprocmask(SIG_BLOCK, &child, &previous_);
        fd_ = signalfd(-1, &child, SFD_NONBLOCK | SFD_CLOEXEC);
        if (fd_ < 0) throw std::runtime_error(std::string("signalfd: ") + std::strerror(errno));
    }
    ~ChildSignals() {
        close(fd_);
        sigprocmask(SIG_SETMASK, &previous_, nullptr);
    }
    ChildSignals(const ChildSignals&) = delete;
    ChildSignals& operator=(const ChildSignals&) = delete;

    // Waits for a SIGCHLD for at most ms.
    void wait(int ms) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, ms) > 0) {
            signalfd_siginfo info;
            // Empties the descriptor until the non-blocking read finds nothing. Several stops can
            // merge into one SIGCHLD, so the count says nothing and the caller asks waitpid for
            // the details.
            while (read(fd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
            }
        }
    }

private:
    int fd_ = -1;
    sigset_t previous_{};
};

// The leak checker cannot run under a tracer.
std::string sanitizerOptions() {
    const char* asan = std::getenv("ASAN_OPTIONS");
    // Comes last because a later setting overrides an earlier one in the same variable.
    return std::string(asan != nullptr ? asan : "") + ":detect_leaks=0";
}

// Starts the program on a pipe, stopped for its tracer.
pid_t startOnPipe(const KillSession& session) {
    int in[2];
    if (pipe(in) != 0) throw std::runtime_error("pipe");
    std::vector<std::string> args = session.argv;
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t child = fork();
    if (child < 0) throw std::runtime_error("fork");
    if (child == 0) {
        sigset_t none;
        sigemptyset(&none);
        // The mask is inherited through fork and exec, so without this the program would start
        // with the SIGCHLD block of ChildSignals.
        sigprocmask(SIG_SETMASK, &none, nullptr);
        dup2(in[0], 0);
        close(in[0]);
        // Were the child to keep the writing end, it would never see the end of its input.
        close(in[1]);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        for (const auto& [name, value] : session.environment) {
            if (value) {
                setenv(name.c_str(), value->c_str(), 1);
            } else {
                unsetenv(name.c_str());
            }
        }
        // Set after the session's variables, so it holds even if they name ASAN_OPTIONS.
        setenv("ASAN_OPTIONS", sanitizerOptions().c_str(), 1);
        stopForTracer();
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(in[0]);
    const std::string& input = session.input;
    // The child stays stopped until runKilledAt() continues it, so nothing is read meanwhile and
    // the whole input has to fit into the pipe's buffer.
    if (!input.empty() && write(in[1], input.data(), input.size()) != static_cast<ssize_t>(input.size()))
        throw std::runtime_error("writing the program's input");
    close(in[1]);
    return child;
}

// Follows the shell's custom for signals: SIGKILL, number 9, gives 137.
int exitStatus(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

// One run in the current directory, killed on entry to file-changing call k.
KillPoint runKilledAt(const KillSession& session, int k) {
    using Clock = std::chrono::steady_clock;
    // Made before the program starts, so that its first stop cannot slip by while SIGCHLD is still
    // unblocked.
    ChildSignals signals;
    std::unique_ptr<PtySession> pty;
    pid_t pid = -1;
    if (session.terminal) {
        PtyOptions options{.argv = session.argv, .directory = {}, .environment = {{"TERM", "xterm-256color"}}};
        for (const auto& entry : session.environment) options.environment.push_back(entry);
        options.environment.emplace_back("ASAN_OPTIONS", sanitizerOptions());
        options.beforeStart = stopForTracer;
        pty = std::make_unique<PtySession>(options);
        pid = pty->pid();
    } else {
        pid = startOnPipe(session);
    }

    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status))  // the stop before it starts
        throw std::runtime_error("the program did not stop for its tracer");
    // Options can be set only while the program is stopped, so they come after the wait above.
    // PTRACE_O_EXITKILL ends the program if the test process dies.
    ptrace(PTRACE_SETOPTIONS, pid, nullptr, reinterpret_cast<void*>(PTRACE_O_TRACESECCOMP | PTRACE_O_EXITKILL));
    ptrace(PTRACE_CONT, pid, nullptr, nullptr);

    std::size_t step = 0;
    auto sendDue = [&] {
        if (!pty) return;
        // Sends several steps in a row as long as the text each waits for is on the screen; a step
        // that waits for nothing goes out at once.
        while (step < session.script.size() &&
               (session.script[step].waitFor.empty() || pty->screenContains(session.script[step].waitFor))) {
            pty->send(session.script[step].keys);
            ++step;
        }
    };
    sendDue();

    KillPoint point;
    int seen = 0;
    auto lastProgress = Clock::now();
    for (;;) {
        for (;;) {
            const pid_t r = waitpid(pid, &status, WNOHANG);
            // No further stop is waiting, so control goes to the terminal and the time limit
            // below.
            if (r == 0) break;
            if (r < 0) throw std::runtime_error(std::string("waitpid: ") + std::strerror(errno));
            lastProgress = Clock::now();
            if (WIFEXITED(status) || WIFSIGNALED(status)) {
                if (pty) pty->reaped(PtyExit{WIFEXITED(status), WIFEXITED(status) ? WEXITSTATUS(status) : 0,
                                             WIFSIGNALED(status) ? WTERMSIG(status) : 0});
                KillPoint through;
                // One more than the calls seen, as if the kill had been due at the next: after 7
                // calls this is 8, and describe() takes the one off again.
                through.call = seen + 1;
                through.exitStatus = exitStatus(status);
                // A program that ends with keys still unsent did not follow the script, so its
                // result would say nothing about the session meant.
                if (pty && step < session.script.size())
                    throw std::runtime_error("the program ended before the script was used up, at step " +
                                             std::to_string(step) + " ('" + session.script[step].waitFor +
                                             "'), status " + std::to_string(through.exitStatus) + ":\n" +
                                             pty->picture());
                return through;
            }
            int deliver = 0;
            const int signal = WSTOPSIG(status);
            // A ptrace event sits above the signal in the status, which tells a seccomp stop from
            // a plain SIGTRAP.
            if (status >> 8 == (SIGTRAP | PTRACE_EVENT_SECCOMP << 8)) {
                __ptrace_syscall_info info{};
                ptrace(PTRACE_GET_SYSCALL_INFO, pid, reinterpret_cast<void*>(sizeof info), &info);
                // The order of the conditions matters: seen grows only for calls that change
                // files. With k = 3 the first two are let through and the third is killed.
                if (info.op == PTRACE_SYSCALL_INFO_SECCOMP && changesFiles(pid, info, point) && ++seen == k) {
                    // The call is stopped on entry and never carried out, so the disk shows the
                    // work of the k - 1 calls before it.
                    kill(pid, SIGKILL);
                    // Passes over any other stop until the process has really ended, so the check
                    // does not look at files while it still exists.
                    while (waitpid(pid, &status, 0) == pid && !WIFEXITED(status) && !WIFSIGNALED(status)) {
                    }
                    if (pty) pty->reaped(PtyExit{false, 0, SIGKILL});
                    point.call = k;
                    point.killed = true;
                    point.exitStatus = 128 + SIGKILL;
                    return point;
                }
            } else if (signal != SIGTRAP && signal != SIGSTOP) {  // SIGTRAP: the exec
                deliver = signal;  // the program's own signals go on to it
            }
            // Continues the program, with its own signal if there was one; 0 delivers none.
            ptrace(PTRACE_CONT, pid, nullptr, reinterpret_cast<void*>(static_cast<long>(deliver)));
            if (pty && pty->pump()) sendDue();
        }
        if (pty && pty->pump()) sendDue();
        // Only reports from waitpid count as progress, so text on the screen does not extend the
        // 10 s.
        if (Clock::now() - lastProgress > std::chrono::seconds(10)) {
            std::string waiting = pty && step < session.script.size()
                                      ? "waiting for '" + session.script[step].waitFor + "':\n" + pty->picture()
                                      : "waiting";
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            if (pty) pty->reaped(PtyExit{false, 0, SIGKILL});
            throw std::runtime_error("the program stands still, " + waiting);
        }
        // Output on the terminal raises no SIGCHLD, so the wait is kept to 20 ms to come back and
        // pump it.
        signals.wait(20);
    }
}

// Failed expectations of the running test so far.
int failures() {
    // Needs a running test, as current_test_info() is null outside one.
    const ::testing::TestResult* result = ::testing::UnitTest::GetInstance()->current_test_info()->result();
    int failed = 0;
    for (int i = 0; i < result->total_part_count(); ++i) failed += result->GetTestPartResult(i).failed() ? 1 : 0;
    return failed;
}

}  // namespace

std::string KillPoint::describe() const {
    if (!killed) return "ran through after " + std::to_string(call - 1) + " file-changing calls";
    return "killed at file-changing call " + std::to_string(call) + " (" + name +
           (path.empty() ? "" : " " + path) + ")";
}

int killAtEveryWrite(const KillSession& session, const std::function<void()>& prepare,
                     const std::function<void(const KillPoint&)>& check, int limit) {
    const int failedBefore = failures();
    for (int k = 1;; ++k) {
        // One run beyond the limit is allowed, since the last one gets through without a kill: a
        // limit of 100 permits 101 runs.
        if (k > limit + 1) throw std::runtime_error("more than " + std::to_string(limit) + " kill points");
        // Lives for one round, so each run starts from what prepare() puts there and not from the
        // remains of the last kill.
        TempDir dir;
        prepare();
        const KillPoint at = runKilledAt(session, k);
        {
            SCOPED_TRACE(at.describe());
            check(at);
        }
        // The first failed check also ends the loop, so one fault is not reported again at every
        // later point. When run 8 gets through, the result is 7 kill points.
        if (!at.killed || failures() > failedBefore) return k - 1;
    }
}

}  // namespace testsupport
