/*
 * Runs a real Radicale server and the real vdirsyncer, khard and rolvex-book programs against it
 * for the sync tests. The server's constructor forks Radicale and returns only once the log names
 * a port, so url() is usable when a Computer writes it into its vdirsyncer configuration. Each
 * Computer then works from its own folder and hands its programs the same environment().
 * discover() has to come before syncAll(), because vdirsyncer syncs only collections it has
 * already discovered.
 */
#include "support/carddav.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "support/files.h"

namespace testsupport {

namespace {

constexpr const char* kRadicale = "/usr/bin/radicale";
constexpr const char* kVdirsyncer = "/usr/bin/vdirsyncer";

// Nothing may leave this machine: no proxy, and no Python of another install.
const char* const kCleared[] = {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY",
                                "all_proxy",  "PYTHONPATH",  "PYTHONHOME", "PYTHONSTARTUP"};

// A folder that is already there counts as made, but only the last part of the path is created, so
// the parent must exist.
void makeFolder(const std::string& path) {
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) throw std::runtime_error("cannot make " + path);
}

// Hands a successful run straight through, so a call can be wrapped in place; otherwise the
// exception carries both output streams.
ProgramRun checked(ProgramRun run, const std::string& what) {
    if (run.status != 0)
        throw std::runtime_error(what + " ended with status " + std::to_string(run.status) + ":\n" + run.out + run.err);
    return run;
}

}  // namespace

// Stops at the first program that cannot be executed, so the message names one at a time, khard
// included.
std::string CardDavServer::missing() {
    for (const char* program : {kRadicale, kVdirsyncer, "/usr/bin/khard"})
        if (access(program, X_OK) != 0)
            return std::string(program) + " is not installed (scripts/install-deps installs radicale, vdirsyncer, khard)";
    return "";
}

