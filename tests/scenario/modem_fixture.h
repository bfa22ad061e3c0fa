// What the Dial and Install scenarios share: rolvex.prm's bytes and screens
// drawn through the console's own calls to compare against.
#pragma once

#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "console/console.h"
#include "console/headless_terminal.h"
#include "storage/storage.h"
#include "support/picture.h"

namespace fixture {

// rolvex.prm's four settings as the program first writes them: init, prefix,
// hang-up, comm port.
inline const std::vector<std::string> kDefaultSettings = {"ATE1 S7=255 S11=50 V1 X4 S0=0", "ATDT", "ATH0", "1"};

// rolvex.prm holding these settings, each blank-filled to its 35 bytes.
inline std::string prm(const std::vector<std::string>& values) {
    std::string bytes;
    for (const auto& v : values) bytes += storage::padded(v, storage::kSettingSize);
    return bytes;
}

inline void expectSameScreen(const console::ScreenImage& actual, const console::ScreenImage& expected) {
    EXPECT_EQ(testsupport::picture(actual.data()), testsupport::picture(expected.data()));
    EXPECT_EQ(testsupport::attributePicture(actual.data()), testsupport::attributePicture(expected.data()));
}

// The page before with more drawn over it.
inline console::ScreenImage drawnOver(const console::ScreenImage& before,
                                      const std::function<void(console::Console&)>& draw) {
    console::HeadlessTerminal device;
    device.startImage = before;
    console::Console c(device);
    draw(c);
    console::ScreenImage out{};
    c.saveScreen(out, 0);
    return out;
}

}  // namespace fixture
