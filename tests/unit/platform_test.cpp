// The directory search and pattern matching on a real directory; the serial
// port count from ROLVEX_COM1..4; the user's data folder.
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <gtest/gtest.h>
#include <optional>
#include <pwd.h>
#include <set>
#include <string>
#include <cstdio>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <vector>

#include "platform/platform.h"
#include "support/environment.h"
#include "support/files.h"

namespace {

using testsupport::TempDir;
using testsupport::writeFile;

TEST(MatchesPatternTest, DosPatternsWithoutRegardToCase) {
    struct Case {
        const char* name;
        const char* pattern;
        bool matches;
    } cases[] = {
        {"HOME.ADR", "*.adr", true},   {"home.adr", "*.ADR", true},  {"Work.Adr", "*.adr", true},
        {"a.b.adr", "*.adr", true},    {".adr", "*.adr", true},      {"home.adrx", "*.adr", false},
        {"homeadr", "*.adr", false},   {"home.ad", "*.adr", false},  {"home.adr.bak", "*.adr", false},
        {"x.y", "*.*", true},          {"README", "*.*", true},      {"A.ADR", "?.adr", true},
        {"AB.ADR", "?.adr", false},    {".ADR", "?.adr", false},     {"HOME.OLD", "*.old", true},
        {"h.new", "*.new", true},      {"HOME.adr", "HOME.*", true}, {"HOME", "HOME.*", true},
        {"HOMER", "HOME.*", false},    {"rolvex.prm", "*.adr", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " ~ " + c.pattern);
        EXPECT_EQ(platform::matchesPattern(c.name, c.pattern), c.matches);
    }
}

// The names of the current directory in the order the system lists them.
std::vector<std::string> listed() {
    std::vector<std::string> names;
    DIR* dir = opendir(".");
    while (dirent* e = readdir(dir)) names.push_back(e->d_name);
    closedir(dir);
    return names;
}

std::vector<std::string> searchAll(platform::DirectorySearch& search, const std::string& pattern) {
    std::vector<std::string> names;
    std::int16_t done = 0;
    for (int guard = 0; guard < 1000; ++guard) {
        std::string name = search.next(pattern, done);
        if (done) {
            EXPECT_EQ(name, "");
            return names;
        }
        names.push_back(name);
    }
    ADD_FAILURE() << "the search never set done";
    return names;
}

class DirectorySearchTest : public ::testing::Test {
protected:
    TempDir dir;
};

TEST_F(DirectorySearchTest, ReturnsMatchingFilesInDirectoryOrderAsBareNames) {
    // Enough names that the system's order is unlikely to be the creation order.
    std::set<std::string> books;
    for (int i = 0; i < 30; ++i) {
        std::string name = (i % 3 == 0 ? "BOOK" : i % 3 == 1 ? "book" : "Book") + std::to_string(i) +
                           (i % 2 ? ".ADR" : ".adr");
        writeFile(name, "");
        books.insert(name);
    }
    writeFile("notes.txt", "");
    writeFile("x.adrs", "");
    writeFile("rolvex.prm", "");
    ASSERT_EQ(mkdir("folder.adr", 0755), 0);                // directories are not books
    ASSERT_EQ(symlink("BOOK0.adr", "link.adr"), 0);         // a link to a book is one
    ASSERT_EQ(symlink("missing.adr", "dead.adr"), 0);       // a link to nothing is not
    ASSERT_EQ(symlink("folder.adr", "linkdir.adr"), 0);     // nor a link to a directory
    books.insert("link.adr");

    std::vector<std::string> want;
    for (const std::string& name : listed())
        if (books.count(name)) want.push_back(name);

    platform::DirectorySearch search;
    EXPECT_EQ(searchAll(search, "*.adr"), want);
}

TEST_F(DirectorySearchTest, DoneFlagAndStartingOver) {
    writeFile("A.adr", "");
    writeFile("B.adr", "");
    platform::DirectorySearch search;
    std::vector<std::string> first = searchAll(search, "*.adr");
    ASSERT_EQ(first.size(), 2u);
    // The call after the flag was set starts again from the beginning.
    EXPECT_EQ(searchAll(search, "*.adr"), first);
    // A new file is seen by the next search.
    writeFile("C.adr", "");
    EXPECT_EQ(searchAll(search, "*.adr").size(), 3u);
    EXPECT_EQ(searchAll(search, "*.txt"), std::vector<std::string>{});
}

TEST_F(DirectorySearchTest, EmptyDirectorySetsDoneAtOnce) {
    platform::DirectorySearch search;
    std::int16_t done = 0;
    EXPECT_EQ(search.next("*.adr", done), "");
    EXPECT_NE(done, 0);
}

// Keeps ROLVEX_COM1..4 as they were around each case.
class SerialPortTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (int i = 0; i < 4; ++i) {
            const char* value = getenv(name(i + 1).c_str());
            saved_[i] = value ? std::optional<std::string>(value) : std::nullopt;
        }
    }
    void TearDown() override {
        for (int i = 0; i < 4; ++i) set(i + 1, saved_[i]);
    }
    static std::string name(int port) { return "ROLVEX_COM" + std::to_string(port); }
    static void set(int port, const std::optional<std::string>& value) {
        if (value)
            setenv(name(port).c_str(), value->c_str(), 1);
        else
            unsetenv(name(port).c_str());
    }

