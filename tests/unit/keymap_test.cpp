// The key decoder: bytes as terminals send them -> the PC key pairs.
#include "console/keymap.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using console::Key;
using console::KeyboardFamily;
using console::KeyboardSetup;
using console::KeyDecoder;

// Key holds a code and an extended flag. With flag 1 the code is a scan code, with flag 0 a
// character. The cast is required: brace initialisation refuses to narrow an int to std::int16_t.
Key ext(int scan) { return {static_cast<std::int16_t>(scan), 1}; }
// A character above 127 has to be given as its negative value. chr(130 - 256) makes (-126,0), the
// pair expected for e acute; chr(130) would be a different key and not compare equal.
Key chr(int code) { return {static_cast<std::int16_t>(code), 0}; }

// Turns a key list into text, so that a failed comparison prints both lists in readable form:
// {ext(72), chr('c')} becomes "(72,1)(99,0)". An empty list reads "nothing" and not a blank.
std::string describe(const std::vector<Key>& keys) {
    std::string text;
    for (const Key& k : keys) text += "(" + std::to_string(k.code) + "," + std::to_string(k.extended) + ")";
    return text.empty() ? "nothing" : text;
}

// Feeds the bytes in one piece, then lets the escape delay pass.
std::vector<Key> decode(const std::string& bytes, KeyboardSetup setup = {}) {
    // A new decoder for each call, so bytes held back by one case cannot leak into the next.
    KeyDecoder decoder(std::move(setup));
    decoder.feed(bytes);
    // Stands for the escape delay running out. Without it a lone ESC or a sequence cut off at the
    // end would still be held, and its case could not show what becomes of it.
    decoder.expire();
    // The keys are copied out because the decoder ends with this function.
    return {decoder.keys().begin(), decoder.keys().end()};
}

// The family matters where both terminals send the same bytes for different keys: ESC [ 23 ~ is
// F11 (133) under the default setup and Shift+F1 (84) under this one.
KeyboardSetup linuxConsole() {
    KeyboardSetup setup;
    setup.family = KeyboardFamily::LinuxConsole;
    return setup;
}

struct Case {
    const char* name;
    // A std::string and not a const char*, because a NUL byte is input too: the Ctrl+@ case is
    // std::string(1, '\0'), which a plain literal would end before its first byte.
    std::string bytes;
    // In the order they must arrive; an empty list means that the bytes give no key at all.
    std::vector<Key> keys;
};

void checkTable(const std::vector<Case>& cases, const KeyboardSetup& setup) {
    for (const Case& c : cases) {
        // EXPECT lets the remaining rows run after a failure, and the row's name tells which one
        // it was. decode takes the setup by value, so each row starts from the same one.
        EXPECT_EQ(describe(decode(c.bytes, setup)), describe(c.keys)) << c.name;
    }
}

