// Find from the shell: the records a Locate would stop at, listed at once.
#include "interchange/interchange.h"
#include "search/similarity.h"

namespace interchange {

int findInBook(std::string_view text, const std::string& book, const FindOptions& options, std::string& out) {
    // The search text as Locate takes it: PC characters, upper case, no
    // trailing blanks (leading ones stay).
    std::string pc;
    std::vector<char32_t> missing;
    if (!utf8ToPc(text, pc, missing)) pc.assign(text);
    const std::string wanted = storage::trimRight(storage::upper(pc));
    const std::string wantedCode = options.soundsLike ? search::similarityCode(wanted) : "";

    const auto holds = [&](std::string_view field) {
        if (options.soundsLike) return search::similarityCode(field).find(wantedCode) != std::string::npos;
        return storage::upper(field).find(wanted) != std::string::npos;
    };
    int found = 0;
    const std::vector<storage::AddressRecord> records = readBook(book);
    for (std::size_t i = 0; i < records.size(); ++i) {
        const storage::AddressRecord& record = records[i];
        if (!holds(record.field(storage::Field::Name)) && !holds(record.field(storage::Field::Code))) continue;
        ++found;
        out += book;
        out += '\t';
        out += std::to_string(i + 1);
        out += '\t';
        out += pcToUtf8(storage::trimRight(record.field(storage::Field::Name)));
        out += '\t';
        out += pcToUtf8(storage::trimRight(record.field(storage::Field::Phone)));
        out += '\n';
    }
    return found;
}

}  // namespace interchange
