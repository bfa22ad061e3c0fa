// rolvex.prm: loading with defaults, incomplete and long files, the port
// check, and writing one setting.
#include <dirent.h>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "storage/storage.h"
#include "support/files.h"

namespace {

using storage::FileError;
using storage::ModemSettings;
using storage::padded;
using testsupport::fileExists;
using testsupport::readFile;
using testsupport::TempDir;
using testsupport::writeFile;

// A record is 35 characters, filled up with blanks. Records follow one another without a line end,
// so record n starts at byte (n - 1) * 35.
std::string rec(const std::string& text) { return padded(text, 35); }

// The four records in file order: init string, dial prefix, hangup command, port. Together they
// are 140 bytes.
const std::string kDefaults =
    rec("ATE1 S7=255 S11=50 V1 X4 S0=0") + rec("ATDT") + rec("ATH0") + rec("1");

// Counts the process's open descriptors through /proc, so it works only where that exists. The
// descriptor opendir itself uses is counted each time, which cancels out when two results are
// compared.
int openDescriptors() {
    int count = 0;
    DIR* fds = opendir("/proc/self/fd");
    while (dirent* e = readdir(fds)) count += e->d_name[0] != '.';
    // Without this every call would leave a descriptor open and raise the next count by one.
    closedir(fds);
    return count;
}

TEST(ModemSettingsTest, LoadCases) {
    struct Case {
        const char* what;
        // An empty string is a different case from nullopt: there the file exists with 0 bytes.
        std::optional<std::string> file;  // nullopt: no file
        std::int16_t ports;
        // A refused port becomes a bare "0" and not a padded record. A record that the file lacks
        // loads as an empty string.
        std::string init, dial, hangup, port;
        // The port check changes only the settings in memory. With port 3 on two ports, commPort
        // is "0" while the file keeps its 3; without a serial port the defaults are still written
        // with port 1.
        std::string fileAfter;
    } cases[] = {
        {"no file: defaults written", std::nullopt, 1, rec("ATE1 S7=255 S11=50 V1 X4 S0=0"),
         rec("ATDT"), rec("ATH0"), rec("1"), kDefaults},
        {"no file, no serial port", std::nullopt, 0, rec("ATE1 S7=255 S11=50 V1 X4 S0=0"),
         rec("ATDT"), rec("ATH0"), "0", kDefaults},
        {"0-byte file is like none", "", 2, rec("ATE1 S7=255 S11=50 V1 X4 S0=0"), rec("ATDT"),
         rec("ATH0"), rec("1"), kDefaults},
        {"17 bytes count as no record", "ATZ", 1, rec("ATE1 S7=255 S11=50 V1 X4 S0=0"),
         rec("ATDT"), rec("ATH0"), rec("1"), kDefaults},
        {"two records: not completed", rec("ATZ") + rec("ATDP"), 1, rec("ATZ"), rec("ATDP"), "",
         "", rec("ATZ") + rec("ATDP")},
        {"five records: the fifth ignored", rec("A") + rec("B") + rec("C") + rec("2") + rec("E"), 2,
         rec("A"), rec("B"), rec("C"), rec("2"), rec("A") + rec("B") + rec("C") + rec("2") + rec("E")},
        {"port 3 on two ports", rec("I") + rec("D") + rec("H") + rec("3"), 2, rec("I"), rec("D"),
         rec("H"), "0", rec("I") + rec("D") + rec("H") + rec("3")},
        {"port 1.5 on one port", rec("I") + rec("D") + rec("H") + rec("1.5"), 1, rec("I"), rec("D"),
         rec("H"), "0", rec("I") + rec("D") + rec("H") + rec("1.5")},
        {"a last record held in part", rec("I") + rec("D") + rec("H") + padded("2", 18), 2,
         rec("I"), rec("D"), rec("H"), rec("2"), rec("I") + rec("D") + rec("H") + padded("2", 18)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A directory per row, so that the rows without a file do not find the one left by the row
        // before.
        TempDir dir;
        if (c.file) writeFile("rolvex.prm", *c.file);
        ModemSettings m;
        m.serialPortCount = c.ports;
        // A value that loading must replace in every row, even where the file has no fourth record
        // and "" is expected.
        m.commPort = "stale";
        int before = openDescriptors();
        storage::loadModemSettings(m);
        EXPECT_EQ(openDescriptors(), before) << "the file stays open";
        EXPECT_EQ(m.initString, c.init);
        EXPECT_EQ(m.dialPrefix, c.dial);
        EXPECT_EQ(m.hangupCommand, c.hangup);
        EXPECT_EQ(m.commPort, c.port);
        EXPECT_EQ(readFile("rolvex.prm"), c.fileAfter);
    }
}

// The port is refused only if the number at its start is greater than the port count: 7 on 7 ports
// stays, 1.5 on one port does not. Leading blanks are skipped and anything after the number is
// ignored, so "2x" counts as 2. Text without a number counts as 0, which is why COM2 passes even
// with no ports, while .5 is above 0 and fails. An accepted port keeps its text and padding.
TEST(ModemSettingsTest, PortCheckUsesTheNumberAtTheStart) {
    struct Case {
        std::string port;
        std::int16_t ports;
        std::string after;
    } cases[] = {
        {rec("1"), 1, rec("1")},   {rec("2"), 1, "0"},      {rec("  2"), 2, rec("  2")},
        {rec("  3"), 2, "0"},      {rec("1.5"), 1, "0"},    {rec("1.5"), 2, rec("1.5")},
        {rec("1.0"), 1, rec("1.0")}, {rec("2x"), 1, "0"},    {rec("COM2"), 0, rec("COM2")},
        {"", 0, ""},               {rec("0"), 0, rec("0")}, {rec("7"), 7, rec("7")},
        {rec(".5"), 0, "0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("'" + c.port + "' on " + std::to_string(c.ports));
        ModemSettings m;
        m.commPort = c.port;
        m.serialPortCount = c.ports;
        storage::portCheck(m);
        EXPECT_EQ(m.commPort, c.after);
    }
}

TEST(ModemSettingsTest, WriteStoresOneRecordUpperCasedAndTrimmed) {
    TempDir dir;
    writeFile("rolvex.prm", kDefaults);
    ModemSettings m;
    m.serialPortCount = 1;
    storage::loadModemSettings(m);
    int before = openDescriptors();
    // Settings are numbered from 1 in record order, so 2 is the dial prefix. Memory and file must
    // end up with the same padded record, and the three other records stay as they were.
    storage::writeModemSetting(m, 2, "atdp 9,   ");
    EXPECT_EQ(openDescriptors(), before);
    EXPECT_EQ(m.dialPrefix, rec("ATDP 9,"));
    EXPECT_EQ(readFile("rolvex.prm"),
              rec("ATE1 S7=255 S11=50 V1 X4 S0=0") + rec("ATDP 9,") + rec("ATH0") + rec("1"));

    // 40 characters are cut to the 35 of a record, so the file stays at 4 * 35 = 140 bytes; the
    // fourth record starts at 105. The number is far above the one port set here, yet it is stored
    // as given: writing does not apply the port check.
    storage::writeModemSetting(m, 4, std::string(40, '9'));
    EXPECT_EQ(m.commPort, std::string(35, '9'));
    EXPECT_EQ(readFile("rolvex.prm").substr(105), std::string(35, '9'));
    EXPECT_EQ(readFile("rolvex.prm").size(), 140u);
}

// Records before the written one that the file lacks become blank, not zero bytes.
TEST(ModemSettingsTest, WriteBeyondTheEndBlankFillsTheGap) {
    TempDir dir;
    writeFile("rolvex.prm", rec("ATZ"));
    ModemSettings m;
    // The file ends at byte 35 and record 3 starts at 70, so bytes 35 to 69 have to be filled.
    // Nothing was loaded before: writing does not depend on it.
    storage::writeModemSetting(m, 3, "ath");
    EXPECT_EQ(readFile("rolvex.prm"), rec("ATZ") + rec("") + rec("ATH"));
}

TEST(ModemSettingsTest, FileErrorsNameTheFile) {
    {
        TempDir dir;
        // A directory in the file's place makes both reading and writing fail, even for root, whom
        // file permissions would not stop.
        ASSERT_EQ(mkdir("rolvex.prm", 0755), 0);
        ModemSettings m;
        try {
            storage::loadModemSettings(m);
            FAIL() << "loaded from a directory";
        } catch (const FileError& e) {
            EXPECT_STREQ(e.what(), "reading modem settings: rolvex.prm: Is a directory");
        }
        try {
            storage::writeModemSetting(m, 1, "ATZ");
            FAIL() << "wrote into a directory";
        } catch (const FileError& e) {
            EXPECT_STREQ(e.what(), "writing modem settings: rolvex.prm: Is a directory");
        }
    }
    {
        TempDir dir;
        // Every write to /dev/full fails for lack of space.
        ASSERT_EQ(symlink("/dev/full", "rolvex.prm"), 0);
        ModemSettings m;
        try {
            // The error speaks of writing although loading was asked for: when loading finds no
            // settings it writes the defaults itself, and that write is what fails.
            storage::loadModemSettings(m);
            FAIL() << "defaults written to a full device";
        } catch (const FileError& e) {
            EXPECT_STREQ(e.what(), "writing modem settings: rolvex.prm: No space left on device");
        }
    }
}

}  // namespace