// The modifier number in a sequence is 1 plus a sum of Shift 1, Alt 2, Ctrl 4 and Meta 8. So 7 is
// Ctrl+Alt, 6 is Ctrl+Shift and 9 is Meta. Where several are held, one row of codes must win: F2
// with 7 gives 105 from the Alt row (104 + 1), F3 with 6 gives 96 from the Ctrl row (94 + 2).
TEST(KeyDecoder, XtermSequencesGiveThePcPairs) {
    // The tilde numbers have gaps: F5 is 15 but F6 is 17, F10 is 21 but F11 is 23. The scan codes
    // run on from 59 to 68 for F1 to F10 and then jump to 133, so neither side follows from the
    // other by one subtraction.
    checkTable(
        {
            {"Up", "\x1b[A", {ext(72)}},
            {"Up, application mode", "\x1bOA", {ext(72)}},
            {"Down", "\x1b[B", {ext(80)}},
            {"Right", "\x1b[C", {ext(77)}},
            {"Left", "\x1b[D", {ext(75)}},
            {"Home", "\x1b[H", {ext(71)}},
            {"Home, application mode", "\x1bOH", {ext(71)}},
            {"End", "\x1bOF", {ext(79)}},
            {"Home, vt220", "\x1b[1~", {ext(71)}},
            {"End, vt220", "\x1b[4~", {ext(79)}},
            {"Ins", "\x1b[2~", {ext(82)}},
            {"Del", "\x1b[3~", {ext(83)}},
            {"PgUp", "\x1b[5~", {ext(73)}},
            {"PgDn", "\x1b[6~", {ext(81)}},
            {"Shift+Up stays Up", "\x1b[1;2A", {ext(72)}},
            {"Ctrl+Home", "\x1b[1;5H", {ext(119)}},
            {"Ctrl+End", "\x1b[1;5F", {ext(117)}},
            {"Ctrl+Left", "\x1b[1;5D", {ext(115)}},
            {"Ctrl+PgUp", "\x1b[5;5~", {ext(132)}},
            {"Alt+Up", "\x1b[1;3A", {ext(152)}},
            {"Shift+Tab", "\x1b[Z", {ext(15)}},
            {"F1", "\x1bOP", {ext(59)}},
            {"F4", "\x1bOS", {ext(62)}},
            {"F5", "\x1b[15~", {ext(63)}},
            {"F6", "\x1b[17~", {ext(64)}},
            {"F10", "\x1b[21~", {ext(68)}},
            {"F1, vt220", "\x1b[11~", {ext(59)}},
            {"F11", "\x1b[23~", {ext(133)}},
            {"F12", "\x1b[24~", {ext(134)}},
            {"Shift+F1", "\x1b[1;2P", {ext(84)}},
            {"Shift+F4", "\x1b[1;2S", {ext(87)}},
            {"Shift+F5", "\x1b[15;2~", {ext(88)}},
            {"Shift+F10", "\x1b[21;2~", {ext(93)}},
            {"Ctrl+F1", "\x1b[1;5P", {ext(94)}},
            {"Ctrl+F10", "\x1b[21;5~", {ext(103)}},
            {"Alt+F1", "\x1b[1;3P", {ext(104)}},
            {"Alt+F10", "\x1b[21;3~", {ext(113)}},
            {"Meta+F10 counts as Alt", "\x1b[21;9~", {ext(113)}},
            {"Ctrl+Alt+F2: Alt first, as on the PC", "\x1b[1;7Q", {ext(105)}},
            {"Ctrl+Shift+F3: Ctrl before Shift", "\x1b[1;6R", {ext(96)}},
            {"Shift+F1, old xterm", "\x1bO2P", {ext(84)}},
            {"Alt with a sequence of its own (rxvt)", "\x1b\x1b[A", {ext(152)}},
            {"F3 as rxvt's F13", "\x1b[25~", {ext(86)}},
        },
        {});
}

// The second bracket in ESC [ [ A is itself in the range of final bytes. A decoder that ended the
// sequence there would drop it and then type the letter A. From 23 on, the tilde numbers mean
// shifted keys here, again with gaps: 28 is Shift+F5 (88), although 28 - 23 would point at the
// sixth key.
TEST(KeyDecoder, LinuxConsoleSequencesGiveThePcPairs) {
    checkTable(
        {
            {"F1", "\x1b[[A", {ext(59)}},
            {"F5", "\x1b[[E", {ext(63)}},
            {"F6", "\x1b[17~", {ext(64)}},
            {"F10", "\x1b[21~", {ext(68)}},
            {"Shift+F1 (sent as F11)", "\x1b[23~", {ext(84)}},
            {"Shift+F2 (F12)", "\x1b[24~", {ext(85)}},
            {"Shift+F3 (F13)", "\x1b[25~", {ext(86)}},
            {"Shift+F5 (F15)", "\x1b[28~", {ext(88)}},
            {"Shift+F7 (F17)", "\x1b[31~", {ext(90)}},
            {"Shift+F10 (F20)", "\x1b[34~", {ext(93)}},
            {"Home", "\x1b[1~", {ext(71)}},
            {"End", "\x1b[4~", {ext(79)}},
            {"Up", "\x1b[A", {ext(72)}},
            {"keypad 5: no key", "\x1b[G", {}},
            {"Alt+F1 from the console: F1 with an ESC before", "\x1b\x1b[[A", {ext(104)}},
        },
        linuxConsole());
}

