// A real CardDAV server and real vdirsyncer for the sync tests, on this
// machine only:
//
//   testsupport::CardDavServer server(dir.path() + "/server");   // Radicale on 127.0.0.1
//   testsupport::Computer laptop(dir.path() + "/laptop", server);
//   laptop.discover();
//   auto run = laptop.syncAll();   // vdirsyncer sync, rolvex-book sync, vdirsyncer sync
//
// Radicale listens on 127.0.0.1 on a port the system picks, keeps its data in
// the folder given, and is stopped when the server object goes (and killed
// with the test process, should that die first). vdirsyncer and rolvex-book
// run with no proxy settings and a home of their computer's own.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

#include "support/process.h"

namespace testsupport {

class CardDavServer {
public:
    // Radicale and vdirsyncer, as Debian installs them; empty when both are
    // there, else the line a skipped test gives.
    static std::string missing();

    explicit CardDavServer(const std::string& storage);
    ~CardDavServer();
    CardDavServer(const CardDavServer&) = delete;
    CardDavServer& operator=(const CardDavServer&) = delete;

    int port() const { return port_; }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

private:
    pid_t pid_ = -1;
    int port_ = 0;
};

// One computer: a folder with its own book (HOME.ADR), its vdir (the
// collection contacts/home) and its vdirsyncer configuration and status,
// all syncing as one user of the server.
class Computer {
public:
    Computer(const std::string& folder, const CardDavServer& server, const std::string& user = "ann");

    const std::string& folder() const { return folder_; }
    std::string collection() const { return folder_ + "/contacts/home"; }
    std::string book() const { return folder_ + "/HOME.ADR"; }

    // vdirsyncer discover, answering yes to making the collection on either side.
    ProgramRun discover();
    ProgramRun vdirsyncer(const std::vector<std::string>& args);
    // rolvex-book run in the computer's folder.
    ProgramRun rolvexBook(const std::vector<std::string>& args);
    // khard run on the computer's vdir.
    ProgramRun khard(const std::vector<std::string>& args, const std::string& input = "");

    // The order that loses nothing; each run must succeed.
    struct Round {
        ProgramRun down, sync, up;
    };
    Round syncAll();

private:
    std::vector<std::string> environment() const;

    std::string folder_;
};

// Lines of a vdirsyncer run that carried an item one way or the other.
std::vector<std::string> vdirsyncerTransfers(const ProgramRun& run);

}  // namespace testsupport
