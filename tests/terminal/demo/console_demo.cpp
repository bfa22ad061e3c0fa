// console_demo: the console on the real terminal, for the terminal tests and
// for a look by hand. Ctrl+Q ends glyphs, keys, peek and cursor.
//
//   console_demo glyphs        codes 0..255 at row 1 + code / 16, column 1 + code % 16;
//                              '#' in foreground f on background b at row 18 + b,
//                              column 21 + f, blinking at column 41 + f
//   console_demo keys [file]   each key as (code,extended) on the screen, and as
//                              "code extended" lines in file; Ctrl+G beeps
//   console_demo peek [file]   sleeps a second at a time; when a key waits, writes
//                              "ready ready code extended ready-after" to file
//   console_demo cursor [file] cursor at row 5, column 10: i insert, o overwrite,
//                              h hide, s show
//   console_demo mosaic        every cell in colours other than its neighbour's (the
//                              largest update there is), "END" at row 25
//   console_demo wait N        waits N seconds, shows "done", ends on the next key
//   console_demo fail          ends with an error after the first key
//   console_demo stderr        writes a line to standard error, ends on the next key
#include <algorithm>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "console/console.h"
#include "console/terminal.h"

namespace {

constexpr console::Key kCtrlQ{17, 0};
constexpr int kTitle = 15 + 1 * 16;  // 15 on 1
constexpr int kText = 7;

std::string pair(console::Key key) {
    return "(" + std::to_string(key.code) + "," + std::to_string(key.extended) + ")";
}

class Log {
public:
    explicit Log(const char* path) : file_(path ? std::fopen(path, "w") : nullptr) {
        if (path && !file_) throw std::runtime_error(std::string("cannot write ") + path);
    }
    ~Log() {
        if (file_) std::fclose(file_);
    }
    void line(const std::string& text) {
        if (!file_) return;
        std::fprintf(file_, "%s\n", text.c_str());
        std::fflush(file_);
    }

private:
    std::FILE* file_;
};

void glyphs(console::Console& console) {
    for (int code = 0; code < 256; ++code) {
        const char c = static_cast<char>(code);
        console.writeDirect(std::string_view(&c, 1), 1 + code / 16, 1 + code % 16, kText);
    }
    console.writeDirect("Glyphs 0-255. Colours: foreground across, background down; blinking right.",
                        17, 1, kText);
    for (int background = 0; background < 8; ++background) {
        for (int foreground = 0; foreground < 16; ++foreground) {
            const int attribute = console::makeAttribute(foreground, background);
            console.writeDirect("#", 18 + background, 21 + foreground, attribute);
            console.writeDirect("#", 18 + background, 41 + foreground, attribute | 0x80);
        }
    }
    while (!(console.readKey() == kCtrlQ)) {
    }
}

void mosaic(console::Console& console) {
    for (int row = 1; row <= console::kRows; ++row) {
        for (int column = 1; column <= console::kColumns; ++column) {
            const char c = static_cast<char>('a' + (row * console::kColumns + column) % 26);
            const int attribute = console::makeAttribute((row + column) % 15 + 1, column % 8);
            console.writeDirect(std::string_view(&c, 1), row, column, attribute);
        }
    }
    console.writeDirect("END", console::kRows, 1, kText);
    while (!(console.readKey() == kCtrlQ)) {
    }
}

void keys(console::Console& console, Log& log) {
    std::string title = "Keys: each key as (code,extended); Ctrl+G beeps; Ctrl+Q ends.";
    title += console.monochrome() ? " [monochrome]" : " [colour]";
    console.writeDirect(title, 1, 1, kTitle);
    int row = 5;
    for (;;) {
        const console::Key key = console.readKey();
        log.line(std::to_string(key.code) + " " + std::to_string(key.extended));
        console.clearArea(3, 1, 3, 80, kText);
        console.writeDirect("Last: " + pair(key), 3, 1, kText);
        if (row > 24) {
            console::ScreenImage page;
            console.saveScreen(page, 0);
            // Scroll the history one row up.
            std::copy(page.begin() + 6 * 160, page.end(), page.begin() + 5 * 160);
            console.restoreScreen(page, 0);
            row = 24;
        }
        console.clearArea(row, 1, row, 80, kText);
        console.writeDirect(pair(key), row, 1, kText);
        ++row;
        if (key == console::Key{7, 0}) console.beep();
        if (key == kCtrlQ) return;
    }
}

void peek(console::Console& console, Log& log) {
    console.writeDirect("Peek: a key is looked at twice before it is read.", 1, 1, kTitle);
    for (int round = 1;; ++round) {
        console.writeDirect("waiting " + std::to_string(round) + "   ", 3, 1, kText);
        console.waitSeconds(1);
        const int first = console.keyReady();
        const int second = console.keyReady();
        if (first == 0) continue;
        const console::Key key = console.readKey();
        const int after = console.keyReady();
        log.line(std::to_string(first) + " " + std::to_string(second) + " " +
                 std::to_string(key.code) + " " + std::to_string(key.extended) + " " +
                 std::to_string(after));
        console.writeDirect("read " + pair(key) + "        ", 4, 1, kText);
        if (key == kCtrlQ) return;
    }
}

void cursor(console::Console& console, Log& log) {
    console.writeDirect("Cursor: i insert, o overwrite, h hide, s show; Ctrl+Q ends.", 1, 1, kTitle);
    console.moveTo(5, 10);
    console.showCursor(console::CursorShape::Overwrite);
    for (;;) {
        const char* state = !console.cursor().visible ? "hidden   "
                            : console.cursor().shape == console::CursorShape::Insert ? "insert   "
                                                                                      : "overwrite";
        console.writeDirect(state, 3, 1, kText);
        const console::Key key = console.readKey();
        log.line(std::to_string(key.code) + " " + std::to_string(key.extended));
        if (key == kCtrlQ) return;
        if (key.extended != 0) continue;
        switch (key.code) {
        case 'i': console.showCursor(console::CursorShape::Insert); break;
        case 'o': console.showCursor(console::CursorShape::Overwrite); break;
        case 's': console.showCursor(console.cursor().shape); break;
        case 'h': console.hideCursor(); break;
        default: break;
        }
    }
}

void wait(console::Console& console, int seconds) {
    console.writeDirect("waiting " + std::to_string(seconds), 1, 1, kText);
    console.waitSeconds(seconds);
    console.writeDirect("done      ", 1, 1, kText);
    console.readKey();
}

void fail(console::Console& console) {
    console.writeDirect("Any key ends with an error.", 1, 1, kText);
    console.readKey();
    throw std::runtime_error("the demonstration failed on purpose");
}

void writeToStandardError(console::Console& console) {
    std::fprintf(stderr, "written to standard error while the screen was in use\n");
    console.writeDirect("Any key ends.", 1, 1, kText);
    console.readKey();
}

int usage() {
    std::fprintf(stderr, "usage: console_demo glyphs | keys [file] | peek [file] | "
                         "cursor [file] | wait N | fail | stderr\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "keys";
    const char* file = argc > 2 ? argv[2] : nullptr;
    if (mode != "glyphs" && mode != "mosaic" && mode != "keys" && mode != "peek" && mode != "cursor" &&
        mode != "wait" && mode != "fail" && mode != "stderr") {
        return usage();
    }
    if (mode == "wait" && file == nullptr) return usage();

    std::string error;
    std::unique_ptr<console::Terminal> terminal = console::Terminal::open(error);
    if (!terminal) {
        std::fprintf(stderr, "console_demo: %s\n", error.c_str());
        return 1;
    }
    try {
        console::Console console(*terminal);
        if (mode == "glyphs") {
            glyphs(console);
        } else if (mode == "mosaic") {
            mosaic(console);
        } else if (mode == "wait") {
            wait(console, std::stoi(file));
        } else if (mode == "fail") {
            fail(console);
        } else if (mode == "stderr") {
            writeToStandardError(console);
        } else {
            Log log(file);
            if (mode == "keys") keys(console, log);
            if (mode == "peek") peek(console, log);
            if (mode == "cursor") cursor(console, log);
        }
    } catch (const std::exception& e) {
        terminal->restore();
        std::fprintf(stderr, "console_demo: %s\n", e.what());
        return 1;
    }
    terminal->restore();
    return 0;
}