TEST(KeyDecoder, CharactersAndControlKeys) {
    // Two encodings of modified keys must agree: ESC [ 27 ; modifier ; code ~ and ESC [ code ;
    // modifier u. Both give chr(10) for code 13 with modifier 5. The digit in "Esc then 1" is
    // written \x31 because a hex escape swallows every hex digit after it; \x1b1 would be one
    // number too large for a char.
    checkTable(
        {
            {"a letter", "a", {chr('a')}},
            {"Enter", "\r", {chr(13)}},
            {"Ctrl+J, Ctrl+Enter", "\n", {chr(10)}},
            {"Tab", "\t", {chr(9)}},
            {"Ctrl+C is a key", "\x03", {chr(3)}},
            {"Ctrl+G", "\x07", {chr(7)}},
            {"Ctrl+A", "\x01", {chr(1)}},
            {"Backspace: the erase character", "\x7f", {chr(8)}},
            {"Ctrl+Backspace: the other one", "\x08", {chr(127)}},
            {"Ctrl+@ as the PC gives it", std::string(1, '\0'), {ext(3)}},
            {"Ctrl+Enter, modifyOtherKeys", "\x1b[27;5;13~", {chr(10)}},
            {"Ctrl+Enter, CSI-u", "\x1b[13;5u", {chr(10)}},
            {"Ctrl+Backspace, CSI-u", "\x1b[127;5u", {chr(127)}},
            {"Shift+Tab, CSI-u", "\x1b[9;2u", {ext(15)}},
            {"Esc, CSI-u", "\x1b[27u", {chr(27)}},
            {"Ctrl+a, modifyOtherKeys", "\x1b[27;5;97~", {chr(1)}},
            {"keypad Enter", "\x1bOM", {chr(13)}},
            // No screen takes Alt with a printable key: ESC and a character in
            // one read (typed ahead, over ssh) are Esc, then the character.
            {"Esc then x", "\x1bx", {chr(27), chr('x')}},
            {"Esc then Q in capitals", "\x1bQ", {chr(27), chr('Q')}},
            {"Esc then 1", "\x1b\x31", {chr(27), chr('1')}},
            {"Esc then a blank", "\x1b ", {chr(27), chr(' ')}},
            {"Esc then Esc then q", "\x1b\x1bq", {chr(27), chr(27), chr('q')}},
            {"Alt+Tab stays a key", "\x1b\t", {ext(165)}},
            {"Alt+Backspace stays a key", "\x1b\x7f", {ext(14)}},
            {"several keys at once", "ab\x1b[Ac", {chr('a'), chr('b'), ext(72), chr('c')}},
        },
        {});
}

// A character the set lacks is a key of its own that no screen takes, so that a
// field can refuse it audibly; bytes that are no character at all are dropped.
TEST(KeyDecoder, Utf8ArrivesAsItsPcCodeSignExtended) {
    // The no-break space and a character outside the set both carry 255 in some form, but stay
    // distinct: the first is (-1,0), the second (255,1). The smiley needs its own row because the
    // PC set draws one at code 1, which would look like Ctrl+A. The overlong form would decode to
    // a slash (0x2F) if its length were not checked. After a broken character the next ASCII byte
    // must still arrive.
    checkTable(
        {
            {"e acute is 130", "\xc3\xa9", {chr(130 - 256)}},
            {"sharp s is 225", "\xc3\x9f", {chr(225 - 256)}},
            {"a frame corner is 201", "\xe2\x95\x94", {chr(201 - 256)}},
            {"the no-break space is 255", "\xc2\xa0", {chr(-1)}},
            {"the euro sign is not in the set", "\xe2\x82\xac", {ext(255)}},
            {"a CJK character is not in the set", "\xe4\xb8\xad", {ext(255)}},
            {"a smiley is not taken for Ctrl+A", "\xe2\x98\xba", {ext(255)}},
            {"a stray continuation byte", "\x80x", {chr('x')}},
            {"a cut-off character before an ASCII one", "\xc3y", {chr('y')}},
            {"an overlong form", "\xe0\x80\xaf", {}},
            {"a four-byte character", "\xf0\x9f\x98\x80z", {ext(255), chr('z')}},
        },
        {});
}

// The trailing x shows that the decoder found the right end: stopping early would type the rest of
// the sequence, stopping late would swallow the x. In "ESC [ 2 blank q" the blank is an
// intermediate byte and q the final one. A control character breaks a sequence off but remains a
// key, hence the 13. ESC before a character beyond ASCII takes that character with it, unlike ESC
// before a plain letter, which gives two keys.
TEST(KeyDecoder, UnknownSequencesAreDroppedWhole) {
    checkTable(
        {
            {"unknown tilde key", "\x1b[99~x", {chr('x')}},
            {"a device report", "\x1b[?1;2cx", {chr('x')}},
            {"a mouse report", "\x1b[<0;12;5Mx", {chr('x')}},
            {"bracketed paste start", "\x1b[200~x", {chr('x')}},
            {"intermediate bytes", "\x1b[2 qx", {chr('x')}},
            {"an unknown SS3 key", "\x1bOzx", {chr('x')}},
            {"broken off by a control character", "\x1b[1;5\rx", {chr(13), chr('x')}},
            {"cut off at the end", "\x1b[1;5", {}},
            {"Alt with a character beyond ASCII", "\x1b\xc3\xa9x", {chr('x')}},
        },
        {});
}

