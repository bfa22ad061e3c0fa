/*
 * Forks children that either hold a file lock or run under ptrace, so that a test can act at a
 * known moment of another process's life. For the traced kind, a body is run in a stopped child
 * and followed from one system call to the next until a predicate accepts an entry; the callback
 * then runs while the child is held there. The program variant wraps this by making the body an
 * exec with its standard streams on temporary files, read back once the child has ended. After the
 * first match the child is detached, so the callback runs at most once.
 */
#include "support/other_process.h"

#include <climits>
#include <csignal>
#include <fcntl.h>
#include <stdexcept>
#include <string>
#include <sys/file.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {

// Two pipes tie parent and child: the child sends one byte, 'y' or 'n', over ready, and then waits
// for the end of release, on which no byte is sent. The constructor returns after the answer, so
// holding() is settled from the start.
HeldFile::HeldFile(const std::string& name) {
    int ready[2], release[2];
    if (pipe(ready) != 0 || pipe(release) != 0) throw std::runtime_error("pipe");
    child_ = fork();
    if (child_ < 0) throw std::runtime_error("fork");
    if (child_ == 0) {
        close(ready[0]);
        // With its own copy of the write end still open, the child would not see the end of the
        // pipe when the parent closes its end, and the destructor would wait forever.
        close(release[1]);
        const int fd = open(name.c_str(), O_RDONLY | O_NONBLOCK);
        // LOCK_NB turns a lock held elsewhere into an 'n' instead of a wait that would also block
        // the parent's read.
        const char held = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0 ? 'y' : 'n';
        if (write(ready[1], &held, 1) != 1) _exit(1);
        char end;
        // End of file gives 0 and leaves the loop; only a failed read, such as an interrupted one,
        // is tried again.
        while (read(release[0], &end, 1) < 0) {
        }
        _exit(0);
    }
    // Once this copy is closed, a child that dies before answering ends the pipe, so the read
    // below returns 0 and held becomes 'n'.
    close(ready[1]);
    close(release[0]);
    release_ = release[1];
    char held = 'n';
    if (read(ready[0], &held, 1) != 1) held = 'n';
    close(ready[0]);
    holding_ = held == 'y';
}

HeldFile::~HeldFile() {
    close(release_);  // the child reads the end of the pipe and lets go
    int status = 0;
    // Reaps the child, so that it has ended by the time the destructor returns.
    waitpid(child_, &status, 0);
}