private:
    std::optional<std::string> saved_[4];
};

TEST_F(SerialPortTest, CountsConsecutiveSettingsFromCom1) {
    using V = std::optional<std::string>;
    struct Case {
        V com[4];
        int count;
    } cases[] = {
        {{"", V{}, V{}, V{}}, 0},
        {{"", "/dev/ttyS1", V{}, V{}}, 0},
        {{"/dev/pts/3", V{}, V{}, V{}}, 1},
        {{"/dev/a", "/dev/b", V{}, V{}}, 2},
        {{"/dev/a", "", "/dev/c", V{}}, 1},
        {{"/dev/a", V{}, "/dev/c", "/dev/d"}, 1},
        {{"/dev/a", "/dev/b", "/dev/c", "/dev/d"}, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        for (int i = 0; i < 4; ++i) set(i + 1, c.com[i]);
        EXPECT_EQ(platform::serialPortCount(), c.count);
        for (int port = 1; port <= 4; ++port)
            EXPECT_EQ(platform::serialDevice(port), port <= c.count ? *c.com[port - 1] : "");
    }
}

TEST_F(SerialPortTest, WithoutCom1TheMachinesPortsCount) {
    for (int port = 1; port <= 4; ++port) set(port, std::nullopt);
    set(2, "/dev/ignored");  // only COM1 switches to the settings
    int count = platform::serialPortCount();
    EXPECT_GE(count, 0);
    EXPECT_LE(count, 7);
    for (int port = 1; port <= count; ++port) {
        std::string device = platform::serialDevice(port);
        EXPECT_EQ(device.rfind("/dev/tty", 0), 0u) << device;
        EXPECT_EQ(access(device.c_str(), F_OK), 0) << device;
    }
    EXPECT_EQ(platform::serialDevice(count + 1), "");
}

// The devices the kernel's console is on, by /sys/class/tty/console/active.
std::set<dev_t> consoleDevices() {
    std::set<dev_t> devices;
    std::string active = testsupport::fileExists("/sys/class/tty/console/active")
                             ? testsupport::readFile("/sys/class/tty/console/active")
                             : "";
    for (char& c : active) c = c == '\n' ? ' ' : c;
    std::size_t at = 0;
    while ((at = active.find_first_not_of(' ', at)) != std::string::npos) {
        const std::size_t end = active.find(' ', at);
        const std::string name = active.substr(at, end == std::string::npos ? end : end - at);
        unsigned major = 0, minor = 0;
        const std::string dev = "/sys/class/tty/" + name + "/dev";
        if (testsupport::fileExists(dev) && std::sscanf(testsupport::readFile(dev).c_str(), "%u:%u", &major, &minor) == 2)
            devices.insert(makedev(major, minor));
        at = end;
    }
    return devices;
}

// Where the console is on a serial port (ttyS0 on many servers and boards),
// that port is no modem's: Dial would write into the console.
TEST_F(SerialPortTest, TheConsoleIsNeverCountedAsAPort) {
    for (int port = 1; port <= 4; ++port) set(port, std::nullopt);
    const std::set<dev_t> console = consoleDevices();
    const int count = platform::serialPortCount();
    for (int port = 1; port <= count; ++port) {
        const std::string device = platform::serialDevice(port);
        struct stat st {};
        ASSERT_EQ(stat(device.c_str(), &st), 0) << device;
        EXPECT_EQ(console.count(st.st_rdev), 0u) << device << " is the console";
    }
}

// --- the data folder ---

TEST(DataFolderTest, FromXdgDataHomeElseTheHomeFolder) {
    const passwd* user = getpwuid(getuid());
    ASSERT_NE(user, nullptr);
    const std::string ownHome = std::string(user->pw_dir) + "/.local/share/rolvex";
    using V = std::optional<std::string>;
    struct Case {
        const char* what;
        V dataHome, home;
        std::string folder;
    } cases[] = {
        {"XDG_DATA_HOME", "/srv/data", "/home/u", "/srv/data/rolvex"},
        {"XDG_DATA_HOME empty counts as unset", "", "/home/u", "/home/u/.local/share/rolvex"},
        {"XDG_DATA_HOME relative counts as unset", "data", "/home/u", "/home/u/.local/share/rolvex"},
        {"no XDG_DATA_HOME", V{}, "/home/u", "/home/u/.local/share/rolvex"},
        {"no HOME either: the password database", V{}, V{}, ownHome},
        {"HOME relative: the password database", V{}, "u", ownHome},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::Environment environment({{"XDG_DATA_HOME", c.dataHome}, {"HOME", c.home}});
        EXPECT_EQ(platform::dataFolder(), c.folder);
    }
}

mode_t modeOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST(DataFolderTest, MadeWhenMissingForTheUserAlone) {
    TempDir dir;
    const std::string dataHome = dir.path() + "/new/share";
    testsupport::Environment environment({{"XDG_DATA_HOME", dataHome}});
    std::string folder;
    ASSERT_EQ(platform::enterDataFolder(folder), 0) << std::strerror(errno);
    EXPECT_EQ(folder, dataHome + "/rolvex");
    for (const std::string& made : {dir.path() + "/new", dataHome, folder}) {
        EXPECT_EQ(modeOf(made), 0700u) << made;
    }
    char here[4096];
    ASSERT_NE(getcwd(here, sizeof here), nullptr);
    EXPECT_EQ(std::string(here), folder);
}

TEST(DataFolderTest, AnExistingFolderIsUsedAsItIs) {
    TempDir dir;
    ASSERT_EQ(mkdir("rolvex", 0755), 0);
    writeFile("rolvex/HOME.ADR", "");
    testsupport::Environment environment({{"XDG_DATA_HOME", dir.path()}});
    std::string folder;
    ASSERT_EQ(platform::enterDataFolder(folder), 0) << std::strerror(errno);
    EXPECT_EQ(modeOf(folder), 0755u);
    EXPECT_TRUE(testsupport::fileExists("HOME.ADR"));
}

TEST(DataFolderTest, AFileInTheWayIsAnError) {
    for (const char* inTheWay : {"share", "share/rolvex"}) {
        SCOPED_TRACE(inTheWay);
        TempDir dir;
        if (std::string(inTheWay) != "share") {
            ASSERT_EQ(mkdir("share", 0700), 0);
        }
        writeFile(inTheWay, "not a folder");
        testsupport::Environment environment({{"XDG_DATA_HOME", dir.path() + "/share"}});
        std::string folder;
        errno = 0;
        EXPECT_EQ(platform::enterDataFolder(folder), -1);
        EXPECT_EQ(errno, ENOTDIR);
        EXPECT_EQ(folder, dir.path() + "/share/rolvex");
        char here[4096];
        ASSERT_NE(getcwd(here, sizeof here), nullptr);
        EXPECT_EQ(std::string(here), dir.path());
    }
}

}  // namespace
