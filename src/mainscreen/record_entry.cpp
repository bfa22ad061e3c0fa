// Modify and Append: the nine fields of the record form edited in place, one
// after another, and the record written when the entry is finished.
#include <array>
#include <string>
#include <system_error>

#include "console/field_editor.h"
#include "mainscreen/mainscreen.h"

namespace mainscreen {

namespace {

constexpr int kLastField = storage::kFieldCount - 1;

const char* const kEditingMode = "Editing   ";
const char* const kAppendingMode = "Appending  ";  // eleven characters, one more than the rest

// What the user has accepted so far, one text per record field, each at its
// field's full width.
using WorkingValues = std::array<std::string, storage::kFieldCount>;

bool blank(const std::string& text) { return text.find_first_not_of(' ') == std::string::npos; }

void formStart(Program& p) {
    p.console.saveScreen(p.savedMainScreen, 0);
    showModeText(p);
}

// Takes the just-created, still empty book off the list again and opens the first one.
Next removeNewBook(Program& p) {
    const std::string name = p.books.active();
    p.book.close();
    p.book.newBookPending = false;
    storage::deleteFile(name);  // the book leaves the list whatever the deletion says
    --p.books.bookCount;
    p.books.slots[static_cast<std::size_t>(p.books.bookCount)].clear();
    p.books.activeBook = 1;
    openActiveBook(p);
    return syncThen(p, Next::RefreshMainScreen);
}

Next finish(Program& p, const WorkingValues& values) {
    bool discard = false;
    if (blank(values[storage::Code]) && blank(values[storage::Name]) &&
        blank(values[storage::Phone])) {
        if (p.book.newBookPending) return removeNewBook(p);
        discard = true;
    }
    storage::OpenBook& book = p.book;
    const bool adding = p.appending && !discard;
    if (adding) {
        ++book.lastRecord;
        book.currentRecord = book.lastRecord;
        book.available = static_cast<std::int16_t>(book.recordCapacity - book.lastRecord);
        showRecordCounts(p);
    }
    if (!discard) {
        for (int k = 0; k < storage::kFieldCount; ++k) book.recordBuffer.setField(k, values[k]);
        for (char& c : book.recordBuffer.state) {
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        }
        book.writeRecord(book.currentRecord);
    }
    if (discard) return Next::ShowRecordThenRefresh;
    if (adding) {
        // A new book is kept in step from its first record on.
        book.newBookPending = false;
        if (book.available > 0) return syncThen(p, Next::Append);  // the next entry of the run
    }
    return syncThen(p, Next::ShowRecordThenRefresh);
}

// Steps through the fields until the entry is abandoned or finished.
Next editForm(Program& p, WorkingValues& values) {
    formStart(p);
    int k = 0;
    for (;;) {
        const FormPlace& place = kFormPlaces[k];
        std::string& value = values[static_cast<std::size_t>(k)];
        std::string text = value;
        const std::string layout(value.size(), ' ');
        const int r = console::FieldEditor::edit(p.console, p.fieldAllowed, text, layout,
                                                 place.row, place.column, p.fieldAttribute,
                                                 p.fieldPage, p.fieldKeys);
        if (r == console::kEndEnter || r == console::kEndDown) value = text;
        if (r == console::kEndEsc) {
            if (k > 0) return finish(p, values);
            if (p.book.newBookPending) return removeNewBook(p);
            p.console.restoreScreen(p.savedMainScreen, 0);
            return Next::ShowRecordThenRefresh;
        }
        // Back in the form's colours; a dropped edit shows the old value again.
        p.console.writeDirect(value, place.row, place.column, colour::kFormValue);
        if (r == console::kEndUp) {
            if (k == 0) {
                k = kLastField;
            } else if (k == 1) {
                formStart(p);
                k = 0;
            } else {
                --k;
            }
        } else if (k == kLastField) {
            return finish(p, values);
        } else {
            ++k;
        }
    }
}

}  // namespace

Next modify(Program& p) {
    p.modeText = kEditingMode;
    WorkingValues values;
    for (int k = 0; k < storage::kFieldCount; ++k)
        values[static_cast<std::size_t>(k)] = std::string(p.book.recordBuffer.field(k));
    return editForm(p, values);
}

Next append(Program& p) {
    WorkingValues values;
    for (int k = 0; k < storage::kFieldCount; ++k) {
        values[static_cast<std::size_t>(k)].assign(static_cast<std::size_t>(storage::kFields[k].width), ' ');
        p.console.writeDirect(values[static_cast<std::size_t>(k)], kFormPlaces[k].row,
                              kFormPlaces[k].column, colour::kFormValue);
    }
    p.modeText = kAppendingMode;
    p.appending = true;
    return editForm(p, values);
}

}  // namespace mainscreen
