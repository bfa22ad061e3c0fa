// Reading CSV (RFC 4180) through libcsv, in strict mode: a stray or missing
// quote is an error, not a guess. The header row names the columns in any
// order and case: the book's own, and those that Google Contacts (older and
// current), Outlook and Thunderbird write. abook's "csv" export, which has
// no header, is known by what its five columns hold.
#include <algorithm>
#include <cctype>
#include <csv.h>
#include <deque>
#include <optional>

#include "interchange/interchange.h"
#include "interchange/reading.h"

namespace interchange {

namespace {

using storage::Field;

// What a column holds. Of the parts that the book holds once, the column of
// the lowest rank with a value wins.
enum class Part {
    Code,
    FullName,
    First,
    Middle,
    Last,
    Company,
    Email,
    Phone,
    Notes,
    // A column that only says what kind another is ("Phone 1 - Label"), or
    // the contact's groups: nothing of the person that the book could hold.
    Describes,
    // of an address
    Street,
    Street2,
    Street3,
    Extended,
    PoBox,
    City,
    Region,
    Postal,
    Country,
    Formatted,
};
struct Slot {
    Part part;
    int rank = 0;  // a phone's or an address's order; the book's own columns are 0
    bool operator==(const Slot&) const = default;
};

// Google numbers its columns: "Phone 2 - Value", "Address 1 - City".
std::optional<Slot> numberedColumn(const std::string& heading) {
    const auto space = heading.find(' ');
    const auto dash = heading.find(" - ");
    if (space == std::string::npos || dash == std::string::npos || dash <= space + 1) return std::nullopt;
    const std::string kind = heading.substr(0, space), number = heading.substr(space + 1, dash - space - 1),
                      what = heading.substr(dash + 3);
    if (number.size() > 3 || !std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    const int rank = 200 + std::stoi(number);
    if (what == "type" || what == "label") return Slot{Part::Describes, rank};
    if (kind == "phone" && what == "value") return Slot{Part::Phone, rank};
    if (kind == "e-mail" && what == "value") return Slot{Part::Email, rank};
    if (kind == "organization" && what == "name") return Slot{Part::Company, rank};
    if (kind != "address") return std::nullopt;
    struct Named {
        const char* what;
        Part part;
    } static const kAddress[] = {
        {"street", Part::Street},
        {"city", Part::City},
        {"po box", Part::PoBox},
        {"region", Part::Region},
        {"postal code", Part::Postal},
        {"country", Part::Country},
        {"extended address", Part::Extended},
        {"formatted", Part::Formatted},
    };
    for (const Named& n : kAddress)
        if (what == n.what) return Slot{n.part, rank};
    return std::nullopt;
}

// The column a heading names, or nothing for a column the book has no field for.
std::optional<Slot> columnSlot(std::string heading) {
    std::transform(heading.begin(), heading.end(), heading.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const auto first = heading.find_first_not_of(' ');
    heading = first == std::string::npos ? "" : storage::trimRight(heading.substr(first));
    struct Named {
        const char* heading;
        Part part;
        int rank;
    } static const kColumns[] = {
        // The book's own, and the names other programs give them.
        {"code", Part::Code, 0},
        {"nick", Part::Code, 0},
        {"nickname", Part::Code, 0},
        {"name", Part::FullName, 0},
        {"full name", Part::FullName, 0},
        {"display name", Part::FullName, 1},
        {"address1", Part::Street, 0},
        {"address", Part::Street, 0},
        {"street", Part::Street, 0},
        {"address2", Part::Extended, 0},
        {"city", Part::City, 0},
        {"state", Part::Region, 0},
        {"region", Part::Region, 0},
        {"zip", Part::Postal, 0},
        {"postal code", Part::Postal, 0},
        {"zip code", Part::Postal, 0},
        {"phone", Part::Phone, 0},
        {"telephone", Part::Phone, 0},
        {"tel", Part::Phone, 0},
        {"comment", Part::Notes, 0},
        {"note", Part::Notes, 0},
        {"notes", Part::Notes, 0},
        {"labels", Part::Describes, 0},
        {"group membership", Part::Describes, 0},
        {"e-mail type", Part::Describes, 0},
        {"e-mail display name", Part::Describes, 0},
        // Names in parts: Google, Outlook, Thunderbird.
        {"first name", Part::First, 0},
        {"given name", Part::First, 0},
        {"middle name", Part::Middle, 0},
        {"additional name", Part::Middle, 0},
        {"last name", Part::Last, 0},
        {"family name", Part::Last, 0},
        {"company", Part::Company, 300},
        {"organization", Part::Company, 300},
        {"organization name", Part::Company, 300},
        {"e-mail address", Part::Email, 300},
        {"primary email", Part::Email, 300},
        {"e-mail 2 address", Part::Email, 301},
        {"secondary email", Part::Email, 301},
        {"e-mail 3 address", Part::Email, 302},
        // Phones, the one to dial first.
        {"primary phone", Part::Phone, 1},
        {"home phone", Part::Phone, 300},
        {"mobile phone", Part::Phone, 301},
        {"mobile number", Part::Phone, 301},
        {"business phone", Part::Phone, 302},
        {"work phone", Part::Phone, 302},
        {"home phone 2", Part::Phone, 303},
        {"business phone 2", Part::Phone, 304},
        {"company main phone", Part::Phone, 305},
        {"other phone", Part::Phone, 306},
        {"car phone", Part::Phone, 307},
        // Addresses: home, then work, then any other.
        {"home street", Part::Street, 300},
        {"home street 2", Part::Street2, 300},
        {"home street 3", Part::Street3, 300},
        {"home address", Part::Street, 300},
        {"home address 2", Part::Street2, 300},
        {"home address po box", Part::PoBox, 300},
        {"home city", Part::City, 300},
        {"home state", Part::Region, 300},
        {"home postal code", Part::Postal, 300},
        {"home zipcode", Part::Postal, 300},
        {"home country/region", Part::Country, 300},
        {"home country", Part::Country, 300},
        {"business street", Part::Street, 301},
        {"business street 2", Part::Street2, 301},
        {"business street 3", Part::Street3, 301},
        {"work address", Part::Street, 301},
        {"work address 2", Part::Street2, 301},
        {"business address po box", Part::PoBox, 301},
        {"business city", Part::City, 301},
        {"work city", Part::City, 301},
        {"business state", Part::Region, 301},
        {"work state", Part::Region, 301},
        {"business postal code", Part::Postal, 301},
        {"work zipcode", Part::Postal, 301},
        {"business country/region", Part::Country, 301},
        {"work country", Part::Country, 301},
        {"other street", Part::Street, 302},
        {"other street 2", Part::Street2, 302},
        {"other street 3", Part::Street3, 302},
        {"other address po box", Part::PoBox, 302},
        {"other city", Part::City, 302},
        {"other state", Part::Region, 302},
        {"other postal code", Part::Postal, 302},
        {"other country/region", Part::Country, 302},
    };
    for (const Named& column : kColumns)
        if (heading == column.heading) return Slot{column.part, column.rank};
    return numberedColumn(heading);
}

bool isAddress(Part part) { return part >= Part::Street; }

bool numbered(std::string heading) {
    std::transform(heading.begin(), heading.end(), heading.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return numberedColumn(storage::trimRight(heading)).has_value();
}

// What a value of a part is called where the book keeps none of it: one
// line in the report for each of these, whatever columns they came from.
struct Kind {
    const char* what;
    const char* why;
};
std::optional<Kind> kindOf(Part part) {
    constexpr const char* kNoField = "the book has no field for it";
    switch (part) {
        case Part::Phone:
            return Kind{"a second phone", "the book holds one phone"};
        case Part::Email:
            return Kind{"e-mail", kNoField};
        case Part::Company:
            return Kind{"company", kNoField};
        case Part::Country:
            return Kind{"country", kNoField};
        default:
            if (isAddress(part)) return Kind{"a second address", "the book holds one address"};
            return std::nullopt;
    }
}

struct Column {
    std::string label;  // as the report names it
    std::optional<Slot> slot;
    bool joined = false;  // in Google's file: several values in one cell, " ::: " between them
};

// The columns of a file, and for each part its columns, best first.
struct Layout {
    std::vector<Column> columns;
    std::vector<std::pair<int, std::size_t>> byPart[static_cast<int>(Part::Formatted) + 1];
    std::vector<int> addressRanks;  // best first

    void finish() {
        for (std::size_t c = 0; c < columns.size(); ++c) {
            if (!columns[c].slot) continue;
            const Slot slot = *columns[c].slot;
            byPart[static_cast<int>(slot.part)].push_back({slot.rank, c});
            if (isAddress(slot.part) &&
                std::find(addressRanks.begin(), addressRanks.end(), slot.rank) == addressRanks.end())
                addressRanks.push_back(slot.rank);
        }
        for (auto& columnsOfPart : byPart) std::stable_sort(columnsOfPart.begin(), columnsOfPart.end());
        std::sort(addressRanks.begin(), addressRanks.end());
    }
};

struct Row {
    int line = 0;
    std::vector<std::string> cells;
};

struct Collector {
    std::deque<Row> rows;
    Row current;
    int line = 1;      // the line being fed
    int rowStart = 1;  // the line the next row starts on
    bool tooManyCells = false;
};

// libcsv calls back from C: nothing is thrown here, the reader looks after.
void onField(void* data, std::size_t size, void* self) {
    auto& c = *static_cast<Collector*>(self);
    if (c.current.cells.size() == kMaxParts) {
        c.tooManyCells = true;
        return;
    }
    c.current.cells.emplace_back(data == nullptr ? "" : std::string(static_cast<const char*>(data), size));
}

void onRow(int, void* self) {
    auto& c = *static_cast<Collector*>(self);
    c.current.line = c.rowStart;
    c.rows.push_back(std::move(c.current));
    c.current = Row{};
    c.rowStart = c.line + 1;
}

// Blanks are part of a field: a stored text may start with one.
int noSpace(unsigned char) { return 0; }

// What abook writes without a header: name, e-mail, phone, notes, nick.
bool abookRow(const Row& row) {
    if (row.cells.size() != 5) return false;
    const std::string& email = row.cells[1];
    const std::string& phone = row.cells[2];
    const bool emailFits =
        email.empty() || (email.find('@') != std::string::npos && email.find_first_of(" ,;") == std::string::npos);
    const bool phoneFits = phone.find_first_not_of("0123456789 +-()./#*xX") == std::string::npos;
    return emailFits && phoneFits;
}

Layout abookLayout() {
    Layout layout;
    layout.columns = {{"column 1 (name)", Slot{Part::FullName}},
                      {"column 2 (e-mail)", Slot{Part::Email}},
                      {"column 3 (phone)", Slot{Part::Phone}},
                      {"column 4 (notes)", Slot{Part::Notes}},
                      {"column 5 (nick)", Slot{Part::Code}}};
    layout.finish();
    return layout;
}

// A spreadsheet's guard: a "'" before a text it would take for a formula.
void unguard(std::string& cell) {
    const auto text = cell.find_first_not_of('\'');
    if (text > 0 && text != std::string::npos && std::string_view("=+-@").find(cell[text]) != std::string_view::npos)
        cell.erase(0, 1);
}

class RowMapping {
public:
    RowMapping(const Layout& layout, Row& row) : layout_(layout), row_(row), used_(row.cells.size(), false) {
        in.line = row.line;
        in.fieldLines.fill(row.line);
        // Of Google's values joined in one cell the first is the cell's.
        constexpr std::string_view kJoint = " ::: ";
        for (std::size_t c = 0; c < row.cells.size(); ++c) {
            const auto joint = row.cells[c].find(kJoint);
            if (!layout.columns[c].joined || joint == std::string::npos) continue;
            row.cells[c].erase(joint);
            joinedMore_.push_back(c);
        }
    }
    Incoming in;

    // The columns of a part that have a value, best first.
    std::vector<std::size_t> filled(Part part) const {
        std::vector<std::size_t> found;
        for (const auto& [rank, c] : layout_.byPart[static_cast<int>(part)])
            if (!blank(row_.cells[c])) found.push_back(c);
        return found;
    }
    const std::string& cell(std::size_t c) const { return row_.cells[c]; }
    // The first column of a part with a value, marked used; "" when none.
    std::string take(Part part) {
        const auto found = filled(part);
        if (found.empty()) return "";
        used_[found[0]] = true;
        return cell(found[0]);
    }
    void use(Part part) {
        for (std::size_t c : filled(part)) used_[c] = true;
    }
    std::string takeOfAddress(Part part, int rank) {
        for (const auto& [r, c] : layout_.byPart[static_cast<int>(part)]) {
            if (r != rank || blank(cell(c))) continue;
            used_[c] = true;
            return cell(c);
        }
        return "";
    }
    bool addressHasText(int rank) const {
        for (Part part : {Part::Street, Part::Street2, Part::Street3, Part::Extended, Part::PoBox, Part::City,
                          Part::Region, Part::Postal, Part::Formatted})
            for (const auto& [r, c] : layout_.byPart[static_cast<int>(part)])
                if (r == rank && !blank(cell(c))) return true;
        return false;
    }
    // What has a value and no field, in the order of the columns.
    void report(const char* why, Part part, std::optional<Kind> kind = std::nullopt) {
        for (std::size_t c : filled(part))
            if (!used_[c]) unkept(c, why, kind);
    }
    void reportUnused(const char* why) {
        for (std::size_t c = 0; c < row_.cells.size(); ++c)
            if (!used_[c] && !blank(cell(c))) unkept(c, why);
    }
    // Reported by the kind of its value, once a row; a column that only
    // describes another, never.
    void unkept(std::size_t c, const char* why, std::optional<Kind> kind = std::nullopt) {
        used_[c] = true;
        const auto& slot = layout_.columns[c].slot;
        if (slot && slot->part == Part::Describes) return;
        if (!kind && slot) kind = kindOf(slot->part);
        add(kind ? Unkept{kind->what, kind->why, static_cast<int>(c)}
                 : Unkept{layout_.columns[c].label, why, static_cast<int>(c)});
    }
    // The values after the first in a cell that was taken: as a second
    // phone, address or e-mail in a column of its own.
    void reportJoined() {
        for (std::size_t c : joinedMore_) {
            const auto& slot = layout_.columns[c].slot;
            if (!used_[c] || !slot) continue;
            if (const std::optional<Kind> kind = kindOf(slot->part)) add({kind->what, kind->why, static_cast<int>(c)});
        }
    }

private:
    void add(Unkept&& u) {
        const bool reported =
            std::any_of(in.unkept.begin(), in.unkept.end(), [&](const Unkept& o) { return o.what == u.what; });
        if (!reported) in.unkept.push_back(std::move(u));
    }

    const Layout& layout_;
    const Row& row_;
    std::vector<bool> used_;
    std::vector<std::size_t> joinedMore_;  // cells that held more than one value
};

Incoming mapRow(const Layout& layout, Row& row) {
    RowMapping m(layout, row);
    m.in.fields[Field::Code] = m.take(Part::Code);
    m.in.fields[Field::Comment] = m.take(Part::Notes);

    m.in.fields[Field::Phone] = m.take(Part::Phone);
    m.report("the book holds one phone", Part::Phone);

    // As a card's: a person's name in the book's form "Last, First Middle"
    // from its parts, else the name whole (its other forms say the same),
    // else what parts there are, else the firm's, else the e-mail.
    const std::string first = m.take(Part::First), middle = m.take(Part::Middle), last = m.take(Part::Last);
    std::string name = m.take(Part::FullName);
    m.use(Part::FullName);
    if (!name.empty())
        for (Part part : {Part::First, Part::Middle, Part::Last}) m.use(part);
    if (!blank(first) && !blank(last)) name = personName(last, first, middle);
    else if (name.empty()) name = personName(last, first, middle);
    if (name.empty()) name = m.take(Part::Company);
    if (name.empty()) name = m.take(Part::Email);
    m.in.fields[Field::Name] = name;

    // The first address with text; of the others nothing is kept.
    const auto& ranks = layout.addressRanks;
    const auto chosen = std::find_if(ranks.begin(), ranks.end(), [&](int rank) { return m.addressHasText(rank); });
    if (chosen != ranks.end()) {
        const int rank = *chosen;
        PostalAddress address;
        for (Part part : {Part::Street, Part::Street2, Part::Street3}) {
            const std::string line = m.takeOfAddress(part, rank);
            if (!line.empty()) address.street += (address.street.empty() ? "" : "\n") + line;
        }
        address.extended = m.takeOfAddress(Part::Extended, rank);
        address.box = m.takeOfAddress(Part::PoBox, rank);
        address.city = m.takeOfAddress(Part::City, rank);
        address.region = m.takeOfAddress(Part::Region, rank);
        address.code = m.takeOfAddress(Part::Postal, rank);
        const std::string formatted = m.takeOfAddress(Part::Formatted, rank);
        if (address.street.empty() && address.extended.empty() && address.box.empty() && address.city.empty() &&
            address.region.empty() && address.code.empty()) {
            setAddressLabel(m.in, formatted, row.line);
        } else {
            setAddress(m.in, address, row.line);
            // The book's own address lines go to their fields as they are.
            if (rank == 0) {
                m.in.fields[Field::Address1] = address.street;
                m.in.fields[Field::Address2] = address.extended;
            }
        }
        for (const auto& [r, c] : layout.byPart[static_cast<int>(Part::Country)])
            if (r == rank && !blank(m.cell(c))) m.unkept(c, "the book has no field for it");
        // Another address's country is of that address.
        m.report("the book holds one address", Part::Country, kindOf(Part::Street));
        for (Part part : {Part::Street, Part::Street2, Part::Street3, Part::Extended, Part::PoBox, Part::City,
                          Part::Region, Part::Postal, Part::Formatted, Part::Country})
            m.report("the book holds one address", part);
    }
    m.reportJoined();
    m.reportUnused("the book has no field for it");
    std::stable_sort(m.in.unkept.begin(), m.in.unkept.end(),
                     [](const Unkept& a, const Unkept& b) { return a.at < b.at; });
    return std::move(m.in);
}

// The separator of a file, from its header row: of comma, semicolon (as
// Outlook and Thunderbird write where a comma is the decimal point) and tab,
// the one that cuts it into the most columns the book knows; a comma when
// none does.
char separatorOf(std::string_view header) {
    char best = ',';
    int bestKnown = 0;
    for (char sep : {',', ';', '\t'}) {
        int known = 0;
        std::string cell;
        bool quoted = false;
        const auto endCell = [&] {
            if (columnSlot(cell)) ++known;
            cell.clear();
        };
        for (char c : header) {
            if (c == '"') quoted = !quoted;
            else if (c == sep && !quoted) endCell();
            else cell += c;
        }
        endCell();
        if (known > bestKnown) {
            best = sep;
            bestKnown = known;
        }
    }
    return best;
}

}  // namespace

void readRows(LineReader& lines, const std::function<bool(Incoming&&)>& each, FileNotes& notes) {
    const std::string& file = lines.file();
    csv_parser parser;
    if (csv_init(&parser, CSV_STRICT | CSV_STRICT_FINI) != 0) throw InputError(file, 0, "out of memory");
    csv_set_space_func(&parser, noSpace);
    // A long quoted field grows its buffer by this much at a time, not by 128 bytes.
    csv_set_blk_size(&parser, 64 << 10);
    struct Free {
        csv_parser* p;
        ~Free() { csv_free(p); }
    } freeParser{&parser};

    Collector collector;
    std::optional<Layout> layout;
    // Hands on the rows complete so far; false once each said to stop.
    const auto rowsDone = [&]() {
        for (; !collector.rows.empty(); collector.rows.pop_front()) {
            Row& row = collector.rows.front();
            for (std::string& cell : row.cells) unguard(cell);
            if (!layout) {
                layout.emplace();
                for (std::size_t c = 0; c < row.cells.size(); ++c) {
                    const auto slot = columnSlot(row.cells[c]);
                    for (const Column& other : layout->columns)
                        if (slot && slot->part != Part::Describes && other.slot == slot)
                            throw InputError(file, row.line,
                                             "column \"" + shown(row.cells[c]) + "\" names a field twice");
                    const std::string label = row.cells[c].empty() ? "column " + std::to_string(c + 1) + " (no heading)"
                                                                   : "column \"" + shown(row.cells[c]) + "\"";
                    layout->columns.push_back({label, slot});
                }
                // Google's numbered columns: its file, whose cells may join values.
                const bool google = std::any_of(row.cells.begin(), row.cells.end(),
                                                [](const std::string& heading) { return numbered(heading); });
                for (Column& column : layout->columns) column.joined = google && column.slot.has_value();
                layout->finish();
                const bool header = std::any_of(layout->columns.begin(), layout->columns.end(),
                                                [](const Column& c) { return c.slot.has_value(); });
                if (header) continue;
                if (!abookRow(row)) {
                    std::string heading;
                    for (std::size_t c = 0; c < row.cells.size(); ++c) heading += (c ? "," : "") + row.cells[c];
                    throw InputError(file, row.line,
                                     "header \"" + shown(heading) + "\": no column has a field in the book");
                }
                layout = abookLayout();
            }
            // Thunderbird ends each row with a comma: empty fields past the
            // header's are none.
            const std::size_t columns = layout->columns.size();
            if (row.cells.size() > columns &&
                std::all_of(row.cells.begin() + static_cast<std::ptrdiff_t>(columns), row.cells.end(),
                            [](const std::string& cell) { return cell.empty(); }))
                row.cells.resize(columns);
            if (row.cells.size() != columns) {
                notes.skip(row.line, std::to_string(row.cells.size()) + " fields where the header has " +
                                         std::to_string(columns),
                           "row skipped");
                continue;
            }
            if (!each(mapRow(*layout, row))) return false;
        }
        return true;
    };
    const auto parseError = [&](int line) {
        // In strict mode the parser fails only at a quote where none may stand.
        const int error = csv_error(&parser);
        throw InputError(file, line, error == CSV_EPARSE ? "a quote out of place (quote the whole field, "
                                                           "and double the quotes inside it)"
                                                         : std::string(csv_strerror(error)));
    };
    std::string_view line;
    std::string converted;
    std::size_t rowBytes = 0;
    bool separated = false;
    while (lines.next(line)) {
        const int number = lines.number();
        collector.line = number;
        // An empty line between rows is no row; inside a quoted field it is text.
        if (line.empty() && collector.rowStart == number) ++collector.rowStart;
        if (invalidUtf8At(line) != std::string_view::npos) {
            untaggedToUtf8(line, converted, notes, number);
            line = converted;
        }
        if (!separated && !line.empty()) {
            csv_set_delim(&parser, separatorOf(line));
            separated = true;
        }
        const int rowStart = collector.rowStart;
        if (csv_parse(&parser, line.data(), line.size(), onField, onRow, &collector) != line.size() ||
            csv_parse(&parser, "\n", 1, onField, onRow, &collector) != 1)
            parseError(number);
        if (collector.tooManyCells)
            throw InputError(file, rowStart, "more than " + std::to_string(kMaxParts) + " fields in the row");
        // A quoted field may go on over many lines, but not without end.
        rowBytes = collector.rowStart == rowStart ? rowBytes + line.size() : 0;
        if (rowBytes > kMaxLine)
            throw InputError(file, rowStart, "row longer than " + std::to_string(kMaxLine) + " bytes");
        if (!rowsDone()) return;
    }
    if (csv_fini(&parser, onField, onRow, &collector) != 0) {
        throw InputError(file, collector.rowStart, "unterminated quote in the row that starts here");
    }
    rowsDone();
}

std::vector<Incoming> readCsv(std::string_view data, const std::string& file) {
    return readAll<Incoming>(data, file, readRows);
}

}  // namespace interchange
