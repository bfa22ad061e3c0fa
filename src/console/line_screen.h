// A line console for bookshift: on a terminal it clears and places lines with
// terminfo on the normal screen (what it shows stays after it ends); otherwise
// it writes the same texts as plain lines, so it can be scripted.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace console {

class LineScreen {
public:
    LineScreen();  // looks at standard output and standard input
    ~LineScreen();
    LineScreen(const LineScreen&) = delete;
    LineScreen& operator=(const LineScreen&) = delete;

    bool onTerminal() const { return terminal_; }

    // Colours for what follows, 0..7 as on the PC (7 on 0 is light grey on black).
    void setColours(int foreground, int background);
    // Clears the screen and homes the cursor; nothing when not on a terminal.
    void clear();
    // One line at the cursor (below a text placed with at), then a new line.
    void line(std::string_view text);
    // Text at row, column (from 1) on a terminal; a plain line otherwise. Shown at once.
    void at(int row, int column, std::string_view text);
    // One key, without echo on a terminal; otherwise the next byte of standard
    // input. -1 at the end of input. Continued after a stop, it takes the key
    // mode again and shows the screen again.
    int readKey();
    // Ends the last line, gives the terminal its usual colours, flushes.
    void finish();

private:
    // What was shown since the screen was last cleared, to show it again.
    struct Shown {
        int row = 0;  // 0: a line at the cursor
        int column = 0;
        std::string text;
    };
    void redraw();

    std::vector<Shown> shown_;
    int foreground_ = -1, background_ = -1;
    bool terminal_ = false;
    bool midLine_ = false;   // the cursor was placed: the line is not ended
    bool coloured_ = false;
};

}  // namespace console
