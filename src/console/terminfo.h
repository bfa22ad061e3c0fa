// The terminal's description and features: string capabilities from
// terminfo, the UTF-8 locale, the window size, and the PC's attribute bytes
// and characters as ncurses shows them (colour pairs, or the monochrome
// attributes; the PC glyphs the terminal can draw).
#pragma once

#include <array>
#include <string>

#ifndef NCURSES_WIDECHAR
#define NCURSES_WIDECHAR 1
#endif
#include <curses.h>

namespace console {

// A string capability without its padding ($<5>), or "" when the terminal has none.
std::string capability(const char* name);
std::string withParameters(const std::string& format, int a, int b = 0);

// The user's character type when it is UTF-8, else C.UTF-8; false when
// neither is available.
bool useUtf8Locale();

// The size of the terminal on standard output; rows and columns stay as they
// are when it cannot be read.
void windowSize(int& rows, int& columns);

enum class ColourMode { Sixteen, Eight, Monochrome };

struct Look {
    attr_t attributes = A_NORMAL;
    short pair = 0;
    short foreground = 0;  // the pair's colours: it is defined when first drawn
    short background = 0;
};

// After newterm: the colours started where the terminal has them (and the
// user has not asked for none with NO_COLOR), the pairs defined, and the look
// of every attribute byte.
ColourMode startColours(std::array<Look, 256>& looks);

// The wide character each PC character code is drawn as; a blank where the
// locale has no one-column glyph for it.
void pcGlyphs(std::array<wchar_t, 256>& glyphs);

}  // namespace console
