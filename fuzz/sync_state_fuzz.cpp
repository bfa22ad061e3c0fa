// The state of a book's last sync as a damaged disk or a hand may leave it:
// taken whole or known as damaged, and a state taken is written back the same
// (with its patches applied, the same state).
#include "fuzz.h"
#include "sync/state.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    vdirsync::State state;
    // The stamp and seen lines are renewed in place and have checks of their
    // own: one torn reads as nothing, so only the rest must come back the same.
    constexpr std::size_t kHeadEnd = 14 + 108 + 175;
    if (storage::decodeSyncState(text, state)) {
        const std::string back = storage::encodeSyncState(state);
        if (state.file.patched == 0 && state.file.size >= 0) {
            FUZZ_CHECK(back.substr(0, 14) + back.substr(kHeadEnd) == text.substr(0, 14) + text.substr(kHeadEnd));
        } else {
            // Patches applied (one torn left out), or the layout before: written
            // whole in this one, the same state.
            vdirsync::State again;
            FUZZ_CHECK(storage::decodeSyncState(back, again) && again == state && again.id == state.id &&
                       again.seen == state.seen);
        }
    }
    return 0;
}
