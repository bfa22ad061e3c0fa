// Record entry: what reaches the terminal per typed character and per change of
// field. In-process the floor, the cells that really change; through the built
// program in a pseudo-terminal, the bytes sent.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "console/headless_terminal.h"
#include "mainscreen/mainscreen.h"
#include "support/files.h"
#include "support/rolvex_pty.h"
#include "support/scenario.h"

namespace {

// Counts the cells that differ between one presentation and the next, and
// charges them to the key read before.
class CountingTerminal : public console::HeadlessTerminal {
public:
    enum Kind { Typed, FieldChange, Other, kKinds };

    void present(const std::uint8_t* page0, const console::CursorState& cursor) override {
        long changed = 0;
        for (int i = 0; i < console::kPageBytes; i += 2) {
            if (page0[i] != last_[i] || page0[i + 1] != last_[i + 1]) ++changed;
        }
        std::memcpy(last_.data(), page0, console::kPageBytes);
        if (counting) {
            cells[lastKind_] += changed;
            if (cursor.row != lastCursor_.row || cursor.column != lastCursor_.column) {
                ++cursorMoves[lastKind_];
            }
        }
        lastCursor_ = cursor;
        HeadlessTerminal::present(page0, cursor);
    }

    console::Key takeKey() override {
        const console::Key key = HeadlessTerminal::takeKey();
        lastKind_ = kindOf(key);
        ++keys[lastKind_];
        return key;
    }

    bool counting = false;
    long cells[kKinds] = {};
    long cursorMoves[kKinds] = {};
    long keys[kKinds] = {};

private:
    static Kind kindOf(console::Key key) {
        if (key.extended == 0 && (key.code == 'x' || key.code == 'y')) return Typed;  // all they type
        if (key.extended == 0 && (key.code == 13 || key.code == 9)) return FieldChange;
        if (key.extended == 1 && (key.code == 72 || key.code == 80)) return FieldChange;
        return Other;
    }

    console::ScreenImage last_{};
    console::CursorState lastCursor_{};
    Kind lastKind_ = Other;
};

// Modify on a one-record book: every field retyped with text, Enter between
// fields, then forward with Tab to the comment and back up with Up.
void BM_EntryCellsInProcess(benchmark::State& state) {
    testsupport::TempDir dir;
    std::string book(182, ' ');
    book.replace(0, 4, "CODE");
    book.replace(8, 8, "Somebody");
    testsupport::writeFile("Bench.adr", book);
    CountingTerminal terminal;
    testsupport::HeadlessRun rolvex(terminal);
    const int widths[] = {8, 25, 25, 25, 20, 2, 12, 20, 45};
    char letter = 'x';
    for (auto _ : state) {
        letter = letter == 'x' ? 'y' : 'x';  // every typed character changes its cell
        terminal.pushText("m");
        for (int width : widths) {
            terminal.pushText(std::string(static_cast<std::size_t>(width), letter));
            terminal.pushText(width == 45 ? "\x1b" : "\r");  // Esc in the comment finishes
        }
        terminal.pushText("m");
        for (int i = 0; i < 8; ++i) terminal.pushText("\t");
        for (int i = 0; i < 7; ++i) terminal.pushExtended(72);
        terminal.pushText("\x1b");
        terminal.counting = true;
        rolvex.keys("");
        terminal.counting = false;
    }
    using K = CountingTerminal;
    state.counters["cells_per_typed_char"] =
        static_cast<double>(terminal.cells[K::Typed]) / static_cast<double>(terminal.keys[K::Typed]);
    state.counters["cells_per_field_change"] =
        static_cast<double>(terminal.cells[K::FieldChange]) /
        static_cast<double>(terminal.keys[K::FieldChange]);
    state.counters["cursor_moves_per_typed_char"] =
        static_cast<double>(terminal.cursorMoves[K::Typed]) /
        static_cast<double>(terminal.keys[K::Typed]);
}
BENCHMARK(BM_EntryCellsInProcess)->Iterations(20)->Unit(benchmark::kMicrosecond);

// The built program in a pseudo-terminal: every field of a record retyped, one
// key at a time, each waited for on the emulator's screen before the next; then
// the fields walked with Tab and Up. Bytes received per key of each kind.
void BM_EntryBytesOnTheTerminal(benchmark::State& state) {
    using testsupport::PtySession;
    testsupport::TempDir dir;
    std::string book(182, ' ');
    book.replace(8, 8, "Somebody");
    testsupport::writeFile("Bench.adr", book);
    PtySession rolvex(testsupport::rolvexIn(dir));
    if (!rolvex.waitForText(17, "Browse")) {
        state.SkipWithError("rolvex did not start");
        return;
    }
    struct Place {
        int row, column, width;
    };
    const Place form[] = {{6, 58, 8},  {6, 20, 25}, {7, 20, 25}, {8, 20, 25}, {9, 20, 20},
                          {9, 49, 2},  {9, 58, 12}, {11, 20, 20}, {12, 20, 45}};
    // Sends a key and waits until the cursor stands where the key puts it;
    // returns the bytes that came for it.
    const auto keyTo = [&](const std::string& key, int row, int column) -> double {
        const std::size_t before = rolvex.received().size();
        rolvex.send(key);
        rolvex.waitUntil([&] { return rolvex.cursorRow() == row && rolvex.cursorColumn() == column; });
        rolvex.pump();
        return static_cast<double>(rolvex.received().size() - before);
    };
    double typedBytes = 0, typedKeys = 0, changeBytes = 0, changeKeys = 0;
    char letter = 'x';
    for (auto _ : state) {
        letter = letter == 'x' ? 'y' : 'x';
        keyTo("m", form[0].row, form[0].column);
        for (int f = 0; f < 9; ++f) {
            for (int i = 1; i <= form[f].width; ++i) {
                typedBytes += keyTo(std::string(1, letter), form[f].row, form[f].column + i);
                ++typedKeys;
            }
            if (f < 8) {
                changeBytes += keyTo("\r", form[f + 1].row, form[f + 1].column);
                ++changeKeys;
            }
        }
        rolvex.send("\x1b");  // Esc in the comment: finished and stored
        rolvex.waitForText(17, "Browse");
        keyTo("m", form[0].row, form[0].column);
        for (int f = 1; f < 9; ++f) {
            changeBytes += keyTo("\t", form[f].row, form[f].column);
            ++changeKeys;
        }
        for (int f = 7; f >= 1; --f) {
            changeBytes += keyTo("\x1b[A", form[f].row, form[f].column);
            ++changeKeys;
        }
        rolvex.send("\x1b");
        rolvex.waitForText(17, "Browse");
    }
    state.counters["bytes_per_typed_char"] = typedBytes / typedKeys;
    state.counters["bytes_per_field_change"] = changeBytes / changeKeys;
}
BENCHMARK(BM_EntryBytesOnTheTerminal)->Iterations(4)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
