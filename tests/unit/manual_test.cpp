// rolvex(1) names every setting, file and menu-bar command the program knows.
// The names come from the program's own tables, so a new one cannot be left
// out of the page.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "mainscreen/mainscreen.h"
#include "platform/platform.h"
#include "storage/storage.h"

namespace {

std::string page(const std::string& name) {
    std::ifstream in(std::string(MAN_DIR) + "/" + name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(ManualPage, NamesEverySetting) {
    const std::string text = page("rolvex.1");
    ASSERT_FALSE(text.empty());
    auto expectNamed = [&](const char* name) {
        EXPECT_NE(text.find(std::string("Ev ") + name), std::string::npos) << name;
    };
    for (const char* name : platform::kPrinterSettings) expectNamed(name);
    for (const char* name : platform::kSerialSettings) expectNamed(name);
    for (const char* name : platform::kDriveSettings) expectNamed(name);
    for (const char* name : {platform::kVdirSetting, "ROLVEX_DIALER", "TERM", "NO_COLOR", "XDG_DATA_HOME", "HOME"})
        expectNamed(name);
}

TEST(ManualPage, NamesEveryFile) {
    const std::string text = page("rolvex.1");
    for (const std::string& name :
         {std::string(mainscreen::kBookPattern), std::string(mainscreen::kDefaultBook),
          std::string(storage::kParameterFile), "*" + std::string(mainscreen::kBackupExtension)}) {
        EXPECT_NE(text.find(".It Pa " + name), std::string::npos) << name;
    }
}

// Each command as ".It Ic F Ns ile": its key letter, then the rest of its name.
TEST(ManualPage, NamesEveryMenuBarCommand) {
    const std::string text = page("rolvex.1");
    const auto commands = mainscreen::menuBarCommands();
    ASSERT_EQ(commands.size(), 11u);
    for (const std::string& command : commands) {
        const std::string entry = ".It Ic " + command.substr(0, 1) + " Ns " + command.substr(1);
        EXPECT_NE(text.find(entry), std::string::npos) << command;
    }
}

}  // namespace
