// Find from the shell: the records a Locate would stop at, listed at once.
#include "console/cp437.h"
#include "interchange/interchange.h"
#include "search/similarity.h"

namespace interchange {

int findInBook(std::string_view text, const std::string& book, const FindOptions& options, std::string& out) {
    // The search text as Locate takes it: PC characters, no trailing blanks
    // (leading ones stay); compared in any case, the letters folded.
    std::string pc, wanted, wantedCode;
    if (options.soundsLike) {
        std::vector<char32_t> missing;
        if (!utf8ToPc(text, pc, missing)) pc.assign(text);
        wantedCode = search::similarityCode(storage::trimRight(storage::upper(pc)));
    } else {
        if (!foldedUtf8ToPc(text, pc)) pc.assign(text);
        wanted = storage::trimRight(pc);
    }
    std::string folded;
    const auto holds = [&](std::string_view field) {
        if (options.soundsLike) return search::similarityCode(field).find(wantedCode) != std::string::npos;
        folded.clear();
        for (char c : field) folded += foldedPc(c);
        return folded.find(wanted) != std::string::npos;
    };
    int found = 0;
    const std::string shownBook = console::printableName(book);
    const std::vector<storage::AddressRecord> records = readBook(book);
    for (std::size_t i = 0; i < records.size(); ++i) {
        const storage::AddressRecord& record = records[i];
        if (record.erased() && !options.includeErased) continue;
        if (!holds(record.field(storage::Field::Name)) && !holds(record.field(storage::Field::Code))) continue;
        ++found;
        out += shownBook;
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
