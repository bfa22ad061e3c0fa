#include "support/printer_streams.h"

#include <algorithm>

namespace testsupport {

namespace {

// The printer output channel: text at a print column counted from 1.
class Channel {
public:
    void text(std::string_view s) {
        out_ += s;
        column_ += static_cast<int>(s.size());
    }
    // Blanks up to column n.
    void column(int n) {
        if (column_ < n) text(std::string(n - column_, ' '));
    }
    void endLine() {
        out_ += "\r\n";
        column_ = 1;
    }
    void controlLine(char code) {
        out_ += code;
        endLine();
    }
    std::string take() { return std::move(out_); }

private:
    std::string out_;
    int column_ = 1;
};

bool blank(std::string_view field) {
    return std::all_of(field.begin(), field.end(), [](char c) { return c == ' '; });
}

std::string trimmed(std::string_view field) {
    std::size_t end = field.size();
    while (end > 0 && field[end - 1] == ' ') --end;
    return std::string(field.substr(0, end));
}

enum Field { Code, Name, Address1, Address2, City, State, Zip, Phone, Comment };

// A number as signed decimal text: a blank before a positive number.
std::string signedNumber(int n) { return (n < 0 ? "" : " ") + std::to_string(n); }

}  // namespace

std::vector<storage::AddressRecord> sampleRecords(int count) {
    std::vector<storage::AddressRecord> records;
    for (int n = 1; n <= count; ++n) {
        const std::string k = std::to_string(n);
        storage::AddressRecord r = storage::AddressRecord::blank();
        r.setField(Code, "C" + k);
        // Accented names in the PC character set: u and o with diaeresis.
        r.setField(Name, (n % 3 == 0 ? "M\x81ller-J\x94rg " : "Smith ") + k);
        r.setField(Address1, k + " Main Street");
        r.setField(Address2, n % 2 ? "Suite " + k : "");
        r.setField(City, "Springfield");
        r.setField(State, "OR");
        r.setField(Zip, "97477-" + k);
        r.setField(Phone, "503-555-" + k);
        r.setField(Comment, n % 4 ? "Comment " + k : "");
        records.push_back(r);
    }
    return records;
}

std::string bookListingStream(const std::vector<storage::AddressRecord>& records,
                              const std::string& bookName, const std::string& date) {
    Channel p;
    const auto line = [&](int col, const std::string& s) {
        p.column(col);
        p.text(s);
        p.endLine();
    };
    line(23, "            Rolvex        ");
    line(23, "      Personal Phone Book. ");
    line(23, "Containing addresses from " + bookName);
    line(23, "         Date: " + date);
    line(1, std::string(79, '='));
    p.endLine();
    int counter = 7;
    int number = 0;
    for (const storage::AddressRecord& r : records) {
        ++number;
        p.text(r.field(Name));
        p.column(30);
        p.text("Code: ");
        p.text(r.field(Code));
        p.column(72);
        p.text("[" + std::to_string(number) + "]");
        p.endLine();
        ++counter;
        for (Field f : {Address1, Address2}) {
            if (blank(r.field(f))) continue;
            p.text("  ");
            p.text(r.field(f));
            p.endLine();
            ++counter;
        }
        if (!blank(r.field(City)) || !blank(r.field(State))) {
            p.text("  ");
            p.text(r.field(City));
            p.text("  ");
            p.text(r.field(State));
            p.text(" - ");
            p.text(r.field(Zip));
            p.endLine();
            ++counter;
        }
        if (!blank(r.field(Phone)) || !blank(r.field(Comment))) {
            p.text("  ");
            p.text(r.field(Phone));
            p.column(30);
            p.text(r.field(Comment));
            p.endLine();
            ++counter;
        }
        line(1, std::string(79, '-'));
        ++counter;
        if (counter > 55) {
            p.controlLine('\f');
            counter = 0;
        }
    }
    p.controlLine('\f');
    return p.take();
}

std::string pocketBookStream(const std::vector<storage::AddressRecord>& records,
                             const std::string& bookName, const std::string& date) {
    int pages = static_cast<int>(records.size()) / 12 + 1;
    if (pages % 2) ++pages;
    std::vector<std::string> table(pages * 12);
    for (std::size_t i = 0; i < records.size(); ++i) {
        const std::string name = trimmed(records[i].field(Name));
        const std::string phone = trimmed(records[i].field(Phone));
        const int periods = std::min<int>(45 - name.size() - phone.size(), 43);
        table[i] = " " + name + " " + std::string(periods, '.') + " " + phone;
    }
    const std::string cut =
        "+-------------------- cut here --------------------|-------------------- cut here ---------------------+";
    Channel p;
    const auto rowEnd = [&] {
        p.column(52);
        p.text("|");
        p.column(103);
        p.text(" |");
        p.endLine();
    };
    const auto row = [&](const std::string& s, int col = 1) {
        p.text("|");
        p.column(col);
        p.text(s);
        rowEnd();
    };
    const auto cutLine = [&] {
        p.text(cut);
        p.endLine();
    };
    p.controlLine('\x0f');
    cutLine();
    for (int i = 0; i < 3; ++i) row("");
    row("    Personal Pocket Phone Book for " + bookName);
    row("");
    row("       As of " + date, 10);
    row("");
    row("");
    row("");
    row("");
    row("    Brevant Computer Services", 10);
    row("            Rolvex", 10);
    row("");
    int counter = 14;
    cutLine();
    ++counter;
    int q = pages;
    for (int page = 1; page <= pages / 2; ++page) {
        for (int k = 0; k < 12; ++k) {
            p.text("| ");
            p.text(table[(page - 1) * 12 + k]);
            p.column(52);
            p.text("|  ");
            p.text(table[(q - 1) * 12 + k]);
            p.column(103);
            p.text(" |");
            p.endLine();
            ++counter;
        }
        p.text("|");
        p.column(24);
        p.text("-" + signedNumber(page) + " -");
        p.column(52);
        p.text("|");
        p.column(75);
        p.text("-" + signedNumber(q) + " -");
        p.column(103);
        p.text(" |");
        p.endLine();
        ++counter;
        cutLine();
        ++counter;
        --q;
        if (counter > 55) {
            counter = 1;
            p.controlLine('\f');
            cutLine();
        }
    }
    p.controlLine('\x12');
    p.controlLine('\f');
    return p.take();
}

std::vector<std::vector<std::string>> streamSheets(const std::string& stream) {
    std::vector<std::vector<std::string>> sheets(1);
    std::string line;
    for (char c : stream) {
        if (c == '\f') {
            sheets.back().push_back(line);
            line.clear();
            sheets.emplace_back();
        } else if (c == '\n') {
            sheets.back().push_back(line);
            line.clear();
        } else if (static_cast<unsigned char>(c) >= 32) {
            line += c;
        }
    }
    sheets.back().push_back(line);
    const auto& last = sheets.back();
    if (std::all_of(last.begin(), last.end(), [](const std::string& l) { return l.empty(); }))
        sheets.pop_back();
    return sheets;
}

}  // namespace testsupport
