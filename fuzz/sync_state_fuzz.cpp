// The state of a book's last sync as a damaged disk or a hand may leave it:
// taken whole or known as damaged, and a state taken is written back the same
// (with its patches applied, the same state).
#include "fuzz.h"
#include "sync/state.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    vdirsync::State state;
    // The stamp line is renewed in place and has a check of its own: one torn
    // reads as a stamp of nothing, so only the rest must come back the same.
    constexpr std::size_t kStampEnd = 14 + 108;
    if (storage::decodeSyncState(text, state)) {
        const std::string back = storage::encodeSyncState(state);
        if (state.file.patched == 0 && state.file.size >= 0) {
            FUZZ_CHECK(back.substr(0, 14) + back.substr(kStampEnd) == text.substr(0, 14) + text.substr(kStampEnd));
        } else {
            // Patches applied (or one torn, left out): written whole, the same state.
            vdirsync::State again;
            FUZZ_CHECK(storage::decodeSyncState(back, again) && again == state && again.id == state.id);
        }
    }
    return 0;
}