CardDavServer::CardDavServer(const std::string& storage) {
    makeFolder(storage);
    const std::string log = storage + "/radicale.log";
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
        // Goes with the test, however the test ends.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // O_TRUNC matters to the parent, which would otherwise find the port of an earlier server
        // in an old log. The dup2 copies below do not inherit O_CLOEXEC, so 0, 1 and 2 survive the
        // exec while the originals close.
        const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const int none = open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (out < 0 || none < 0) _exit(126);
        dup2(none, 0);
        dup2(out, 1);
        dup2(out, 2);
        for (const char* name : kCleared) unsetenv(name);
        setenv("HOME", storage.c_str(), 1);
        const std::string collections = storage + "/collections";
        // With authentication off, Radicale takes the user name a client gives, and owner_only
        // then keeps each name to its own collections.
        execl(kRadicale, kRadicale, "--config", "", "--server-hosts", "127.0.0.1:0", "--storage-filesystem-folder",
              collections.c_str(), "--auth-type", "none", "--rights-type", "owner_only", "--web-type", "none",
              "--logging-level", "info", static_cast<char*>(nullptr));
        _exit(127);
    }
    // Radicale names the port it was given once it listens.
    const std::string mark = "Listening on '[127.0.0.1]:";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
        const std::string text = fileExists(log) ? readFile(log) : "";
        if (const auto at = text.find(mark); at != std::string::npos) {
            // stoi stops at the quote after the number: "40123'" gives 40123.
            port_ = std::stoi(text.substr(at + mark.size()));
            if (port_ > 0) return;
        }
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            throw std::runtime_error("radicale did not start:\n" + text);
        }
        if (std::chrono::steady_clock::now() > deadline) {
            // A destructor does not run for a constructor that throws, so the child has to be
            // killed and reaped here.
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
            pid_ = -1;
            throw std::runtime_error("radicale did not listen within 30 s:\n" + text);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

CardDavServer::~CardDavServer() {
    // kill() with 0 or -1 would signal a whole group of processes instead of one child.
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    // 250 waits of 20 ms give Radicale about 5 s to end by itself before SIGKILL.
    for (int i = 0; i < 250; ++i) {
        if (waitpid(pid_, &status, WNOHANG) == pid_) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
}

Computer::Computer(const std::string& folder, const CardDavServer& server, const std::string& user)
    : folder_(folder) {
    // Parents come before their children, since makeFolder makes one level. The collection
    // contacts/home is left to discover().
    for (const std::string& path : {folder_, folder_ + "/contacts", folder_ + "/status", folder_ + "/.config",
                                    folder_ + "/.config/khard"})
        makeFolder(path);
    writeFile(folder_ + "/vdirsyncer.conf",
              "[general]\n"
              "status_path = \"" + folder_ + "/status/\"\n\n"
              "[pair home]\n"
              "a = \"home_local\"\n"
              "b = \"home_server\"\n"
              "collections = [\"home\"]\n\n"
              "[storage home_local]\n"
              "type = \"filesystem\"\n"
              "path = \"" + folder_ + "/contacts/\"\n"
              "fileext = \".vcf\"\n\n"
              "[storage home_server]\n"
              "type = \"carddav\"\n"
              "url = \"" + server.url() + "\"\n"
              "username = \"" + user + "\"\n"
              "password = \"not checked\"\n");
    writeFile(folder_ + "/.config/khard/khard.conf",
              "[addressbooks]\n[[home]]\npath = " + collection() + "\n[general]\ndefault_action = list\n");
}

std::vector<std::string> Computer::environment() const {
    std::vector<std::string> env(std::begin(kCleared), std::end(kCleared));
    env.push_back("HOME=" + folder_);
    env.push_back("XDG_CONFIG_HOME=" + folder_ + "/.config");
    env.push_back("XDG_DATA_HOME=" + folder_ + "/.local/share");
    return env;
}

ProgramRun Computer::vdirsyncer(const std::vector<std::string>& args) {
    std::vector<std::string> all = {"-c", folder_ + "/vdirsyncer.conf"};
    all.insert(all.end(), args.begin(), args.end());
    return runProgram(kVdirsyncer, all, "", environment());
}

ProgramRun Computer::discover() {
    // Calls runProgram directly because vdirsyncer() passes no input, and the questions need their
    // answers on standard input.
    std::vector<std::string> args = {"-c", folder_ + "/vdirsyncer.conf", "discover"};
    return checked(runProgram(kVdirsyncer, args, "y\ny\ny\n", environment()), "vdirsyncer discover");
}

ProgramRun Computer::rolvexBook(const std::vector<std::string>& args) {
    const std::string folder = folder_;
    // The change of directory lets relative names such as HOME.ADR and contacts/home mean this
    // computer's own files.
    return runProgram(ROLVEX_BOOK_BIN, args, "", environment(), [folder] {
        if (chdir(folder.c_str()) != 0) _exit(126);
    });
}

ProgramRun Computer::khard(const std::vector<std::string>& args, const std::string& input) {
    return runProgram("/usr/bin/khard", args, input, environment());
}

Computer::Round Computer::syncAll() {
    Round round;
    // The first sync fetches what other computers uploaded, the book is then merged with it, and
    // the last sync uploads the result. checked() throws at a failure, so no later step works on a
    // half-done one.
    round.down = checked(vdirsyncer({"sync"}), "vdirsyncer sync");
    round.sync = checked(rolvexBook({"sync", "HOME.ADR", "contacts/home"}), "rolvex-book sync");
    round.up = checked(vdirsyncer({"sync"}), "vdirsyncer sync");
    return round;
}

std::vector<std::string> vdirsyncerTransfers(const ProgramRun& run) {
    std::vector<std::string> lines;
    const std::string all = run.out + run.err;
    std::size_t start = 0;
    while (start < all.size()) {
        // A last line without a newline is still taken: find gives npos, and min cuts that to the
        // text's size.
        const std::size_t end = std::min(all.find('\n', start), all.size());
        const std::string line = all.substr(start, end - start);
        for (const char* verb : {"Copying", "Updating", "Deleting"})
            if (line.find(verb) != std::string::npos) lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

}  // namespace testsupport
