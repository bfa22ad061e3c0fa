// What the terminal keeps between calls, shared by the files of the real
// terminal: the presenter (presenter.cpp), the keys (terminal_keys.cpp) and
// the taking and giving back (terminal.cpp).
#pragma once

#include <array>
#include <bitset>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <termios.h>

#include "console/keymap.h"
#include "console/terminal.h"
#include "console/terminfo.h"

namespace console {

constexpr std::string_view kOtherKeysOn = "\x1b[>4;1m";   // xterm modifyOtherKeys: Ctrl+Enter et al.
constexpr std::string_view kOtherKeysOff = "\x1b[>4m";
constexpr int kOverwriteStyle = 3;  // DECSCUSR blinking underline
constexpr int kInsertStyle = 1;     // DECSCUSR blinking block

// No screen draws below row 23: rows 24 and 25 are only ever cleared.
constexpr int kLeastRows = 23;
// The most one row of cells can take on the wire: a colour change and a
// three-byte glyph per cell, the cursor move and the resets around it.
constexpr int kRowBytes = kColumns * 32 + 128;

// The key decoder's set-up for this terminal: the family by TERM, the erase
// character by the modes found at start or terminfo, the terminal's own keys.
KeyboardSetup keyboardSetup(const std::string& term, const termios& saved);

struct Terminal::State {
    explicit State(KeyboardSetup setup) : decoder(std::move(setup)) {}

    SCREEN* screen = nullptr;
    FILE* output = nullptr;  // ncurses writes here: the pipe's write end
    int outputRead = -1;
    // Until the first page is shown, what ncurses and we send waits in the
    // pipe: the whole first screen then reaches the terminal in one write.
    bool holding = false;
    int wakeRead = -1;
    int wakeWrite = -1;
    std::size_t bytesSent = 0;
    bool restored = false;

    ColourMode mode = ColourMode::Monochrome;
    std::array<Look, 256> looks{};
    std::array<wchar_t, 256> glyphs{};
    // Each look's blank cell, made by setcchar (and its colour pair defined)
    // when the look is first drawn. Every glyph is one column wide, so a cell
    // is that blank with the glyph in place of the space.
    std::array<cchar_t, 256> lookCells;  // only the made ones are read
    std::bitset<256> lookCellMade;
    std::bitset<256> pairDefined;

    std::string cursorStyle;  // DECSCUSR through terminfo Ss, or "" (then curs_set 1 / 2)
    std::string cursorStyleReset;
    bool otherKeys = false;

    KeyDecoder decoder;
    double escapeDelay = 0.025;
    double lastByte = 0.0;

    ScreenImage wanted{};   // the last page handed to present
    ScreenImage shown{};    // what ncurses has been given
    bool shownValid = false;
    CursorState cursor{};
    bool cursorShown = false;
    std::optional<CursorShape> shapeShown;
    bool styleChanged = false;  // Ss was sent: Se puts the user's shape back

    int rows = kRows;
    int columns = kColumns;
    // Where page 0's top-left cell sits: the page in the middle of a larger window.
    int top = 0;
    int left = 0;
    bool tooSmall = false;
    int rowsPerUpdate = kRows;  // rows of cells handed to ncurses between drains

    ~State();

    // --- presenter.cpp ---
    // Forwards what ncurses wrote (nothing while holding).
    void drain();
    // Ends the holding and forwards what waited.
    void release();
    // Drops what ncurses wrote.
    void discardOutput();
    // Our own sequences go straight out, behind what ncurses has sent.
    void send(std::string_view bytes);
    // The sequences the signal handlers send, for the size and cursor of now.
    void updateHandover();
    void readSize();
    void showTooSmall();
    void draw();
    const cchar_t& lookCell(std::uint8_t attribute);
    void showCursorShape();
    // Everything again, as after a resize or a stop.
    void redrawAll();
    // Resizes and continues reported by the signal handlers.
    void handleWakeUps();

    // --- terminal_keys.cpp ---
    // ESCDELAY, in milliseconds, when the user has set it.
    void readEscapeDelay();
    [[noreturn]] void terminalGone();
    // Takes the bytes that have arrived, without waiting.
    void readInput();
    void expireIfDue();
    // Keys typed while the screen cannot be shown would act unseen: they are
    // refused with a beep. Esc leaves the program.
    void dropKeysWhileTooSmall();
};

}  // namespace console
