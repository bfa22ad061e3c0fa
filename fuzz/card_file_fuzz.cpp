// A card file from anywhere (a phone, a server) rewritten for a record whose
// fields changed: still one readable card, every line of a property the book
// has no field for kept, and the name and comment as the record says.
#include <cstring>
#include <optional>

#include "fuzz.h"
#include "interchange/interchange.h"
#include "sync/card.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input in(data, size);
    const vdirsync::Fields changed = in.byte() | (in.byte() & 1u) << 8;
    storage::AddressRecord record = storage::AddressRecord::blank();
    const std::string fields = in.take(storage::kRecordSize);
    std::memcpy(record.bytes(), fields.data(), fields.size());
    const std::string card = in.rest();
    std::optional<vdirsync::CardFile> file;
    try {
        file.emplace(card, "in.vcf");
    } catch (const interchange::InputError&) {
        return 0;  // not a card: the sync leaves it as it is
    }
    std::optional<vdirsync::CardFile> out;
    try {
        out.emplace(file->withFields(record, changed));
    } catch (const interchange::InputError& e) {
        // One that would read back otherwise (lines passed over, kept as
        // they were, around the rewritten ones) is left as it is too.
        if (std::strstr(e.what(), "not rewritten in place: it would read back") != nullptr) return 0;
        FUZZ_CHECK(file->bytes().size() >= 2 && (file->bytes()[0] == '\xFF' || file->bytes()[0] == '\xFE' ||
                                                 file->bytes()[0] == '\0'));
        return 0;  // UTF-16 or UTF-32: left as it is
    }
    // A card with nothing the book keeps maps to no record at all.
    if (!out->storable()) return 0;
    const storage::AddressRecord& back = out->record();
    for (int f : {storage::Name, storage::Comment}) {
        const std::string text = storage::trimRight(record.field(f));
        // NUL is the one PC character a card cannot carry back.
        if ((changed & (1u << f)) && !text.empty() && text.find('\0') == std::string::npos)
            FUZZ_CHECK(back.field(f) == record.field(f));
    }
    return 0;
}
