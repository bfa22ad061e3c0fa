// Reading CSV (RFC 4180) through libcsv, in strict mode: a stray or missing
// quote is an error, not a guess. The header row names the columns in any
// order and case; abook's "csv" export, which has no header, is known by its
// five columns.
#include <algorithm>
#include <cctype>
#include <csv.h>
#include <optional>

#include "interchange/interchange.h"
#include "interchange/reading.h"

namespace interchange {

namespace {

using storage::Field;

struct Row {
    int line = 0;
    std::vector<std::string> cells;
};

struct Collector {
    std::vector<Row> rows;
    Row current;
    int line = 1;      // the line being fed
    int rowStart = 1;  // the line the next row starts on
};

void onField(void* data, std::size_t size, void* self) {
    auto& c = *static_cast<Collector*>(self);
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

// The column a header names, or nothing for a column the book has no field for.
std::optional<int> columnField(std::string heading) {
    std::transform(heading.begin(), heading.end(), heading.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const auto first = heading.find_first_not_of(' ');
    heading = first == std::string::npos ? "" : storage::trimRight(heading.substr(first));
    struct Alias {
        const char* heading;
        Field field;
    };
    static const Alias kAliases[] = {
        {"nick", Field::Code},          {"nickname", Field::Code},   {"address", Field::Address1},
        {"street", Field::Address1},    {"region", Field::State},    {"postal code", Field::Zip},
        {"zip code", Field::Zip},       {"telephone", Field::Phone}, {"tel", Field::Phone},
        {"note", Field::Comment},       {"notes", Field::Comment},   {"full name", Field::Name},
    };
    for (int f = 0; f < storage::kFieldCount; ++f)
        if (heading == storage::kFields[f].name) return f;
    for (const Alias& alias : kAliases)
        if (heading == alias.heading) return alias.field;
    return std::nullopt;
}

// A spreadsheet's guard: a "'" before a text it would take for a formula.
void unguard(std::string& cell) {
    const auto text = cell.find_first_not_of('\'');
    if (text > 0 && text != std::string::npos && std::string_view("=+-@").find(cell[text]) != std::string_view::npos)
        cell.erase(0, 1);
}

}  // namespace

std::vector<Incoming> readCsv(std::string_view data, const std::string& file) {
    csv_parser parser;
    if (csv_init(&parser, CSV_STRICT | CSV_STRICT_FINI) != 0) throw InputError(file, 0, "out of memory");
    csv_set_space_func(&parser, noSpace);
    struct Free {
        csv_parser* p;
        ~Free() { csv_free(p); }
    } freeParser{&parser};

    Collector collector;
    const auto parseError = [&](int line) {
        // In strict mode the parser fails only at a quote where none may stand.
        const int error = csv_error(&parser);
        throw InputError(file, line, error == CSV_EPARSE ? "a quote out of place (quote the whole field, "
                                                           "and double the quotes inside it)"
                                                         : std::string(csv_strerror(error)));
    };
    forEachLine(data, file, [&](std::string_view line, int number) {
        collector.line = number;
        // An empty line between rows is no row; inside a quoted field it is text.
        if (line.empty() && collector.rowStart == number) ++collector.rowStart;
        if (invalidUtf8At(line) != std::string_view::npos) throw InputError(file, number, "invalid UTF-8 sequence");
        if (csv_parse(&parser, line.data(), line.size(), onField, onRow, &collector) != line.size() ||
            csv_parse(&parser, "\n", 1, onField, onRow, &collector) != 1)
            parseError(number);
    });
    if (csv_fini(&parser, onField, onRow, &collector) != 0) {
        throw InputError(file, collector.rowStart, "unterminated quote in the row that starts here");
    }

    std::vector<Incoming> out;
    if (collector.rows.empty()) return out;
    // The columns: from the header row, or abook's five.
    std::vector<std::optional<int>> columns;
    std::size_t first = 1;
    const Row& head = collector.rows[0];
    for (const std::string& cell : head.cells) {
        const auto field = columnField(cell);
        if (field && std::find(columns.begin(), columns.end(), field) != columns.end())
            throw InputError(file, head.line, "column \"" + cell + "\" names a field twice");
        columns.push_back(field);
    }
    if (std::none_of(columns.begin(), columns.end(), [](const auto& c) { return c.has_value(); })) {
        if (head.cells.size() != 5)
            throw InputError(file, head.line,
                             "no header row (code,name,address1,address2,city,state,zip,phone,comment)");
        // abook: name, email, phone, notes, nick.
        columns = {Field::Name, std::nullopt, Field::Phone, Field::Comment, Field::Code};
        first = 0;
    }
    for (std::size_t r = first; r < collector.rows.size(); ++r) {
        const Row& row = collector.rows[r];
        if (row.cells.size() != columns.size())
            throw InputError(file, row.line,
                             std::to_string(row.cells.size()) + " fields where the header has " +
                                 std::to_string(columns.size()));
        Incoming card;
        card.line = row.line;
        card.fieldLines.fill(row.line);
        for (std::size_t c = 0; c < columns.size(); ++c) {
            if (!columns[c]) continue;
            card.fields[*columns[c]] = row.cells[c];
            unguard(card.fields[*columns[c]]);
        }
        out.push_back(std::move(card));
    }
    return out;
}

}  // namespace interchange
