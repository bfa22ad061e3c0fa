// What the rolvex-book benchmarks share: a book of plain records, and the
// built program run as the shell runs it, its output thrown away.
#pragma once

#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "storage/storage.h"

namespace bench {

inline std::string bigBook(int records) {
    std::string out;
    for (int i = 0; i < records; ++i) {
        storage::AddressRecord r = storage::AddressRecord::blank();
        const std::string n = std::to_string(i);
        r.setField(storage::Code, "C" + n);
        r.setField(storage::Name, (i % 3 ? "Smith, John " : "M\x81ller, Hans ") + n);
        r.setField(storage::Address1, n + " Elm Street");
        r.setField(storage::City, "Springfield");
        r.setField(storage::State, "OR");
        r.setField(storage::Zip, "97477");
        r.setField(storage::Phone, "555-" + n);
        r.setField(storage::Comment, "met at the fair; likes chess, go");
        out.append(r.bytes(), storage::kRecordSize);
    }
    return out;
}

// The program's exit status; its peak resident memory in KiB in peak.
inline int runProgram(const std::vector<std::string>& args, long* peak = nullptr) {
    const pid_t child = fork();
    if (child == 0) {
        if (freopen("/dev/null", "w", stdout) == nullptr || freopen("/dev/null", "w", stderr) == nullptr) _exit(126);
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    if (peak != nullptr) *peak = usage.ru_maxrss;
    return WEXITSTATUS(status);
}

}  // namespace bench