TEST(KeyDecoder, BackspaceFollowsTheEraseCharacter) {
    KeyboardSetup setup;
    // Only the byte named here is Backspace; the other of the pair becomes Ctrl+Backspace. With
    // the default setup the two are the other way round, as the character table checks.
    setup.erase = 0x08;
    checkTable({{"Backspace sending ^H", "\x08", {chr(8)}},
                {"then ^? is Ctrl+Backspace", "\x7f", {chr(127)}}},
               setup);
}

TEST(KeyDecoder, TheTerminalDescriptionComesFirst) {
    KeyboardSetup setup = linuxConsole();
    // Each entry pairs exact bytes with the key they give. The first contradicts the rules, which
    // read ESC Tab as Alt+Tab (165); the second fills a gap in them.
    setup.known = {{"\x1b\t", ext(15)},         // the Linux console's Shift+Tab
                   {"\x1b[11^", ext(94)}};      // rxvt's Ctrl+F1
    // The last row begins with ESC [ just like the known ESC [ 11 ^, so a beginning shared with an
    // entry must not keep the rules from reading the sequence.
    checkTable({{"Shift+Tab as ESC Tab", "\x1b\t", {ext(15)}},
                {"a final byte the rules do not know", "\x1b[11^", {ext(94)}},
                {"everything else by the rules", "\x1b[[A", {ext(59)}}},
               setup);
    // Without the description, ESC Tab is Alt+Tab and "ESC [ 11 ^" no key.
    checkTable({{"ESC Tab", "\x1b\t", {ext(165)}}, {"rxvt Ctrl+F1", "\x1b[11^", {}}},
               linuxConsole());
}

TEST(KeyDecoder, AloneEscWaitsForTheDelay) {
    KeyDecoder decoder{KeyboardSetup{}};
    // ESC alone is ambiguous: it may be the key or the first byte of a sequence. Until the delay
    // passes the decoder gives no key and reports that it is holding something.
    decoder.feed("\x1b");
    EXPECT_TRUE(decoder.keys().empty());
    EXPECT_TRUE(decoder.holding());
    decoder.expire();
    EXPECT_EQ(describe({decoder.keys().begin(), decoder.keys().end()}), "(27,0)");
    EXPECT_FALSE(decoder.holding());

    // After the delay the rest of a late sequence is typed text.
    decoder.keys().clear();
    // The clear() above empties the decoder's own list, so what is read next comes from this feed
    // alone. The bytes would have been Up if they had followed the ESC in time.
    decoder.feed("[A");
    EXPECT_EQ(describe({decoder.keys().begin(), decoder.keys().end()}), "(91,0)(65,0)");
}

// A second ESC does not settle the first, since ESC ESC [ A is Alt+Up. At the delay each held ESC
// has to come out as a key of its own, none merged or lost.
TEST(KeyDecoder, TwoEscsAreTwoKeys) {
    EXPECT_EQ(describe(decode("\x1b\x1b")), "(27,0)(27,0)");
    EXPECT_EQ(describe(decode("\x1b\x1b\x1b")), "(27,0)(27,0)(27,0)");
}

TEST(KeyDecoder, SequencesAndCharactersSplitAcrossReads) {
    KeyDecoder decoder{KeyboardSetup{}};
    // The cut falls inside the parameters, so what was read so far must be kept and not typed.
    decoder.feed("\x1b[1;");
    EXPECT_TRUE(decoder.keys().empty());
    // This read ends one thing and begins another: 5H completes Ctrl+Home (119), and 0xc3 is the
    // first half of e acute, which arrives as 130 - 256 = -126. expire() is not called, so both
    // keys must come out as soon as their last byte is in.
    decoder.feed("5H\xc3");
    decoder.feed("\xa9");
    EXPECT_EQ(describe({decoder.keys().begin(), decoder.keys().end()}), "(119,1)(-126,0)");
    EXPECT_FALSE(decoder.holding());
}

TEST(KeyDecoder, EndlessSequenceIsNotHeldForever) {
    KeyDecoder decoder{KeyboardSetup{}};
    // Far longer than any key's sequence. A decoder that gave up at some length and went back to
    // plain text would type the remaining digits; it has to go on discarding up to the final byte.
    decoder.feed("\x1b[" + std::string(100, '1'));
    decoder.feed("5H");  // its end: dropped with the rest, however long it was
    EXPECT_TRUE(decoder.keys().empty());
    EXPECT_FALSE(decoder.holding());
    decoder.feed("q");
    EXPECT_EQ(describe({decoder.keys().begin(), decoder.keys().end()}), "(113,0)");

    // One that never ends is over at the delay.
    decoder.keys().clear();
    decoder.feed("\x1b[" + std::string(100, '1'));
    // The delay must end the discarding as well. Otherwise the 1 fed next would count as another
    // parameter and q as the final byte, and neither would be typed.
    decoder.expire();
    decoder.feed("1q");
    EXPECT_EQ(describe({decoder.keys().begin(), decoder.keys().end()}), "(49,0)(113,0)");
}

