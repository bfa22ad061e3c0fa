/*
 * Draws into an 80 by 25 text page held in memory and shows it only when a present is made. Text
 * output, from write to clearArea, ends in writeDirect, which stores character and attribute pairs
 * in page 0; the Device sees them when present hands it that page with the cursor. readKey and the
 * waits present before they block, so the user looks at the current picture meanwhile. write and
 * clearScreen share the cursor and the current colours, while teletype uses the cursor but keeps
 * the colours already in the cell.
 */
#include "console/console.h"

#include <algorithm>
#include <cstring>
#include <unistd.h>
#include <ctime>

namespace console {

namespace {
constexpr double kPresentInterval = 0.030;

bool validPage(int page) { return page >= 0 && page < kPageCount; }
}  // namespace

int Device::terminalDescriptor() const { return isatty(STDOUT_FILENO) ? STDOUT_FILENO : -1; }
Date Device::today() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // struct tm counts years from 1900 and months from 0, so 124 and 0 become 2024 and 1.
    return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
}

std::int16_t makeAttribute(std::int16_t foreground, std::int16_t background) {
    return static_cast<std::int16_t>(foreground + (background & 15) * 16);
}

// The device's first picture fills page 0 only; the other pages stay zeroed. The cursor keeps the
// position the device reports but starts hidden, whatever the device says.
Console::Console(Device& device) : device_(device) {
    ScreenImage start{};
    device_.initialScreen(start, cursor_);
    std::memcpy(memory_.page(0), start.data(), kPageBytes);
    cursor_.visible = false;
}

std::int16_t Console::saveScreen(ScreenImage& buffer, std::int16_t page) const {
    if (!validPage(page)) return -1;
    std::memcpy(buffer.data(), memory_.page(page), kPageBytes);
    return 0;
}

std::int16_t Console::restoreScreen(const ScreenImage& buffer, std::int16_t page) {
    if (!validPage(page)) return -1;
    std::memcpy(memory_.page(page), buffer.data(), kPageBytes);
    return 0;
}

void Console::writeDirect(std::string_view text, int row, int column, int attribute) {
    std::uint8_t* page = memory_.page(0);
    // Rows and columns count from 1 and a cell takes two bytes, so row 2, column 1 is offset 160.
    // Text that passes column 80 runs on into the next row.
    long offset = (static_cast<long>(row - 1) * kColumns + (column - 1)) * 2;
    for (char c : text) {
        if (offset >= kPageBytes) break;  // cut at the end of page 0
        if (offset >= 0) {                // and nothing before its start
            page[offset] = static_cast<std::uint8_t>(c);
            page[offset + 1] = static_cast<std::uint8_t>(attribute & 0xFF);
        }
        // Characters before the page start still advance the offset, so the rest of the text lands
        // in its proper cells.
        offset += 2;
    }
}

// Character codes above 127 reach the caller negative: 0x82 comes back as -126. Scan codes pass
// unchanged.
Key Console::readKey() {
    present();
    Key key = device_.takeKey();
    // Character codes arrive as the sign-extended byte whatever the device gave.
    if (key.extended == 0) key.code = static_cast<std::int8_t>(key.code & 0xFF);
    return key;
}

// Does not present, so a loop that polls here must present what it draws.
std::int16_t Console::keyReady() { return device_.keyWaiting() ? -1 : 0; }

void Console::waitSeconds(int seconds) {
    if (seconds <= 0) return;
    present();
    // The deadline is taken after the present, so time spent drawing does not shorten the wait.
    device_.sleepUntil(device_.clock() + seconds);
}

void Console::pause(double seconds) {
    if (seconds <= 0) return;
    present();
    device_.sleepUntil(device_.clock() + seconds);
}

bool Console::waitOnDevices(pollfd* fds, std::size_t count, double seconds) {
    present();
    return device_.waitForDevices(fds, count, seconds < 0 ? -1.0 : device_.clock() + seconds);
}

void Console::setColours(int foreground, int background) {
    foreground_ = foreground;
    background_ = background;
}

int Console::currentAttribute() const {
    // Foreground 20 on background 1 gives 4, 0x10 and the blink bit 0x80, together 0x94.
    int attribute = (foreground_ & 15) | ((background_ & 7) << 4);
    if (foreground_ & 16) attribute |= 0x80;
    return attribute;
}

void Console::moveTo(int row, int column) {
    cursor_.row = std::clamp(row, 1, kRows);
    cursor_.column = std::clamp(column, 1, kColumns);
}

void Console::write(std::string_view text) {
    const int attribute = currentAttribute();
    for (char c : text) {
        writeDirect(std::string_view(&c, 1), cursor_.row, cursor_.column, attribute);
        // Nothing scrolls: at row 25, column 80 the cursor stays, and further characters overwrite
        // that cell.
        if (cursor_.column < kColumns) {
            ++cursor_.column;
        } else if (cursor_.row < kRows) {
            cursor_.column = 1;
            ++cursor_.row;
        }
    }
}

void Console::writeLine(std::string_view text) {
    write(text);
    cursor_.column = 1;
    if (cursor_.row < kRows) ++cursor_.row;
}

// The sign position is a blank for zero and above: 7 is written as " 7 ", -5 as "-5 ".
void Console::writeNumber(int value) {
    std::string text = value < 0 ? "-" : " ";
    text += std::to_string(value < 0 ? -static_cast<long>(value) : value);
    text += ' ';
    write(text);
}

void Console::clearScreen() {
    clearArea(1, 1, kRows, kColumns, currentAttribute());
    cursor_.row = 1;
    cursor_.column = 1;
}

void Console::clearArea(int top, int left, int bottom, int right, int attribute) {
    top = std::max(top, 1);
    left = std::max(left, 1);
    bottom = std::min(bottom, kRows);
    right = std::min(right, kColumns);
    // Must come before the string is built, as a negative width would turn into a huge unsigned
    // length.
    if (left > right) return;
    const std::string blanks(right - left + 1, ' ');
    for (int row = top; row <= bottom; ++row) writeDirect(blanks, row, left, attribute);
}

std::uint8_t Console::cellCharacter(int row, int column) const {
    if (row < 1 || row > kRows || column < 1 || column > kColumns) return ' ';
    return memory_.page(0)[((row - 1) * kColumns + (column - 1)) * 2];
}

std::uint8_t Console::cellAttribute(int row, int column) const {
    if (row < 1 || row > kRows || column < 1 || column > kColumns) return 0;
    return memory_.page(0)[((row - 1) * kColumns + (column - 1)) * 2 + 1];
}

void Console::teletype(std::uint8_t character) {
    if (character == 7) {
        beep();
        return;
    }
    const char c = static_cast<char>(character);
    writeDirect(std::string_view(&c, 1), cursor_.row, cursor_.column,
                cellAttribute(cursor_.row, cursor_.column));
    if (cursor_.column < kColumns) {
        ++cursor_.column;
    } else if (cursor_.row < kRows) {
        cursor_.column = 1;
        ++cursor_.row;
    }
}

void Console::beep() { device_.bell(); }

void Console::showCursor(CursorShape shape) {
    cursor_.visible = true;
    cursor_.shape = shape;
}

void Console::hideCursor() { cursor_.visible = false; }

void Console::present() {
    device_.present(memory_.page(0), cursor_);
    lastPresent_ = device_.clock();
}

void Console::presentIfDue() {
    // lastPresent_ starts at -1, so the first call presents at any clock reading from 0 up.
    if (device_.clock() - lastPresent_ >= kPresentInterval) present();
}

}  // namespace console
