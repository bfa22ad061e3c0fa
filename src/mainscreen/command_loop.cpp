// The command loop: one key, then the step it starts. Browsing and Erase are
// done here and come back to the loop; every command is handed to run().
#include "mainscreen/mainscreen.h"
#include "platform/platform.h"

namespace mainscreen {

namespace {

template <Next next>
Next to(Program&) {
    return next;
}

// Append only while the book has room; otherwise the key is ignored.
Next appendIfRoom(Program& p) { return p.book.available > 0 ? Next::Append : Next::CommandLoop; }

Next erase(Program& p) {
    eraseShownRecord(p);
    return syncThen(p, Next::CommandLoop);
}

Next previous(Program& p) {
    showPreviousRecord(p);
    return Next::CommandLoop;
}

Next following(Program& p) {
    showNextRecord(p);
    return Next::CommandLoop;
}

struct Binding {
    console::Key key;  // letters in upper case; they match in either case
    const char* label;
    Next (*action)(Program&);
};

constexpr std::int16_t kUp = 72, kPgUp = 73, kDown = 80, kPgDn = 81;

// Every key of the main screen. A key with no row here is ignored.
constexpr Binding kBindings[] = {
    {{'F', 0}, "File menu", to<Next::FileMenu>},
    {{'L', 0}, "Locate a name or code", to<Next::Locate>},
    {{'M', 0}, "Modify the shown record", to<Next::Modify>},
    {{'A', 0}, "Append records while there is room", appendIfRoom},
    {{'E', 0}, "Erase the shown record", erase},
    {{'G', 0}, "Goto a record by number", to<Next::Goto>},
    {{'D', 0}, "Dial the shown phone number", to<Next::Dial>},
    {{'S', 0}, "Sort menu", to<Next::Sort>},
    {{'P', 0}, "Print menu", to<Next::Print>},
    {{'I', 0}, "Install menu", to<Next::Install>},
    {{'Q', 0}, "Quit", to<Next::Quit>},
    {{kUp, 1}, "Up: previous record", previous},
    {{kPgUp, 1}, "PgUp: previous record", previous},
    {{kDown, 1}, "Down: next record", following},
    {{kPgDn, 1}, "PgDn: next record", following},
};

console::Key folded(console::Key key) {
    if (key.extended == 0 && key.code >= 'a' && key.code <= 'z')
        key.code = static_cast<std::int16_t>(key.code - 'a' + 'A');
    return key;
}

void setFieldEntryDefaults(Program& p) {
    p.fieldAllowed = std::string(kRecordFieldCharacters) + std::string(kPcCharactersBeyondAscii);
    p.fieldAttribute = console::makeAttribute(3, 0);
    p.fieldPage = 0;
    p.fieldKeys = 8;
}

}  // namespace

Next commandLoop(Program& p) {
    setFieldEntryDefaults(p);
    const console::Key key = folded(p.console.readKey());  // blocks until a key comes
    p.appending = false;
    for (const auto& binding : kBindings) {
        if (binding.key == key) {
            p.handoverKey = key;
            return binding.action(p);
        }
    }
    return Next::CommandLoop;
}

Next syncThen(Program& p, Next after) {
    // Without a vdir nothing is kept in step, and none of the sync's code is
    // run (nor read from the disk).
    if (platform::vdirSetting().empty()) return after;
    p.vdirSync.after = after;
    return Next::SyncBook;
}

std::optional<Next> ringStep(Program& p, console::Key key, RingNeighbours neighbours) {
    if (key != kLeftArrow && key != kRightArrow) return std::nullopt;
    p.handoverKey = key;
    return key == kLeftArrow ? neighbours.left : neighbours.right;
}

}  // namespace mainscreen
