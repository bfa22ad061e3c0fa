// Another program's hold on a file, and a program stopped at one of its
// system calls while the test changes the files under it: the races of two
// programs on one book, made to happen at a known moment.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

#include "support/process.h"

namespace testsupport {

// A child process that holds the file open and locked (flock, exclusive), as
// a running rolvex holds its book, until this is destroyed.
class HeldFile {
public:
    explicit HeldFile(const std::string& name);
    ~HeldFile();
    HeldFile(const HeldFile&) = delete;
    HeldFile& operator=(const HeldFile&) = delete;
    bool holding() const { return holding_; }  // false: the child could not take it

private:
    pid_t child_ = -1;
    int release_ = -1;
    bool holding_ = false;
};

// A system call the traced child is about to make.
struct CallEntry {
    pid_t child = -1;
    long nr = -1;  // SYS_pread64, ...
    std::array<std::uint64_t, 6> args{};
    // The file the child's descriptor fd is open on ("" when none).
    std::string pathOf(std::uint64_t fd) const;
};

// Runs body in a traced child process; at the child's first entry to a
// system call that at accepts it stands still while atCall runs, then goes
// on. Returns body's result as the exit status, 128 + a signal, or -1 when
// the child did not end. called tells whether such a call was reached.
int statusStoppedAt(const std::function<bool(const CallEntry&)>& at, const std::function<void()>& atCall,
                    const std::function<int()>& body, bool* called = nullptr);

// The same at the child's first entry to system call nr (SYS_flock, ...).
int statusStoppedAtCall(long nr, const std::function<void()>& atCall, const std::function<int()>& body,
                        bool* called = nullptr);

// The same for a program run as runProgram runs it: its output and exit status.
ProgramRun runStoppedAtCall(long nr, const std::function<void()>& atCall, const std::string& program,
                            const std::vector<std::string>& args, const std::string& input = "");

}  // namespace testsupport
