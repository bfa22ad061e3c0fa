// Small file helpers for tests: a fresh current directory, whole-file reads.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <sys/resource.h>
#include <vector>

namespace testsupport {

// A fresh temporary directory that is the current directory while it lives.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
    std::string previous_;
};

std::string readFile(const std::string& name);
void writeFile(const std::string& name, const std::string& bytes);
bool fileExists(const std::string& name);
// The names in a directory, sorted, without "." and "..".
std::vector<std::string> directoryEntries(const std::string& path = ".");
// The card files (name.vcf) of a vdir folder by name, with their bytes; none
// when the folder is not there. Hidden temporary files are not cards.
std::map<std::string, std::string> cardFiles(const std::string& folder);
// The path of the card in folder whose FN is fn (new cards are named by a
// random UUID); "" for none.
std::string cardFileOf(const std::string& folder, const std::string& fn);
// The names of the current directory that end in ".adr" (any case) after at
// least one character, in the order the system lists them.
std::vector<std::string> adrFileNames();

// Files this process writes may grow to `bytes` while it lives: a longer
// write fails with EFBIG, as on a nearly full disk.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit saved_{};
    void (*previous_)(int) = nullptr;
};

// Runs body in a child process whose files may not grow past limit bytes: a
// write beyond fails with EFBIG, as on a disk that fills up. The child's exit
// status (body's result), or -1 when it did not exit.
int statusUnderFileSizeLimit(long limit, const std::function<int()>& body);

// Runs body in a child process as the ordinary user 65534 (root passes every
// permission check): body's result as the exit status, 3 when the user could
// not be switched, -1 when the child did not exit.
int statusAsOrdinaryUser(const std::function<int()>& body);

}  // namespace testsupport
