// rolvex started as the desktop's menu entry starts it: the entry's command
// in the home folder, on a terminal. The books then live in the user's data
// folder, never in the home folder; from a shell the current folder holds them.
#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "support/files.h"
#include "support/records.h"
#include "support/rolvex_pty.h"

namespace {

using namespace testsupport;

// The words of the entry's Exec line, the program's path in place of its name.
std::vector<std::string> entryCommand() {
    std::istringstream entry(readFile(DESKTOP_ENTRY));
    for (std::string line; std::getline(entry, line);) {
        if (line.rfind("Exec=", 0) != 0) continue;
        std::istringstream words(line.substr(5));
        std::vector<std::string> argv;
        for (std::string word; words >> word;) argv.push_back(word);
        if (!argv.empty()) argv[0] = ROLVEX_BIN;
        return argv;
    }
    return {};
}

bool isDirectory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

TEST(DesktopEntry, BooksLiveInTheDataFolderNotInTheHomeFolder) {
    const std::vector<std::string> fromTheMenu = entryCommand();
    ASSERT_FALSE(fromTheMenu.empty()) << "no Exec line in " << DESKTOP_ENTRY;
    struct Case {
        const char* what;
        std::vector<std::string> argv;
        std::optional<std::string> dataHome;  // under the home folder
        std::string books;                    // where the books are, under the home folder
    };
    const Case cases[] = {
        {"from the menu", fromTheMenu, std::nullopt, "/.local/share/rolvex"},
        {"from the menu, with XDG_DATA_HOME", fromTheMenu, "/data", "/data/rolvex"},
        {"from a shell in the home folder", {ROLVEX_BIN}, std::nullopt, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir home;
        PtyEnvironment environment = kNoModem;
        environment.push_back({"HOME", home.path()});
        environment.push_back(
            {"XDG_DATA_HOME", c.dataHome ? std::optional<std::string>(home.path() + *c.dataHome) : std::nullopt});
        PtySession rolvex(rolvexIn(home, environment, c.argv));
        ASSERT_TRUE(rolvex.waitForText(17, "Address1.adr")) << rolvex.picture();
        quitWithZero(rolvex);

        const std::string books = home.path() + c.books;
        EXPECT_TRUE(fileExists(books + "/Address1.adr"));
        EXPECT_TRUE(fileExists(books + "/rolvex.prm"));
        if (!c.books.empty()) {
            EXPECT_EQ(directoryEntries(home.path()), std::vector<std::string>{c.books.substr(1, c.books.find('/', 1) - 1)});
        } else {
            EXPECT_FALSE(isDirectory(home.path() + "/.local"));
        }
    }
}

TEST(DesktopEntry, TheDataFolderKeepsItsBooksFromStartToStart) {
    TempDir home;
    const std::string folder = home.path() + "/.local/share/rolvex";
    ASSERT_EQ(::mkdir((home.path() + "/.local").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((home.path() + "/.local/share").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    writeFile(folder + "/FRIENDS.ADR", recordBytes("PAL", "Pat Friend"));
    writeFile(home.path() + "/HOME.ADR", recordBytes("NOT", "Not This One"));
    PtyEnvironment environment = kNoModem;
    environment.push_back({"HOME", home.path()});
    environment.push_back({"XDG_DATA_HOME", std::nullopt});
    PtySession rolvex(rolvexIn(home, environment, entryCommand()));
    ASSERT_TRUE(rolvex.waitForText(17, "FRIENDS.ADR")) << rolvex.picture();
    EXPECT_TRUE(rolvex.waitForText(6, "Pat Friend"));
    EXPECT_TRUE(rolvex.waitForText(19, "No. of Books: 1"));
    quitWithZero(rolvex);
}

// A data folder that cannot be made: one line naming it and the reason, and
// the terminal never taken.
TEST(DesktopEntry, ADataFolderThatCannotBeMadeIsNamed) {
    TempDir home;
    writeFile("data", "a file where the data folder belongs");
    PtyEnvironment environment = kNoModem;
    environment.push_back({"HOME", home.path()});
    environment.push_back({"XDG_DATA_HOME", home.path() + "/data"});
    PtySession rolvex(rolvexIn(home, environment, entryCommand()));
    const auto end = rolvex.waitExit();
    ASSERT_TRUE(end && end->exited);
    EXPECT_EQ(end->status, 1);
    rolvex.settle(PtySession::Duration(50));
    EXPECT_EQ(rolvex.received(),
              "rolvex: making the data folder: " + home.path() + "/data/rolvex: Not a directory\r\n");
    EXPECT_EQ(directoryEntries(home.path()), std::vector<std::string>{"data"});
}

}  // namespace
