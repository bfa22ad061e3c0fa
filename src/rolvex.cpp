// rolvex: the address book on the terminal. A file error ends it here, after
// the terminal has been given back, with one line on standard error.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "app/app.h"
#include "console/cp437.h"
#include "console/terminal.h"
#include "mainscreen/program.h"
#include "platform/platform.h"
#include "platform/standard_output.h"

int main(int argc, char** argv) {
    // Only these three words are taken as options; every other word stays the
    // program's own (NOSOUND anywhere). Help and version come before the
    // standard descriptors are claimed, so that a closed standard output fails them.
    if (const auto status = platform::helpOrVersion(
            argc, argv, "rolvex",
            "Usage: rolvex [--data-folder] [NOSOUND]\n"
            "The address and telephone book of the .adr files in the current directory.\n"
            "--data-folder uses the user's data folder instead ($XDG_DATA_HOME/rolvex,\n"
            "else ~/.local/share/rolvex), made when missing: the desktop's menu entry.\n"
            "NOSOUND, in any case and anywhere on the line, silences the ringing while dialling.\n",
            ROLVEX_VERSION))
        return *status;
    console::claimStandardDescriptors();
    bool inDataFolder = false;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--data-folder") == 0) inDataFolder = true;
    if (inDataFolder) {
        std::string folder;
        if (platform::enterDataFolder(folder) != 0) {
            if (folder.empty()) {
                std::fprintf(stderr, "rolvex: no data folder: neither XDG_DATA_HOME nor a home folder is set\n");
            } else {
                std::fprintf(stderr, "rolvex: making the data folder: %s: %s\n",
                             console::printableName(folder).c_str(), std::strerror(errno));
            }
            return 1;
        }
    }
    std::string error;
    std::unique_ptr<console::Terminal> terminal = console::Terminal::open(error);
    if (!terminal) {
        std::fprintf(stderr, "rolvex: %s\n", error.c_str());
        return 1;
    }
    try {
        mainscreen::Program program(*terminal);
        const std::vector<std::string> arguments(argv + 1, argv + argc);
        app::run(program, mainscreen::startUp(program, arguments));
    } catch (const console::LeaveRequested&) {
        // Every change is in the books already; the files close as Quit closes them.
        terminal->restore();
        return 0;
    } catch (const storage::FileError& e) {
        terminal->restore();
        // A name from the directory may hold terminal controls.
        std::fprintf(stderr, "rolvex: %s: %s: %s\n", e.doing().c_str(),
                     console::printableName(e.file()).c_str(), e.reason().c_str());
        return 1;
    } catch (const std::exception& e) {
        terminal->restore();
        std::fprintf(stderr, "rolvex: %s\n", e.what());
        return 1;
    }
    terminal->restore();
    return 0;
}
