// The one-line editor: a plain line-editing object that says what each key did,
// and the drawing around it on page 0.
#include "console/field_editor.h"

#include <algorithm>
#include <vector>

namespace console {

namespace {

constexpr int kAllKeys = 50;
// Refused keys closer together than this are one burst (a paste, a held key)
// and ring the bell once.
constexpr double kBurstGap = 0.1;

// Keys that can end the editing, by index, as the editor sees them.
constexpr std::array<int, 51> kTerminatingKeys = {
    27,   13,   10,   9,    -15,  -72,  -80,  -73,  -81,  7,    1,    // Esc .. Ctrl+A
    -59,  -60,  -61,  -62,  -63,  -64,  -65,  -66,  -67,  -68,        // F1..F10
    -84,  -85,  -86,  -87,  -88,  -89,  -90,  -91,  -92,  -93,        // Shift+F1..F10
    -94,  -95,  -96,  -97,  -98,  -99,  -100, -101, -102, -103,       // Ctrl+F1..F10
    -104, -105, -106, -107, -108, -109, -110, -111, -112, -113,       // Alt+F1..F10
};

namespace code {
constexpr int kIns = -82, kDel = -83, kLeft = -75, kRight = -77, kHome = -71, kEnd = -79;
constexpr int kCtrlHome = -119, kCtrlEnd = -117;
constexpr int kBackspace = 8, kCtrlBackspace = 127;
}  // namespace code

// Index of an active terminating key, or -1.
int terminatingIndex(int key, int activeKeys) {
    for (int index = 0; index <= activeKeys; ++index) {
        if (kTerminatingKeys[static_cast<std::size_t>(index)] == key) return index;
    }
    return -1;
}

// The text being edited with its cursor and mode; knows nothing of the screen.
class LineEdit {
public:
    enum class Effect {
        Nothing,     // nothing to show (a move, or a key with nothing to do)
        Refused,     // the key is not usable here: beep
        ModeChanged,
        Typed,       // one character placed at the old cursor, rest unchanged
        Changed,     // more than one position may have changed
        Ended,
    };
    struct Outcome {
        Effect effect = Effect::Nothing;
        int endIndex = -1;
    };

    LineEdit(std::string& text, std::string_view allowed, int activeKeys)
        : text_(text), allowed_(allowed), activeKeys_(activeKeys) {}

    int cursor() const { return cursor_; }
    bool insertMode() const { return insert_; }

    Outcome handle(int key) {
        const int length = static_cast<int>(text_.size());
        switch (key) {
        case code::kIns:
            insert_ = !insert_;
            return {Effect::ModeChanged};
        case code::kDel:
            return removeAt(cursor_);
        case code::kBackspace:
            if (cursor_ == 0) return {};
            --cursor_;
            return removeAt(cursor_);
        case code::kLeft:
            if (cursor_ == 0) return {Effect::Refused};
            --cursor_;
            return {};
        case code::kRight:
            if (cursor_ == length) return {Effect::Refused};
            ++cursor_;
            return {};
        case code::kHome:
            cursor_ = 0;
            return {};
        case code::kEnd:
            cursor_ = length;
            while (cursor_ > 0 && text_[static_cast<std::size_t>(cursor_ - 1)] == ' ') --cursor_;
            return {};
        case code::kCtrlHome:
            cursor_ = 0;
            blank(0, length);
            return {Effect::Changed};
        case code::kCtrlEnd:
            blank(cursor_, length);
            return {Effect::Changed};
        case code::kCtrlBackspace:
            blank(0, std::min(cursor_ + 1, length));
            return {Effect::Changed};
        default:
            break;
        }
        if (const int index = terminatingIndex(key, activeKeys_); index >= 0) {
            return {Effect::Ended, index};
        }
        // 127 is Ctrl+Backspace; 128 to 255 are the PC characters beyond ASCII,
        // typed only where the set holds them.
        if (key < 32 || key == 127 || key > 255 || cursor_ >= length ||
            allowed_.find(static_cast<char>(key)) == std::string_view::npos) {
            return {Effect::Refused};
        }
        return type(static_cast<char>(key));
    }

private:
    Outcome removeAt(int at) {
        if (static_cast<std::size_t>(at) >= text_.size()) return {};
        text_.erase(static_cast<std::size_t>(at), 1);
        text_.push_back(' ');
        return {Effect::Changed};
    }

