/*
 * Runs a program to its end with input text on its standard input, and collects its output, error
 * text and exit status. The child wires three pipes to its standard streams, adjusts its
 * environment and execs, while the parent serves the pipes from one poll loop. The child is waited
 * for only after both output pipes have ended.
 */
#include "support/process.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {

ProgramRun runProgram(const std::string& program, const std::vector<std::string>& args,
                      const std::string& input, const std::vector<std::string>& env,
                      const std::function<void()>& beforeStart) {
    int in[2], out[2], err[2];
    if (pipe(in) || pipe(out) || pipe(err)) throw std::runtime_error("pipe");
    const pid_t child = fork();
    if (child < 0) throw std::runtime_error("fork");
    if (child == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        // The originals must go once duplicated: a program holding in[1] itself would wait forever
        // for the end of its input.
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
        for (const std::string& e : env) {
            const auto eq = e.find('=');
            // "NAME" without '=' removes the variable; "NAME=" sets it to an empty value.
            if (eq == std::string::npos) unsetenv(e.c_str());
            else setenv(e.substr(0, eq).c_str(), e.c_str() + eq + 1, 1);
        }
        // An ignored signal stays ignored across exec, so the program would otherwise inherit such
        // a setting from the test.
        std::signal(SIGPIPE, SIG_DFL);
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        if (beforeStart) {
            // Opened before the callback runs, so the exec uses this file even if the callback
            // moves or replaces what the path names. Unlike execvp below, open does not search
            // PATH, so program must be a usable path here.
            const int file = open(program.c_str(), O_RDONLY | O_CLOEXEC);
            beforeStart();
            fexecve(file, argv.data(), environ);
            _exit(127);
        }
        execvp(program.c_str(), argv.data());
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);
    ProgramRun run;
    std::size_t sent = 0;
    pollfd fds[3] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}, {in[1], POLLOUT, 0}};
    std::string* sinks[2] = {&run.out, &run.err};
    if (input.empty()) {
        close(in[1]);
        // poll skips entries with a negative descriptor; closing the pipe gives the program end of
        // file at once.
        fds[2].fd = -1;
    }
    // Writing and reading together: a program that writes while its input is
    // still coming never blocks on a full pipe.
    auto* previous = std::signal(SIGPIPE, SIG_IGN);
    // Ends when both outputs are closed, not when the program exits: a process it leaves behind
    // with them open keeps the loop going. Input not yet sent by then is dropped.
    while (fds[0].fd >= 0 || fds[1].fd >= 0) {
        if (poll(fds, 3, -1) < 0 && errno != EINTR) break;
        for (int i = 0; i < 2; ++i) {
            // revents is tested as a whole, because a hang-up may come without POLLIN; the read
            // then returns 0 and closes the entry.
            if (fds[i].fd < 0 || !fds[i].revents) continue;
            char buffer[65536];
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, n);
            } else {
                close(fds[i].fd);
                fds[i].fd = -1;
            }
        }
        if (fds[2].fd >= 0 && fds[2].revents) {
            const ssize_t n = write(fds[2].fd, input.data() + sent, input.size() - sent);
            if (n > 0) sent += static_cast<std::size_t>(n);
            // With SIGPIPE ignored, a program that has closed its input shows up as a failed
            // write; the rest is given up while its output is still collected.
            if (n < 0 || sent == input.size()) {
                close(fds[2].fd);
                fds[2].fd = -1;
            }
        }
    }
    if (fds[2].fd >= 0) close(fds[2].fd);
    std::signal(SIGPIPE, previous);
    int status = 0;
    waitpid(child, &status, 0);
    // A failed exec shows as 127, as does a program that itself exits with 127.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

}  // namespace testsupport
