// A card from anywhere set aside by the conflict command: where it is a
// vCard, the copy names the contact, and setting the copy aside again under
// the same UID changes nothing.
#include <optional>

#include "fuzz.h"
#include "sync/conflict.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input in(data, size);
    const std::string card = in.rest();
    const std::optional<std::string> copy = vdirsync::setAsideCopy(card, "copy-1", "ann-1");
    if (!copy) return 0;  // not a vCard: the command refuses it
    FUZZ_CHECK(vdirsync::conflictOf(*copy) == "ann-1");
    FUZZ_CHECK(vdirsync::setAsideCopy(*copy, "copy-1", "ann-1") == copy);
    return 0;
}
