// The terminal's description and features: terminfo's strings, the locale,
// the size, and the PC colours and characters mapped onto what ncurses shows.
#include "console/terminfo.h"

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string_view>
#include <langinfo.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "console/cp437.h"

namespace console {

namespace {

// --- locale ---

bool utf8Codeset() { return std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0; }

// --- colours ---

// PC colour number -> ANSI colour index (the PC puts blue at bit 0, ANSI red).
constexpr std::array<short, 16> kAnsi = {0, 4, 2, 6, 1, 5, 3, 7, 8, 12, 10, 14, 9, 13, 11, 15};

// Colour pair of palette combination index (foreground + shades * background).
// With a pair to spare, pair 0 stays the terminal's default colours: ncurses
// falls back to it after every update, and that costs a bare sgr0. Otherwise
// pair 0 (ncurses' light grey on black) is lent to that combination, and
// black on black takes pair 7 in exchange.
short pairFor(int index, bool spare) {
    if (spare) return static_cast<short>(index + 1);
    if (index == 7) return 0;
    if (index == 0) return 7;
    return static_cast<short>(index);
}

// An attribute byte shown without colours, as a monochrome adapter would:
// light backgrounds reversed, blue on black underlined, bright bold, blink kept.
Look monochromeLook(int attribute) {
    const int foreground = attribute & 15;
    const int background = (attribute >> 4) & 7;
    const bool lightBackground =
        background == 2 || background == 3 || background == 6 || background == 7;
    Look look;
    if (lightBackground) look.attributes |= A_REVERSE;
    if ((foreground & 7) == 1 && background == 0) look.attributes |= A_UNDERLINE;
    if (foreground == 8 && !lightBackground) {
        look.attributes |= A_DIM;  // dark grey: the dim shadows
    } else if (foreground >= 8) {
        look.attributes |= A_BOLD;
    }
    if (attribute & 0x80) look.attributes |= A_BLINK;
    return look;
}

Look colourLook(int attribute, ColourMode mode, bool spare) {
    const int foreground = attribute & 15;
    const int background = (attribute >> 4) & 7;
    Look look;
    if (attribute & 0x80) look.attributes |= A_BLINK;
    const int shades = mode == ColourMode::Sixteen ? 16 : 8;
    if (mode != ColourMode::Sixteen && foreground >= 8) {
        look.attributes |= A_BOLD;  // bright as bold on eight colours
    }
    look.foreground = static_cast<short>(kAnsi[foreground % shades]);
    look.background = static_cast<short>(kAnsi[background]);
    look.pair = pairFor(look.foreground + shades * look.background, spare);
    return look;
}

// The C locales have no messages of their own: strerror gives the same
// reasons in the program's own "C", and the locale's files are not read.
// With LANGUAGE set, gettext looks for translations even under C.UTF-8.
bool messagesOfTheirOwn() {
    const char* name = "C";
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(variable);
        if (value != nullptr && *value != '\0') {
            name = value;
            break;
        }
    }
    const std::string_view locale = name;
    if (locale == "C" || locale == "POSIX") return false;
    const char* language = std::getenv("LANGUAGE");
    const bool languageSet = language != nullptr && *language != '\0';
    return languageSet || (locale != "C.UTF-8" && locale != "C.utf8");
}

}  // namespace

// --- terminfo ---

std::string capability(const char* name) {
    const char* value = tigetstr(name);
    if (value == nullptr || value == reinterpret_cast<const char*>(-1)) return {};
    std::string text;
    for (const char* p = value; *p != '\0'; ++p) {
        if (p[0] == '$' && p[1] == '<') {
            const char* end = std::strchr(p, '>');
            if (end != nullptr) {
                p = end;
                continue;
            }
        }
        text.push_back(*p);
    }
    return text;
}

std::string withParameters(const std::string& format, int a, int b) {
    if (format.empty()) return {};
    const char* text = tiparm(format.c_str(), a, b);
    return text != nullptr ? std::string(text) : std::string();
}

// Only the character type and the messages (the reasons strerror gives) are
// taken from the user's locale: no other category is ever used, and each one
// costs files read at every start. Numbers stay in the program's own format.
bool useUtf8Locale() {
    if (std::setlocale(LC_CTYPE, "") != nullptr && utf8Codeset()) {
        if (messagesOfTheirOwn()) std::setlocale(LC_MESSAGES, "");
    } else {
        std::setlocale(LC_CTYPE, "C.UTF-8");
    }
    return utf8Codeset();
}

void windowSize(int& rows, int& columns) {
    winsize size{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0) {
        rows = size.ws_row;
        columns = size.ws_col;
    }
}

ColourMode startColours(std::array<Look, 256>& looks) {
    ColourMode mode = ColourMode::Monochrome;
    const char* noColor = std::getenv("NO_COLOR");
    const bool colourWanted = noColor == nullptr || *noColor == '\0';
    if (colourWanted && has_colors() && start_color() == OK) {
        if (COLORS >= 16 && COLOR_PAIRS >= 16 * 8) {
            mode = ColourMode::Sixteen;
        } else if (COLORS >= 8 && COLOR_PAIRS >= 8 * 8) {
            mode = ColourMode::Eight;
        }
    }
    bool spare = false;
    if (mode != ColourMode::Monochrome) {
        const int shades = mode == ColourMode::Sixteen ? 16 : 8;
        spare = COLOR_PAIRS > shades * 8 && use_default_colors() == OK;
        // A pair is defined when a look that uses it is first drawn, as most
        // are never shown. The highest one now: ncurses then grows its table
        // of pairs once instead of at every doubling, each growth costing
        // about as much as defining all the pairs.
        init_pair(pairFor(shades * 8 - 1, spare), static_cast<short>(shades - 1), 7);
    }
    for (int attribute = 0; attribute < 256; ++attribute) {
        looks[static_cast<std::size_t>(attribute)] = mode == ColourMode::Monochrome
                                                         ? monochromeLook(attribute)
                                                         : colourLook(attribute, mode, spare);
    }
    return mode;
}

void pcGlyphs(std::array<wchar_t, 256>& glyphs) {
    for (int code = 0; code < 256; ++code) {
        wchar_t glyph = static_cast<wchar_t>(cp437ToUnicode(static_cast<std::uint8_t>(code)));
        if (glyph < 0x20 || (glyph >= 0x7F && glyph < 0xA0) || wcwidth(glyph) != 1) glyph = L' ';
        glyphs[static_cast<std::size_t>(code)] = glyph;
    }
}

}  // namespace console
