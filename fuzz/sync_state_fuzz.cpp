// The state of a book's last sync as a damaged disk or a hand may leave it:
// taken whole or known as damaged, and a state taken is written back the same.
#include "fuzz.h"
#include "sync/state.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    vdirsync::State state;
    if (vdirsync::decodeState(text, state)) FUZZ_CHECK(vdirsync::encodeState(state) == text);
    return 0;
}