namespace {

// Exit code 3 gives 3; an end by SIGKILL (9) gives 137.
int endStatus(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

// Follows the stopped child from one system call stop to the next; atCall
// runs at the first entry that at accepts, and the child goes on from there
// untraced (the leak checker of a sanitizer build refuses to run under a
// tracer). The child's end status.
int traceUntilEnd(pid_t child, const std::function<bool(const CallEntry&)>& at, const std::function<void()>& atCall,
                  bool* called) {
    int status = 0;
    // The first stop is the SIGSTOP the child raises on itself in statusStoppedAt; options can be
    // set only while it is stopped.
    if (waitpid(child, &status, 0) != child || !WIFSTOPPED(status)) return -1;
    // TRACESYSGOOD sets bit 0x80 in the signal of system call stops, which the loop relies on to
    // tell them from real signals; EXITKILL ends the child if the tracer goes away.
    ptrace(PTRACE_SETOPTIONS, child, nullptr,
           reinterpret_cast<void*>(PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL));
    int deliver = 0;
    for (;;) {
        ptrace(PTRACE_SYSCALL, child, nullptr, reinterpret_cast<void*>(static_cast<long>(deliver)));
        deliver = 0;
        if (waitpid(child, &status, 0) != child) return -1;
        if (WIFEXITED(status) || WIFSIGNALED(status)) return endStatus(status);
        const int signal = WSTOPSIG(status);
        // SIGTRAP is 5, so a system call stop reads 133. A plain SIGTRAP, as after an exec, and
        // SIGSTOP are swallowed; other signals are handed over at the next resume.
        if (signal != (SIGTRAP | 0x80)) {
            if (signal != SIGTRAP && signal != SIGSTOP) deliver = signal;  // the child's own signals go on
            continue;
        }
        __ptrace_syscall_info info{};
        ptrace(PTRACE_GET_SYSCALL_INFO, child, reinterpret_cast<void*>(sizeof info), &info);
        // Each call can stop the child twice, at entry and at exit; only at entry has the kernel
        // not yet carried it out, so that what atCall changes is what the call will meet.
        if (info.op != PTRACE_SYSCALL_INFO_ENTRY) continue;
        CallEntry entry;
        entry.child = child;
        entry.nr = static_cast<long>(info.entry.nr);
        for (std::size_t i = 0; i < entry.args.size(); ++i) entry.args[i] = info.entry.args[i];
        if (at(entry)) {
            atCall();
            if (called != nullptr) *called = true;
            ptrace(PTRACE_DETACH, child, nullptr, nullptr);
            if (waitpid(child, &status, 0) != child) return -1;
            return endStatus(status);
        }
    }
}

}  // namespace

// The number is a descriptor of the child, hence the lookup under its own /proc entry. readlink
// adds no terminating null, so the length comes from n.
std::string CallEntry::pathOf(std::uint64_t fd) const {
    char path[PATH_MAX];
    const std::string link = "/proc/" + std::to_string(child) + "/fd/" + std::to_string(fd);
    const ssize_t n = readlink(link.c_str(), path, sizeof path);
    return n > 0 ? std::string(path, static_cast<std::size_t>(n)) : std::string();
}

int statusStoppedAtCall(long nr, const std::function<void()>& atCall, const std::function<int()>& body,
                        bool* called) {
    return statusStoppedAt([nr](const CallEntry& call) { return call.nr == nr; }, atCall, body, called);
}

int statusStoppedAt(const std::function<bool(const CallEntry&)>& at, const std::function<void()>& atCall,
                    const std::function<int()>& body, bool* called) {
    if (called != nullptr) *called = false;
    const pid_t child = fork();
    if (child < 0) return -1;
    if (child == 0) {
        ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
        // Stops before body runs, giving the tracer time to set its options, so that even body's
        // first call can be matched.
        raise(SIGSTOP);
        // _exit skips the exit handlers and stdio buffers copied from the test process.
        _exit(body());
    }
    return traceUntilEnd(child, at, atCall, called);
}

ProgramRun runStoppedAtCall(long nr, const std::function<void()>& atCall, const std::string& program,
                            const std::vector<std::string>& args, const std::string& input) {
    // Files stand for the pipes: the traced child cannot block on them while
    // the tracer is not reading.
    char inName[] = "/tmp/rolvex-in-XXXXXX", outName[] = "/tmp/rolvex-out-XXXXXX", errName[] = "/tmp/rolvex-err-XXXXXX";
    const int in = mkstemp(inName), out = mkstemp(outName), err = mkstemp(errName);
    if (in < 0 || out < 0 || err < 0) throw std::runtime_error("mkstemp");
    if (write(in, input.data(), input.size()) != static_cast<ssize_t>(input.size())) throw std::runtime_error("write");
    // The child's descriptor 0 shares this file offset; without the rewind it would start reading
    // at the end of the input.
    lseek(in, 0, SEEK_SET);
    ProgramRun run;
    // Tracing covers this body too, so an nr of SYS_execve matches the execv here, before the
    // program has started.
    run.status = statusStoppedAtCall(nr, atCall, [&] {
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        // Reached only when execv fails.
        return 127;
    });
    const auto slurp = [](int fd) {
        std::string text;
        char buffer[4096];
        ssize_t n;
        // The offset is shared with the child as well and stands where its output ended.
        lseek(fd, 0, SEEK_SET);
        while ((n = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
        close(fd);
        return text;
    };
    run.out = slurp(out);
    run.err = slurp(err);
    close(in);
    for (const char* name : {inName, outName, errName}) unlink(name);
    return run;
}

}  // namespace testsupport
