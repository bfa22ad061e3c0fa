// The key decoder fed any byte stream, for every terminal family and the key
// sequences of real terminal descriptions: the keys may not depend on how the
// bytes were cut into reads.
#include <vector>

#include "console/keymap.h"
#include "fuzz.h"

#include <curses.h>
#include <term.h>  // setupterm and tigetstr; its short macros come after the other headers

namespace {

std::vector<console::KeyboardSetup> setups() {
    using console::KeyboardFamily;
    const std::pair<KeyboardFamily, const char*> terminals[] = {
        {KeyboardFamily::Xterm, "xterm-256color"}, {KeyboardFamily::Xterm, "screen-256color"},
        {KeyboardFamily::Xterm, "rxvt-unicode"},   {KeyboardFamily::Xterm, "vt220"},
        {KeyboardFamily::LinuxConsole, "linux"},   {KeyboardFamily::Xterm, nullptr},
        {KeyboardFamily::LinuxConsole, nullptr},
    };
    std::vector<console::KeyboardSetup> out;
    for (const auto& [family, name] : terminals) {
        console::KeyboardSetup setup;
        setup.family = family;
        int error = 0;
        if (name != nullptr && setupterm(name, 1, &error) == OK) {
            for (const console::CapabilityKey& key : console::capabilityKeys(family)) {
                const char* value = tigetstr(key.name);
                if (value == nullptr || value == reinterpret_cast<const char*>(-1)) continue;
                const std::string bytes = value;
                if (bytes.size() >= 2 && bytes[0] == '\x1b') setup.known.push_back({bytes, key.key});
            }
            del_curterm(cur_term);
        }
        for (unsigned char erase : {0x7F, 0x08}) {
            setup.erase = erase;
            out.push_back(setup);
        }
    }
    return out;
}

std::vector<console::Key> decode(const console::KeyboardSetup& setup, const std::vector<std::string>& reads) {
    console::KeyDecoder decoder(setup);
    for (const std::string& bytes : reads) decoder.feed(bytes);
    decoder.expire();
    FUZZ_CHECK(!decoder.holding());
    return {decoder.keys().begin(), decoder.keys().end()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::vector<console::KeyboardSetup> all = setups();
    fuzz::Input in(data, size);
    const console::KeyboardSetup& setup = all[in.byte() % all.size()];
    const int cuts = in.number(0, 8);
    std::vector<std::size_t> at;
    for (int i = 0; i < cuts; ++i) at.push_back(in.byte());
    const std::string bytes = in.rest();

    const std::vector<console::Key> whole = decode(setup, {bytes});
    for (const console::Key& key : whole) {
        FUZZ_CHECK(key.extended == 0 || key.extended == 1);
        if (key.extended == 0) FUZZ_CHECK(key.code >= -128 && key.code <= 127);
        if (key.extended == 1) FUZZ_CHECK(key.code > 0 && key.code <= 255);
    }
    // The same bytes in several reads (no pause long enough for the escape delay).
    std::vector<std::string> reads;
    std::size_t from = 0;
    for (std::size_t cut : at) {
        const std::size_t to = std::min(bytes.size(), from + cut);
        reads.push_back(bytes.substr(from, to - from));
        from = to;
    }
    reads.push_back(bytes.substr(from));
    FUZZ_CHECK(decode(setup, reads) == whole);
    return 0;
}
