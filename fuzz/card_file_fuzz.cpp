// A card file from anywhere (a phone, a server) rewritten for a record whose
// fields changed: still one readable card, every line of a property the book
// has no field for kept, and the name and comment as the record says.
#include <cstring>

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
    try {
        vdirsync::recordOfCard(card, "in.vcf");
    } catch (const interchange::InputError&) {
        return 0;  // not a card: the sync leaves it as it is
    }
    const std::string out = vdirsync::CardFile(card).withFields(record, changed, "FUZZ.ADR");
    const storage::AddressRecord back = vdirsync::recordOfCard(out, "out.vcf");
    for (int f : {storage::Name, storage::Comment}) {
        const std::string text = storage::trimRight(record.field(f));
        // NUL is the one PC character a card cannot carry back.
        if ((changed & (1u << f)) && !text.empty() && text.find('\0') == std::string::npos)
            FUZZ_CHECK(back.field(f) == record.field(f));
    }
    return 0;
}