// The keys do not depend on how the bytes were cut into reads, also where a
// sequence is longer than any key's.
TEST(KeyDecoder, LongSequencesGiveTheSameKeysInOneReadOrMany) {
    // No expected keys are written beside these inputs. The result of a single read is the
    // yardstick, so the test checks only that cutting changes nothing, not that the keys are
    // right.
    const std::string cases[] = {
        "a\x1b[" + std::string(40, '1') + ";5Hb",            // parameters: no key
        "a\x1b\x1b[" + std::string(40, '.') + "B-",          // Alt and intermediates
        "a\x1b[" + std::string(40, '2') + " 1q",             // a parameter after an intermediate
        "a\x1b[" + std::string(40, '3') + "\rb",            // broken off by a control character
        "\x1b[1;5H\x1b[" + std::string(31, '4') + "~\x1b[A",  // just under and just over the limit
    };
    for (const std::string& bytes : cases) {
        const std::string whole = describe(decode(bytes));
        // From 1 to size - 1, so both pieces hold at least one byte and every possible cut is
        // tried.
        for (std::size_t cut = 1; cut < bytes.size(); ++cut) {
            KeyDecoder decoder{KeyboardSetup{}};
            decoder.feed(bytes.substr(0, cut));
            decoder.feed(bytes.substr(cut));
            // Only after both pieces: a delay between them would rightly change the keys, as a
            // lone ESC followed by a late rest shows.
            decoder.expire();
            EXPECT_EQ(describe({decoder.keys().begin(), decoder.keys().end()}), whole)
                << "cut after " << cut << " of " << bytes.size() << " bytes";
        }
    }
}

TEST(KeyDecoder, CutOffSequenceIsDroppedAtTheDelay) {
    KeyDecoder decoder{KeyboardSetup{}};
    decoder.feed("\x1b[21;");
    ASSERT_TRUE(decoder.holding());
    decoder.expire();
    // If the cut-off sequence were still held, k would be taken as its final byte and vanish with
    // it.
    decoder.feed("k");
    EXPECT_EQ(describe({decoder.keys().begin(), decoder.keys().end()}), "(107,0)");
}

}  // namespace

// Last: the terminal description's header defines many short macro names.
#include <curses.h>
#include <fcntl.h>
#include <term.h>
#include <unistd.h>

namespace {

// The decoding rules alone read every key that these descriptions name the way
// the capability table says: the table and the rules agree.
TEST(KeyDecoder, RulesAgreeWithTheTerminalDescriptions) {
    // The family has to match the description, since the same bytes can mean different keys in the
    // two families.
    const std::pair<const char*, KeyboardFamily> terminals[] = {
        {"xterm-256color", KeyboardFamily::Xterm},
        {"xterm", KeyboardFamily::Xterm},
        {"linux", KeyboardFamily::LinuxConsole},
    };
    // setupterm wants a file descriptor; the null device lets the test run without a terminal.
    const int null = open("/dev/null", O_RDWR);
    for (const auto& [term, family] : terminals) {
        int error = 0;
        // With the error pointer given, setupterm reports a failure through its result; with a
        // null pointer it would print a message and exit the program. The test needs all three
        // descriptions installed.
        ASSERT_EQ(setupterm(term, null, &error), OK) << term;
        KeyboardSetup setup;
        setup.family = family;
        int named = 0;
        for (const console::CapabilityKey& capability : console::capabilityKeys(family)) {
            const char* value = tigetstr(capability.name);
            // tigetstr returns null for a capability the description lacks and -1 for a name that
            // is no string capability. Neither points to bytes that could be decoded.
            if (value == nullptr || value == reinterpret_cast<const char*>(-1)) continue;
            // Counted before the exception below, so the Linux console's kcbt is included in the
            // number.
            ++named;
            // The Linux console's Shift+Tab (ESC Tab) is known only through its description.
            if (family == KeyboardFamily::LinuxConsole && std::string(capability.name) == "kcbt") continue;
            // setup.known is not filled here, so the key can come only from the rules.
            EXPECT_EQ(describe(decode(value, setup)), describe({capability.key}))
                << term << " " << capability.name;
        }
        // Guards against an empty success: if the names were not found, the loop would skip them
        // all and compare nothing.
        EXPECT_GT(named, 20) << term;
        // Frees the description that setupterm made current, before the next round loads another.
        del_curterm(cur_term);
    }
    close(null);
}

}  // namespace
