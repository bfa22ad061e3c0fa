// The console: the one picture of the screen (PC text pages), the keyboard and
// the clock. Everything else in Rolvex draws into page 0 through these calls;
// only a Device sends cells to a terminal.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <poll.h>
#include <string>
#include <string_view>

namespace console {

inline constexpr int kRows = 25;
inline constexpr int kColumns = 80;
inline constexpr int kPageBytes = kRows * kColumns * 2;  // 4000
inline constexpr int kPageStride = 4096;
inline constexpr int kPageCount = 4;

// One text page as the display memory lays it out: character, attribute, per cell.
using ScreenImage = std::array<std::uint8_t, kPageBytes>;

// Four pages of 4096 bytes; page 0 is the one shown.
struct VideoMemory {
    std::array<std::uint8_t, kPageCount * kPageStride> bytes{};
    std::uint8_t* page(int p) { return bytes.data() + p * kPageStride; }
    const std::uint8_t* page(int p) const { return bytes.data() + p * kPageStride; }
};

// A key as the PC keyboard gives it: a character code (sign-extended byte) with
// extended 0, or a scan code with extended 1.
struct Key {
    std::int16_t code = 0;
    std::int16_t extended = 0;
    friend bool operator==(const Key&, const Key&) = default;
};

enum class CursorShape { Overwrite, Insert, Redraw };

// A day of the local calendar.
struct Date {
    int year = 1980;
    int month = 1;  // 1..12
    int day = 1;    // 1..31
    friend bool operator==(const Date&, const Date&) = default;
};

struct CursorState {
    int row = 1;     // 1..25
    int column = 1;  // 1..80
    bool visible = false;
    CursorShape shape = CursorShape::Overwrite;
    friend bool operator==(const CursorState&, const CursorState&) = default;
};

// What the console needs from a terminal: the real one (Terminal) or the
// in-memory one of the tests (HeadlessTerminal).
class Device {
public:
    virtual ~Device() = default;
    // The screen and cursor found at start (the blank alternate screen on a terminal).
    virtual void initialScreen(ScreenImage& image, CursorState& cursor) = 0;
    // Shows page 0 and the cursor; sends only the cells that changed.
    virtual void present(const std::uint8_t* page0, const CursorState& cursor) = 0;
    // True when a key is queued; the key stays queued.
    virtual bool keyWaiting() = 0;
    // Blocks until a key is there and takes it.
    virtual Key takeKey() = 0;
    // Seconds on a monotonic clock.
    virtual double clock() = 0;
    // Blocks until clock() >= deadline; typed keys stay queued.
    virtual void sleepUntil(double deadline) = 0;
    // Blocks until one of fds has an event it asks for (a printer, a port),
    // Esc is typed, or clock() >= deadline (negative: no deadline). True when
    // Esc ended the wait: that Esc is taken, wherever it stands among the
    // typed keys; every other key stays queued.
    virtual bool waitForDevices(pollfd* fds, std::size_t count, double deadline) = 0;
    virtual void bell() = 0;
    // The descriptor of the terminal shown on, -1 when there is none: the
    // speaker's tone ioctl on a Linux virtual console goes to it. By default
    // standard output, where the real terminal runs, when it is a terminal.
    virtual int terminalDescriptor() const;
    // Today on the local calendar (the printed layouts carry it).
    virtual Date today();
    // True when the display is to be treated as a monochrome adapter.
    virtual bool monochrome() const = 0;
};

// The terminal's clock: seconds of the monotonic clock.
double monotonicSeconds();

// foreground + (background AND 15) * 16, no other masking.
std::int16_t makeAttribute(std::int16_t foreground, std::int16_t background);

class Console {
public:
    explicit Console(Device& device);

    Device& device() { return device_; }
    VideoMemory& memory() { return memory_; }
    const VideoMemory& memory() const { return memory_; }

    // --- primitives ---
    std::int16_t saveScreen(ScreenImage& buffer, std::int16_t page) const;
    std::int16_t restoreScreen(const ScreenImage& buffer, std::int16_t page);
    // Writes into page 0 from (row, column) in display-memory order; cut at the
    // end of the page. Neither the cursor nor the current colours change.
    void writeDirect(std::string_view text, int row, int column, int attribute);
    Key readKey();                // presents, then blocks for a key
    std::int16_t keyReady();      // -1 when a key waits, else 0; never consumes
    void waitSeconds(int seconds);  // presents, sleeps; keys stay queued
    void pause(double seconds);     // the same for a part of a second (a tone's time)
    // Presents, then waits on devices as Device::waitForDevices, for at most
    // seconds (negative: no limit). True when Esc ended the wait.
    bool waitOnDevices(pollfd* fds, std::size_t count, double seconds);
    Date today() { return device_.today(); }

    // --- console services ---
    void setColours(int foreground, int background);  // foreground 0..31 (16..31 blink)
    int foreground() const { return foreground_; }
    int background() const { return background_; }
    int currentAttribute() const;
    void moveTo(int row, int column);  // keeps the hardware cursor as it is
    int cursorRow() const { return cursor_.row; }
    int cursorColumn() const { return cursor_.column; }
    void write(std::string_view text);
    void writeLine(std::string_view text);
    void writeNumber(int value);  // sign position, digits, one blank
    void clearScreen();           // whole page in the current colours, cursor home
    // Fills rows top..bottom, columns left..right with blanks in attribute.
    void clearArea(int top, int left, int bottom, int right, int attribute);
    std::uint8_t cellCharacter(int row, int column) const;
    std::uint8_t cellAttribute(int row, int column) const;
    // Teletype output: the character at the cursor keeping the cell's
    // attribute, cursor one on; 7 sounds the bell instead.
    void teletype(std::uint8_t character);
    void beep();
    int terminalDescriptor() const { return device_.terminalDescriptor(); }

    // --- hardware cursor (visible only inside the field editor) ---
    CursorState cursor() const { return cursor_; }
    void setCursor(const CursorState& cursor) { cursor_ = cursor; }
    void showCursor(CursorShape shape);
    void hideCursor();
    bool monochrome() const { return device_.monochrome(); }

    // --- presentation ---
    void present();
    // During long work: presents at most every ~30 ms so counters move.
    void presentIfDue();

private:
    Device& device_;
    VideoMemory memory_{};
    CursorState cursor_{};
    int foreground_ = 7;
    int background_ = 0;
    double lastPresent_ = -1.0;
};

}  // namespace console