    void blank(int from, int to) {
        for (int k = from; k < to; ++k) text_[static_cast<std::size_t>(k)] = ' ';
    }

    Outcome type(char c) {
        const auto at = static_cast<std::size_t>(cursor_);
        if (!insert_) {
            text_[at] = c;
            ++cursor_;
            return {Effect::Typed};
        }
        if (text_.back() != ' ') return {Effect::Refused};
        text_.pop_back();
        text_.insert(at, 1, c);
        ++cursor_;
        return {Effect::Changed};
    }

    std::string& text_;
    std::string_view allowed_;
    int activeKeys_;
    int cursor_ = 0;
    bool insert_ = false;
};

// The field on the screen: which column each text position is shown at.
class FieldView {
public:
    FieldView(Console& console, std::string_view layout, int row, int column, int length)
        : console_(console), row_(row) {
        for (std::size_t k = 0; k < layout.size(); ++k) {
            if (layout[k] == ' ') columns_.push_back(column + static_cast<int>(k));
        }
        // The place behind the last position is the cell right of the area;
        // a layout with too few blanks goes on in the cells behind it.
        int next = column + static_cast<int>(layout.size());
        while (static_cast<int>(columns_.size()) <= length) columns_.push_back(next++);
    }

    void moveTo(int index) { console_.moveTo(row_, columns_[static_cast<std::size_t>(index)]); }

    // Shows every position, keeping each cell's attribute.
    void drawText(const std::string& text) {
        for (std::size_t k = 0; k < text.size(); ++k) {
            const int column = columns_[k];
            if (column < 1 || column > kColumns) continue;
            const char c = text[k];
            console_.writeDirect(std::string_view(&c, 1), row_, column,
                                 console_.cellAttribute(row_, column));
        }
    }

private:
    Console& console_;
    int row_;
    std::vector<int> columns_;
};

CursorShape shapeOf(bool insert) { return insert ? CursorShape::Insert : CursorShape::Overwrite; }

}  // namespace

int editorCode(Key key) {
    if (key.extended != 0) return -key.code;
    return static_cast<std::uint8_t>(key.code & 0xFF);
}

std::int16_t FieldEditor::edit(Console& console, std::string_view allowed, std::string& text,
                               std::string_view layout, int row, int column, int attribute,
                               int /*page: always drawn on page 0*/, int keys) {
    const int activeKeys = keys < 1 ? kAllKeys : std::min(keys, kAllKeys);
    const int shown = ((attribute & 15) * 16 + ((attribute & 0xFF) >> 4)) & 127;
    const int length = static_cast<int>(text.size());

    FieldView view(console, layout, row, column, length);
    LineEdit line(text, allowed, activeKeys);

    if (!layout.empty()) {
        console.clearArea(row, column, row, column + static_cast<int>(layout.size()) - 1, shown);
        console.writeDirect(layout, row, column, shown);
    }
    const CursorState saved = console.cursor();
    console.showCursor(CursorShape::Overwrite);
    view.drawText(text);

    double lastRefused = -1e9;
    // A terminating key as the very first key ends the call before anything
    // is edited, so the first key needs no path of its own.
    for (;;) {
        view.moveTo(line.cursor());
        const LineEdit::Outcome outcome = line.handle(editorCode(console.readKey()));
        switch (outcome.effect) {
        case LineEdit::Effect::Ended:
            console.setCursor(saved);
            return static_cast<std::int16_t>(outcome.endIndex);
        case LineEdit::Effect::Refused:
        {
            const double now = console.device().clock();
            if (now - lastRefused >= kBurstGap) console.teletype(7);
            lastRefused = now;
            break;
        }
        case LineEdit::Effect::ModeChanged:
            console.showCursor(shapeOf(line.insertMode()));
            break;
        case LineEdit::Effect::Typed:
        {
            // The character went in just before the cursor, where the screen's cursor still is.
            const char typed = text[static_cast<std::size_t>(line.cursor() - 1)];
            console.teletype(static_cast<std::uint8_t>(typed));
            break;
        }
        case LineEdit::Effect::Changed:
            console.showCursor(CursorShape::Redraw);
            view.drawText(text);
            console.showCursor(shapeOf(line.insertMode()));
            break;
        case LineEdit::Effect::Nothing:
            break;
        }
    }
}

}  // namespace console
