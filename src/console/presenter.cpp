// The presenter: ncursesw draws page 0 (terminfo, the optimised update, the
// alternate screen) into a pipe that is forwarded to standard output, so that
// every byte is counted. Only the cells that changed are handed to ncurses.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "console/handover.h"
#include "console/terminal_state.h"

namespace console {

// Turns pages of glyph and attribute byte pairs into terminal output by comparing each new page
// with the one ncurses was last given. present stores the page, lets pending wake-ups redraw if
// the window changed or the program was continued, and then has draw hand over the differences.
// What ncurses writes lands in a non-blocking pipe that drain copies to standard output until a
// read finds it empty. While holding is set, drain does nothing, so output gathers until release.
// An update has to be followed by a drain, because this same code is the pipe's only reader.
void Terminal::State::drain() {
    if (holding) return;
    char buffer[16384];
    for (;;) {
        const ssize_t n = read(outputRead, buffer, sizeof buffer);
        if (n > 0) {
            handover::writeAll(STDOUT_FILENO, buffer, static_cast<std::size_t>(n), true);
            bytesSent += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            return;
        }
    }
}

// Works even while holding is set, and the dropped bytes are not added to bytesSent.
void Terminal::State::discardOutput() {
    char buffer[4096];
    while (read(outputRead, buffer, sizeof buffer) > 0) {
    }
}

void Terminal::State::release() {
    // Cleared first, since drain returns at once while it is set.
    holding = false;
    drain();
}

void Terminal::State::send(std::string_view bytes) {
    if (holding) {
        // Behind what ncurses has written; the pipe is far larger than all
        // that is held, but should it be full the rest goes out directly.
        const ssize_t n = write(fileno(output), bytes.data(), bytes.size());
        if (n == static_cast<ssize_t>(bytes.size())) return;
        // The n bytes the pipe took are sent and counted by the drain in release; only the rest is
        // written and counted below. Of 10 bytes with 4 taken, 6 remain here.
        if (n > 0) bytes.remove_prefix(static_cast<std::size_t>(n));
        release();
    }
    // Whatever ncurses has already written must go out first, or these bytes would overtake it.
    drain();
    handover::writeAll(STDOUT_FILENO, bytes.data(), bytes.size(), true);
    bytesSent += bytes.size();
}

// Both strings depend on rows, styleChanged and otherKeys, so this must run again after a change
// to them. A sequence the terminal lacks comes back empty and adds nothing.
void Terminal::State::updateHandover() {
    std::string leave = capability("sgr0");
    leave += withParameters(capability("cup"), rows - 1, 0);
    leave += capability("cnorm");
    if (styleChanged) leave += cursorStyleReset;
    if (otherKeys) leave += kOtherKeysOff;
    leave += capability("rmcup");
    std::string enter = capability("smcup");
    if (otherKeys) enter += kOtherKeysOn;
    enter += capability("civis");
    handover::setSequences(leave, enter);
}

void Terminal::State::readSize() {
    // windowSize leaves its arguments alone when the size cannot be read, so the old size then
    // stays in force.
    int newRows = rows, newColumns = columns;
    windowSize(newRows, newColumns);
    if (newRows != rows || newColumns != columns) {
        rows = newRows;
        columns = newColumns;
        // ncurses writes to a pipe and cannot find the new size by itself.
        resizeterm(rows, columns);
        updateHandover();
    }
    // A window with at least kLeastRows but fewer than kRows rows is accepted; draw then leaves
    // out the bottom rows.
    tooSmall = rows < kLeastRows || columns < kColumns;
    // A window 7 rows taller than the page gives 3 rows above it and 4 below; a shorter one gives
    // 0, not a negative offset.
    top = std::max(0, (rows - kRows) / 2);
    left = std::max(0, (columns - kColumns) / 2);
}

void Terminal::State::showTooSmall() {
    // This can come before the first page is presented, and the message must not wait in the pipe.
    holding = false;
    const std::string message = "Rolvex needs a terminal of at least 80 x " +
                                std::to_string(kLeastRows) + "; this one is " +
                                std::to_string(columns) + " x " + std::to_string(rows) +
                                ". Esc to leave.";
    werase(stdscr);
    // Word by word, as many rows as it takes.
    int row = 0, column = 0;
    std::size_t at = 0;
    while (at < message.size() && row < rows) {
        std::size_t end = message.find(' ', at);
        if (end == std::string::npos) end = message.size();
        std::string word = message.substr(at, end - at);
        at = end + 1;
        // The 1 is the space before the word. With 20 columns and column at 15, a word of 4 still
        // fits (20), while one of 5 (21) moves to the next row. A word wider than the window stays
        // at column 0 and is cut off when drawn.
        if (column > 0 && column + 1 + static_cast<int>(word.size()) > columns) {
            ++row;
            column = 0;
        }
        if (row >= rows) break;
        if (column > 0) ++column;
        mvwaddnstr(stdscr, row, column, word.c_str(), columns - column);
        column += static_cast<int>(word.size());
    }
    leaveok(stdscr, TRUE);
    curs_set(0);
    cursorShown = false;
    // The message has replaced the page's cells, so the next draw may not rely on shown.
    shownValid = false;
    wnoutrefresh(stdscr);
    doupdate();
    drain();
}

// Sends the cells of wanted that differ from shown, then the cursor. The
// rows that do not fit a shorter terminal are never drawn on (only cleared).
// ncurses writes into the pipe until an update is done, and we are its
// only reader: the update is cut into pieces the pipe surely holds.
void Terminal::State::draw() {
    std::array<cchar_t, kColumns> cells{};
    const int shownRows = std::min(kRows, rows);
    int rowsPending = 0;
    for (int row = 0; row < shownRows; ++row) {
        const std::size_t base = static_cast<std::size_t>(row * kColumns * 2);
        int first = 0, last = kColumns - 1;
        // Narrows the row to the span from the first to the last differing cell. Without a valid
        // shown page the whole row is sent.
        if (shownValid) {
            while (first < kColumns &&
                   std::memcmp(&wanted[base + 2 * first], &shown[base + 2 * first], 2) == 0) {
                ++first;
            }
            if (first == kColumns) continue;
            // Needs no lower bound: the cell at first differs, so the loop stops there at the
            // latest.
            while (std::memcmp(&wanted[base + 2 * last], &shown[base + 2 * last], 2) == 0) {
                --last;
            }
        }
        const std::uint8_t* const start = &wanted[base + 2 * first];
        int same = 1;
        while (first + same <= last && std::memcmp(start + 2 * same, start, 2) == 0) ++same;
        // If columns 10 to 14 changed and are all alike, same reaches 5 and 10 + 5 passes 14, so a
        // single call sets them all.
        if (first + same > last) {
            // One cell repeated (a cleared row, above all): set in one go.
            cchar_t cell = lookCell(start[1]);
            cell.chars[0] = glyphs[start[0]];
            mvwhline_set(stdscr, top + row, left + first, &cell, same);
        } else {
            for (int column = first; column <= last; ++column) {
                cchar_t& cell = cells[static_cast<std::size_t>(column - first)];
                // A copy, so that putting in the glyph leaves the cached blank cell of this look
                // as it was.
                cell = lookCell(wanted[base + 2 * column + 1]);
                cell.chars[0] = glyphs[wanted[base + 2 * column]];
            }
            // No wrapping and no scrolling, the bottom-right cell included.
            mvwadd_wchnstr(stdscr, top + row, left + first, cells.data(), last - first + 1);
        }
        // Only rows with changes count, as unchanged ones skip this by continue. The last row is
        // left to the update at the end, which also places the cursor.
        if (++rowsPending >= rowsPerUpdate && row + 1 < shownRows) {
            wnoutrefresh(stdscr);
            doupdate();
            drain();
            rowsPending = 0;
        }
    }
    // This also marks rows below a short window as shown, though they were not drawn. That holds
    // because a change of size goes through redrawAll, which makes shown invalid.
    shown = wanted;
    shownValid = true;

    if (!cursor.visible && cursorShown) {
        curs_set(0);
        cursorShown = false;
    }
    if (cursor.visible) {
        leaveok(stdscr, FALSE);
        // The cursor counts from 1 within the page. On a window showing 23 rows, a cursor in row
        // 25 is put on the last one, offset 22.
        wmove(stdscr, top + std::clamp(cursor.row, 1, shownRows) - 1,
              left + std::clamp(cursor.column, 1, kColumns) - 1);
    } else {
        leaveok(stdscr, TRUE);
    }
    wnoutrefresh(stdscr);
    doupdate();
    drain();
    // Comes after the move has been sent, so the cursor appears at its new place.
    if (cursor.visible) showCursorShape();
}

// Returns a reference into the cache, filled on the first use of each attribute; callers must copy
// the cell before changing it. Looks that share a colour pair define it only once.
const cchar_t& Terminal::State::lookCell(std::uint8_t attribute) {
    cchar_t& cell = lookCells[attribute];
    if (!lookCellMade.test(attribute)) {
        const Look& look = looks[attribute];
        // Pair 0 is ncurses' own default pair and is not defined here.
        if (look.pair != 0 && !pairDefined.test(static_cast<std::size_t>(look.pair))) {
            init_pair(look.pair, look.foreground, look.background);
            pairDefined.set(static_cast<std::size_t>(look.pair));
        }
        const wchar_t blank[2] = {L' ', L'\0'};
        setcchar(&cell, blank, look.attributes, look.pair, nullptr);
        lookCellMade.set(attribute);
    }
    return cell;
}

void Terminal::State::showCursorShape() {
    const CursorShape shape =
        cursor.shape == CursorShape::Insert ? CursorShape::Insert : CursorShape::Overwrite;
    if (!cursorStyle.empty()) {
        if (!cursorShown) {
            // Made visible and drained before the style is sent, so the two sequences keep their
            // order.
            curs_set(1);
            drain();
        }
        if (!shapeShown || *shapeShown != shape) {
            send(withParameters(cursorStyle,
                                shape == CursorShape::Insert ? kInsertStyle : kOverwriteStyle));
            if (!styleChanged) {
                // From now on the leave sequence must also reset the style, so it is rebuilt,
                // once.
                styleChanged = true;
                updateHandover();
            }
        }
    } else if (!cursorShown || !shapeShown || *shapeShown != shape) {
        // Without a style sequence, visibility stands in for shape: 2 for insert, 1 for overwrite.
        // One call both shows the cursor and sets its shape, so either being out of date is reason
        // enough.
        curs_set(shape == CursorShape::Insert ? 2 : 1);
        drain();
    }
    cursorShown = true;
    shapeShown = shape;
}

void Terminal::State::redrawAll() {
    readSize();
    if (tooSmall) {
        showTooSmall();
        return;
    }
    werase(stdscr);
    // Makes the next update clear and repaint the whole terminal, whatever ncurses believes is on
    // it.
    clearok(curscr, TRUE);
    // ncurses skips a curs_set that changes nothing it knows of.
    curs_set(0);
    cursorShown = false;
    // The terminal may have lost the shape too, so it counts as unknown and is sent again.
    shapeShown.reset();
    shownValid = false;
    draw();
}

// Empties the wake-up pipe first, so several signals cost one redraw. A retake outranks a resize
// because redrawAll reads the size itself.
void Terminal::State::handleWakeUps() {
    char buffer[64];
    bool resized = false, retake = false;
    for (;;) {
        const ssize_t n = read(wakeRead, buffer, sizeof buffer);
        if (n <= 0) {
            if (n < 0 && errno == EINTR) continue;
            break;
        }
        for (ssize_t i = 0; i < n; ++i) {
            if (buffer[i] == 'w') resized = true;
            if (buffer[i] == 'r') retake = true;
        }
    }
    if (retake) {
        redrawAll();
    } else if (resized) {
        const bool wasSmall = tooSmall;
        const int oldRows = rows, oldColumns = columns;
        readSize();
        if (tooSmall) {
            showTooSmall();
        } else if (wasSmall || oldRows != rows || oldColumns != columns) {
            redrawAll();
        }
    }
}

void Terminal::initialScreen(ScreenImage& image, CursorState& cursor) {
    for (std::size_t i = 0; i < image.size(); i += 2) {
        image[i] = ' ';
        image[i + 1] = 7;
    }
    cursor = CursorState{};
}

void Terminal::present(const std::uint8_t* page0, const CursorState& cursor) {
    State& s = *state_;
    if (s.restored) return;
    // Stored before the wake-ups are handled, since redrawAll draws from wanted and cursor; draw
    // then finds only later differences.
    std::memcpy(s.wanted.data(), page0, kPageBytes);
    s.cursor = cursor;
    s.handleWakeUps();
    if (!s.tooSmall) s.draw();
    if (s.holding) s.release();
}


void Terminal::bell() {
    State& s = *state_;
    if (s.restored) return;
    beep();
    // Ends the holding as well, so a bell before the first page is heard at once.
    s.release();
}


}  // namespace console
