// The sync states beside a book. A state file is a header, the stamp of the
// book it describes (a line of fixed width, renewed in place after every
// in-place write of the book), the book and folder, one line a contact in
// step, and a last line that carries a hash of all after the stamp, so a file
// cut short or changed by hand is known as damaged. The stamp line has a
// check of its own: one torn is a stamp of nothing, so never trusted.
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>

#include "storage/storage.h"

namespace storage {

namespace {

constexpr std::string_view kHeader = "rolvex-sync 3\n";
constexpr std::string_view kHeaderBefore = "rolvex-sync 2\n";  // the same without the seen line
constexpr std::size_t kStampWords = 6;  // device, inode, size, modified, changed, check
constexpr std::size_t kStampLine = 5 + kStampWords * 17 + 1;
constexpr std::string_view kSuffix = ".sync", kPendingSuffix = ".next.sync";
constexpr std::size_t kKeyDigits = 16;
constexpr std::size_t kIdLine = 3 + 16 + 1;  // "id " and 16 digits
constexpr std::size_t kSeenWords = 10;         // the book's stamp, the folder's, and a check
constexpr std::size_t kSeenLine = 4 + kSeenWords * 17 + 1;
constexpr std::size_t kBodyStart = kHeader.size() + kStampLine + kSeenLine;

// Blanks, line ends, control characters and % as %XX, so a name is one word.
void appendEscaped(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    if (text.empty()) out += '%';  // a word all the same
    for (char c : text) {
        const auto b = static_cast<unsigned char>(c);
        if (b <= 0x20 || b == '%' || b == 0x7F) {
            out += '%';
            out += kHex[b >> 4];
            out += kHex[b & 15];
        } else {
            out += c;
        }
    }
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

bool unescaped(std::string_view word, std::string& out) {
    out.clear();
    if (word == "%") return true;
    if (word.find('%') == std::string_view::npos) {
        out.assign(word);  // most names need no unescaping
        return true;
    }
    for (std::size_t i = 0; i < word.size(); ++i) {
        if (word[i] != '%') {
            out += word[i];
            continue;
        }
        if (i + 2 >= word.size()) return false;
        const int high = hexDigit(word[i + 1]), low = hexDigit(word[i + 2]);
        if (high < 0 || low < 0) return false;
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return true;
}

void appendHex(std::string& out, const char* bytes, std::size_t size) {
    static constexpr char kHex[] = "0123456789abcdef";
    const std::size_t at = out.size();
    out.resize(at + 2 * size);
    char* to = out.data() + at;
    for (std::size_t i = 0; i < size; ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        to[2 * i] = kHex[b >> 4];
        to[2 * i + 1] = kHex[b & 15];
    }
}

// A number in decimal, without a string of its own.
template <typename Number>
void appendNumber(std::string& out, Number n) {
    char text[24];
    const auto [end, error] = std::to_chars(text, text + sizeof text, n);
    out.append(text, end);
}

// Each byte's value as a hexadecimal digit, -1 for none.
struct HexTable {
    signed char value[256];
    constexpr HexTable() : value() {
        for (int c = 0; c < 256; ++c) value[c] = -1;
        for (int d = 0; d < 10; ++d) value['0' + d] = static_cast<signed char>(d);
        for (int d = 0; d < 6; ++d) {
            value['a' + d] = static_cast<signed char>(10 + d);
            value['A' + d] = static_cast<signed char>(10 + d);
        }
    }
};
constexpr HexTable kHexValue;

bool fromHex(std::string_view word, char* bytes, std::size_t size) {
    if (word.size() != size * 2) return false;
    int bad = 0;
    for (std::size_t i = 0; i < size; ++i) {
        const int high = kHexValue.value[static_cast<unsigned char>(word[2 * i])];
        const int low = kHexValue.value[static_cast<unsigned char>(word[2 * i + 1])];
        bad |= high | low;
        bytes[i] = static_cast<char>(high * 16 + low);
    }
    return bad >= 0;
}

template <typename Number>
bool number(std::string_view word, Number& value, int base = 10) {
    const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value, base);
    return error == std::errc() && end == word.data() + word.size();
}

// The words of a line, blank-separated; more than a line of the state holds
// leaves the count one past its most, so that it is refused.
struct Words {
    static constexpr std::size_t kMost = 12;
    std::string_view word[kMost + 1];
    std::size_t count = 0;
    std::size_t size() const { return count; }
    std::string_view operator[](std::size_t i) const { return word[i]; }
};

Words words(std::string_view line) {
    Words out;
    std::size_t start = 0;
    while (start <= line.size()) {
        const std::size_t blank = line.find(' ', start);
        if (out.count > Words::kMost) break;
        out.word[out.count++] = line.substr(start, blank == std::string_view::npos ? std::string_view::npos : blank - start);
        if (blank == std::string_view::npos) break;
        start = blank + 1;
    }
    return out;
}

std::string hashText(std::uint64_t hash) {
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

// The hash the version before checked its state with (FNV-1a).
std::uint64_t formerHash(std::string_view bytes) {
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (char c : bytes) hash = (hash ^ static_cast<std::uint8_t>(c)) * 0x100000001b3ULL;
    return hash;
}

bool sameRecord(const AddressRecord& a, const AddressRecord& b) {
    return std::memcmp(a.bytes(), b.bytes(), kRecordSize) == 0;
}

// A line renewed in place: its tag, its words in fixed-width hexadecimal,
// and a check of its own, so that one torn or changed reads as nothing.
template <std::size_t N>
std::string checkedLine(std::string_view tag, const std::uint64_t (&words)[N]) {
    std::string line(tag);
    for (std::uint64_t w : words) line += " " + hashText(w);
    line += " " + hashText(hashOf(line)) + "\n";
    return line;
}

template <std::size_t N>
bool checkedWords(std::string_view line, std::string_view tag, std::uint64_t (&out)[N]) {
    if (line.size() != tag.size() + (N + 1) * 17 + 1 || line.back() != '\n') return false;
    const Words w = words(line.substr(0, line.size() - 1));
    if (w.size() != N + 2 || w[0] != tag) return false;
    std::uint64_t check = 0;
    for (std::size_t i = 0; i < N; ++i)
        if (!number(w[i + 1], out[i], 16)) return false;
    return number(w[N + 1], check, 16) && check == hashOf(line.substr(0, line.size() - 18));
}

std::string stampLine(const BookStamp& s) {
    const std::uint64_t words[] = {s.device, s.inode, static_cast<std::uint64_t>(s.size),
                                   static_cast<std::uint64_t>(s.modified), static_cast<std::uint64_t>(s.changed)};
    return checkedLine("stamp", words);
}

// A torn or changed line is a stamp of nothing.
BookStamp stampFrom(std::string_view line) {
    std::uint64_t v[kStampWords - 1];
    if (!checkedWords(line, "stamp", v)) return {};
    return {v[0], v[1], static_cast<std::int64_t>(v[2]), static_cast<std::int64_t>(v[3]), static_cast<std::int64_t>(v[4])};
}

// The book and the folder as the sync left them: one torn is a sight of
// nothing, so never taken for in step.
std::string seenLine(const SyncSeen& s) {
    const std::uint64_t words[] = {s.book.device,
                                   s.book.inode,
                                   static_cast<std::uint64_t>(s.book.size),
                                   static_cast<std::uint64_t>(s.book.modified),
                                   static_cast<std::uint64_t>(s.book.changed),
                                   static_cast<std::uint64_t>(s.folder.size),
                                   static_cast<std::uint64_t>(s.folder.modified),
                                   static_cast<std::uint64_t>(s.folder.changed),
                                   s.folder.inode};
    return checkedLine("seen", words);
}

SyncSeen seenFrom(std::string_view line) {
    std::uint64_t v[kSeenWords - 1];
    SyncSeen seen;
    if (!checkedWords(line, "seen", v)) return seen;
    seen.book = {v[0], v[1], static_cast<std::int64_t>(v[2]), static_cast<std::int64_t>(v[3]), static_cast<std::int64_t>(v[4])};
    seen.folder = {static_cast<std::int64_t>(v[5]), static_cast<std::int64_t>(v[6]), static_cast<std::int64_t>(v[7]), v[8]};
    return seen;
}

bool idFrom(std::string_view line, std::uint64_t& id) {
    return line.size() == kIdLine && line.substr(0, 3) == "id " && line.back() == '\n' &&
           number(line.substr(3, 16), id, 16);
}

std::uint64_t freshId() {
    std::uint64_t id = 0;
    while (::getrandom(&id, sizeof id, 0) != static_cast<ssize_t>(sizeof id) && errno == EINTR) {
    }
    return id;
}

std::string directoryOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string baseOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string beside(const std::string& book, const std::string& name) {
    const auto slash = book.rfind('/');
    return slash == std::string::npos ? name : book.substr(0, slash + 1) + name;
}

// The key of a state's name, when name is one of book's states.
bool stateName(std::string_view name, std::string_view book, std::string_view suffix) {
    if (name.size() != 1 + book.size() + 1 + kKeyDigits + suffix.size() || name[0] != '.') return false;
    if (name.substr(1, book.size()) != book || name[1 + book.size()] != '.') return false;
    for (char c : name.substr(2 + book.size(), kKeyDigits))
        if (hexDigit(c) < 0 || (c >= 'A' && c <= 'F')) return false;
    return name.substr(2 + book.size() + kKeyDigits) == suffix;
}

// The stamp as the file holds it; a stamp of nothing when it cannot be read.
BookStamp stampIn(int fd) {
    char head[kHeader.size() + kStampLine];
    ssize_t got;
    do {
        got = ::pread(fd, head, sizeof head, 0);
    } while (got < 0 && errno == EINTR);
    const std::string_view header(head, kHeader.size());
    if (got != static_cast<ssize_t>(sizeof head) || (header != kHeader && header != kHeaderBefore)) return {};
    return stampFrom(std::string_view(head + kHeader.size(), kStampLine));
}

// Renews the stamp of the state file at path, when it knew the book as
// before (always, with no before); false when it did not, or cannot be.
bool restamp(const std::string& path, const BookStamp* before, const BookStamp& after) {
    const int fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    bool done = false;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (before == nullptr || stampIn(fd) == *before)) {
        const std::string line = stampLine(after);
        done = ::pwrite(fd, line.data(), line.size(), static_cast<off_t>(kHeader.size())) ==
               static_cast<ssize_t>(line.size());
    }
    ::close(fd);
    return done;
}

}  // namespace

FileStamp fileStampOf(const struct stat& st) {
    FileStamp stamp;
    stamp.size = st.st_size;
    stamp.modified = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    stamp.changed = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    stamp.inode = st.st_ino;
    return stamp;
}

BookStamp bookStampOf(int fd) {
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) return {};
    const FileStamp f = fileStampOf(st);
    return {static_cast<std::uint64_t>(st.st_dev), f.inode, f.size, f.modified, f.changed};
}

bool SyncState::operator==(const SyncState& other) const {
    if (book != other.book || folder != other.folder || !(bookStamp == other.bookStamp) ||
        pairs.size() != other.pairs.size())
        return false;
    for (std::size_t i = 0; i < pairs.size(); ++i)
        if (!(pairs[i] == other.pairs[i])) return false;
    return true;
}

bool SyncPair::operator==(const SyncPair& b) const {
    return href == b.href && uid == b.uid && stamp == b.stamp && hash == b.hash && position == b.position &&
           sameRecord(record, b.record) && sameRecord(card, b.card);
}

std::uint64_t hashOf(std::string_view bytes) {
    // Eight bytes a step: a state of 10,000 contacts is checked in a blink.
    constexpr std::uint64_t kMultiplier = 0x9E3779B97F4A7C15ULL;
    std::uint64_t hash = 0xcbf29ce484222325ULL ^ (bytes.size() * kMultiplier);
    std::size_t at = 0;
    for (; at + 8 <= bytes.size(); at += 8) {
        std::uint64_t word;
        std::memcpy(&word, bytes.data() + at, 8);
        hash = (hash ^ word) * kMultiplier;
        hash ^= hash >> 29;
    }
    std::uint64_t last = 0;
    std::memcpy(&last, bytes.data() + at, bytes.size() - at);
    hash = (hash ^ last) * kMultiplier;
    hash ^= hash >> 32;
    return hash;
}

namespace {

void appendPair(std::string& out, const SyncPair& pair) {
    out += "pair ";
    appendEscaped(out, pair.href);
    out += ' ';
    appendEscaped(out, pair.uid);
    for (std::int64_t n : {pair.stamp.size, pair.stamp.modified, pair.stamp.changed}) {
        out += ' ';
        appendNumber(out, n);
    }
    out += ' ';
    appendNumber(out, pair.stamp.inode);
    out += ' ';
    char hash[17];
    std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(pair.hash));
    out.append(hash, 16);
    out += ' ';
    appendNumber(out, pair.position);
    out += ' ';
    appendHex(out, pair.record.bytes(), kRecordSize);
    out += ' ';
    // Most cards map to their record as it is: one word says so.
    if (sameRecord(pair.record, pair.card)) out += '=';
    else appendHex(out, pair.card.bytes(), kRecordSize);
    out += '\n';
}

bool pairFrom(const Words& w, SyncPair& pair) {
    if (w.size() != 11 || w[0] != "pair") return false;
    if (!unescaped(w[1], pair.href) || !unescaped(w[2], pair.uid) || !number(w[3], pair.stamp.size) ||
        !number(w[4], pair.stamp.modified) || !number(w[5], pair.stamp.changed) || !number(w[6], pair.stamp.inode) ||
        !number(w[7], pair.hash, 16) || !number(w[8], pair.position) || pair.position < 0 ||
        !fromHex(w[9], pair.record.bytes(), kRecordSize))
        return false;
    if (w[10] == "=") pair.card = pair.record;
    else if (!fromHex(w[10], pair.card.bytes(), kRecordSize)) return false;
    return true;
}

// A patch as its lines: "patch", a pair line for each put, "drop NAME" for
// each drop, and "done" with a check chained to the one before it, so that
// a patch is taken only whole and only after the file it was written for.
std::string patchText(const SyncPatch& patch, std::uint64_t chain, std::uint64_t& check) {
    std::string out = "patch\n";
    out.reserve(patch.puts.size() * (2 * kRecordSize + 160) + patch.drops.size() * 64 + 64);
    for (const SyncPair& pair : patch.puts) appendPair(out, pair);
    for (const std::string& name : patch.drops) {
        out += "drop ";
        appendEscaped(out, name);
        out += '\n';
    }
    check = hashOf(hashText(chain) + out);
    out += "done " + hashText(check) + "\n";
    return out;
}

// The patches after a whole state, each applied in turn. One cut short (a
// kill or a full disk while it was appended) ends them, and the next save
// is whole; anything else after them is damage.
bool applyPatches(std::string_view text, SyncState& state) {
    std::size_t at = 0;
    while (at < text.size()) {
        const std::string_view rest = text.substr(at);
        const std::size_t done = rest.find("\ndone ");
        const std::size_t end = done == std::string_view::npos ? std::string_view::npos : rest.find('\n', done + 1);
        if (end == std::string_view::npos) {
            if (rest.substr(0, 6) != std::string_view("patch\n").substr(0, std::min<std::size_t>(6, rest.size())))
                return false;
            state.file.size = -1;  // a torn patch: the file takes no more
            return true;
        }
        const std::string_view body = rest.substr(0, done + 1);
        std::uint64_t check = 0;
        if (body.substr(0, 6) != "patch\n" || !number(rest.substr(done + 6, end - done - 6), check, 16) ||
            end - done - 6 != 16 || check != hashOf(hashText(state.file.chain) + std::string(body)))
            return false;
        SyncPatch patch;
        std::size_t line = 6;
        while (line < body.size()) {
            const std::size_t newline = body.find('\n', line);
            const Words w = words(body.substr(line, newline - line));
            line = newline + 1;
            if (w[0] == "drop" && w.size() == 2) {
                std::string name;
                if (!unescaped(w[1], name)) return false;
                patch.drops.push_back(std::move(name));
            } else {
                SyncPair pair;
                if (!pairFrom(w, pair)) return false;
                patch.puts.push_back(std::move(pair));
            }
        }
        applySyncPatch(state, patch);
        state.file.chain = check;
        at += end + 1;
    }
    state.file.patched = static_cast<std::int64_t>(text.size());
    return true;
}

}  // namespace

void applySyncPatch(SyncState& state, const SyncPatch& patch) {
    std::vector<SyncPair>& pairs = state.pairs;
    if (patch.empty()) return;
    // Looked up by the patch's names, which stay where they are.
    std::unordered_map<std::string_view, std::size_t> put;
    std::unordered_map<std::string_view, bool> drop;
    for (std::size_t i = 0; i < patch.puts.size(); ++i) put[patch.puts[i].href] = i;
    for (const std::string& name : patch.drops) drop[name] = true;
    std::vector<char> placed(patch.puts.size(), 0);
    std::size_t kept = 0;
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        if (const auto it = put.find(pairs[i].href); it != put.end()) {
            pairs[i] = patch.puts[it->second];
            placed[it->second] = 1;
        } else if (drop.count(pairs[i].href)) {
            continue;
        }
        if (kept != i) pairs[kept] = std::move(pairs[i]);
        ++kept;
    }
    pairs.resize(kept);
    for (std::size_t i = 0; i < patch.puts.size(); ++i)
        if (!placed[i] && put[patch.puts[i].href] == i) pairs.push_back(patch.puts[i]);
    const auto before = [&](const SyncPair& a, const SyncPair& b) {
        return a.position != b.position ? a.position < b.position : a.href < b.href;
    };
    if (std::is_sorted(pairs.begin(), pairs.end(), before)) return;
    // Their places sorted, not the pairs themselves: a pair is two records long.
    std::vector<std::size_t> order(pairs.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return before(pairs[a], pairs[b]); });
    std::vector<SyncPair> sorted;
    sorted.reserve(pairs.size());
    for (std::size_t i : order) sorted.push_back(std::move(pairs[i]));
    pairs = std::move(sorted);
}

std::string encodeSyncState(const SyncState& state) {
    std::string out(kHeader);
    out.reserve(state.pairs.size() * (2 * kRecordSize + 160) + 256);
    out += stampLine(state.bookStamp);
    out += seenLine(state.seen);
    out += "id " + hashText(state.id) + "\n";
    out += "book ";
    appendEscaped(out, state.book);
    out += "\nfolder ";
    appendEscaped(out, state.folder);
    out += '\n';
    for (const SyncPair& pair : state.pairs) appendPair(out, pair);
    // All but the header and the stamp, which is renewed in place.
    out += "end " + hashText(hashOf(std::string_view(out).substr(kBodyStart))) + "\n";
    return out;
}

bool decodeSyncState(std::string_view text, SyncState& state) {
    state = SyncState{};
    // The layout before the seen line is read as well, and saved anew in this one.
    const bool before = text.substr(0, kHeaderBefore.size()) == kHeaderBefore;
    const std::size_t start = before ? kHeader.size() + kStampLine : kBodyStart;
    if (text.size() < start || (!before && text.substr(0, kHeader.size()) != kHeader)) return false;
    // The whole state ends at its end line, found from the end: only patches
    // follow it, and no line of theirs starts "end ".
    const std::size_t endLine = text.rfind("\nend ");
    if (endLine == std::string_view::npos || endLine + 1 < start) return false;
    const std::size_t afterEnd = text.find('\n', endLine + 1);
    if (afterEnd == std::string_view::npos) return false;
    const std::string_view body = text.substr(start, endLine + 1 - start);
    const std::uint64_t check = hashOf(body);
    if (text.substr(endLine + 1, afterEnd - endLine) != "end " + hashText(check) + "\n") return false;
    state.bookStamp = stampFrom(text.substr(kHeader.size(), kStampLine));
    if (!before) state.seen = seenFrom(text.substr(kHeader.size() + kStampLine, kSeenLine));
    if (!idFrom(body.substr(0, kIdLine), state.id)) return false;
    std::size_t at = kIdLine;
    bool book = false, folder = false;
    // Each pair's line holds its record in hex at least: room enough, and no
    // pass over the whole text to count them.
    state.pairs.reserve(body.size() / (2 * kRecordSize) + 1);
    while (at < body.size()) {
        const std::size_t newline = body.find('\n', at);
        const Words w = words(body.substr(at, newline - at));
        at = newline + 1;
        if (w[0] == "book" && w.size() == 2) {
            book = unescaped(w[1], state.book);
            if (!book) return false;
        } else if (w[0] == "folder" && w.size() == 2) {
            folder = unescaped(w[1], state.folder);
            if (!folder) return false;
        } else {
            SyncPair pair;
            if (!pairFrom(w, pair)) return false;
            state.pairs.push_back(std::move(pair));
        }
    }
    if (!book || !folder) return false;
    state.file.size = before ? -1 : static_cast<std::int64_t>(text.size());
    state.file.chain = check;
    return applyPatches(text.substr(afterEnd + 1), state);
}

bool loadSyncState(const std::string& path, SyncState& state, std::string& why) {
    why.clear();
    state = SyncState{};
    // A name the program makes up itself is never followed as a link.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return false;
        if (errno == ELOOP) {
            why = "a symbolic link";
            return false;
        }
        throw FileError("reading sync state", path, std::strerror(errno), errno);
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        why = "not a regular file";
        return false;
    }
    std::string text;
    // A byte more than its size: the read that finds the end needs no more room.
    text.resize(static_cast<std::size_t>(st.st_size) + 1);
    std::size_t got = 0;
    for (;;) {
        if (got == text.size()) text.resize(text.size() + 65536);  // grown meanwhile
        const ssize_t r = ::read(fd, text.data() + got, text.size() - got);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) {
            const int error = errno;
            ::close(fd);
            throw FileError("reading sync state", path, std::strerror(error), error);
        }
        if (r == 0) break;
        got += static_cast<std::size_t>(r);
        if (got > (std::size_t{64} << 20)) break;
    }
    text.resize(got);
    ::close(fd);
    const bool whole = decodeSyncState(text, state);
    if (whole && state.file.size >= 0) state.file.inode = static_cast<std::uint64_t>(st.st_ino);
    if (!whole) {
        state = SyncState{};
        why = "damaged";
        return false;
    }
    return true;
}

void saveSyncState(const std::string& path, SyncState& state) {
    state.id = freshId();
    const std::string text = encodeSyncState(state);
    // Someone's link under the state's name goes, rather than be followed;
    // one put there meanwhile is refused, as at every name the program makes up.
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) ::unlink(path.c_str());
    FileReplacement replacement(path, "writing sync state", Links::Refuse);
    // Not synced: one lost to a power cut leaves the one before, or one
    // damaged, and either is a state the next sync knows not to trust.
    replacement.setDurable(false);
    replacement.write(text.data(), text.size());
    const int fd = replacement.commit();
    struct stat made {};
    const bool known = ::fstat(fd, &made) == 0;
    ::close(fd);
    state.file = {};
    std::uint64_t chain = 0;
    if (known && number(std::string_view(text).substr(text.size() - 17, 16), chain, 16))
        state.file = {static_cast<std::int64_t>(text.size()), static_cast<std::uint64_t>(made.st_ino), chain, 0};
}

namespace {

// fd is still the file state was read from or saved to: the same inode and length.
bool isFileOf(int fd, const SyncState& state, struct stat& st) {
    return state.file.size >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
           static_cast<std::uint64_t>(st.st_ino) == state.file.inode && st.st_size == state.file.size;
}

}  // namespace

bool appendSyncPatch(const std::string& path, SyncState& state, const SyncPatch& patch) {
    if (state.file.size < 0) return false;
    std::uint64_t check = 0;
    const std::string text = patchText(patch, state.file.chain, check);
    // Patches enough: a quarter of the state written whole is read in a blink still.
    const std::int64_t whole = state.file.size - state.file.patched;
    if (state.file.patched + static_cast<std::int64_t>(text.size()) > std::max<std::int64_t>(std::int64_t{1} << 16, whole / 4))
        return false;
    const int fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    std::uint64_t id = 0;
    char line[kIdLine];
    bool done = isFileOf(fd, state, st) && ::pread(fd, line, sizeof line, static_cast<off_t>(kBodyStart)) ==
                    static_cast<ssize_t>(sizeof line) &&
                idFrom(std::string_view(line, sizeof line), id) && id == state.id;
    if (done) {
        done = ::pwrite(fd, text.data(), text.size(), static_cast<off_t>(st.st_size)) == static_cast<ssize_t>(text.size());
        // Cut short (a full disk): the file as it was, and the state saved whole.
        if (!done) {
            int ignored = ::ftruncate(fd, st.st_size);
            (void)ignored;
        }
    }
    if (done) {
        state.file.size += static_cast<std::int64_t>(text.size());
        state.file.patched += static_cast<std::int64_t>(text.size());
        state.file.chain = check;
        const std::string head = stampLine(state.bookStamp) + seenLine(state.seen);
        if (::pwrite(fd, head.data(), head.size(), static_cast<off_t>(kHeader.size())) != static_cast<ssize_t>(head.size()))
            state.file.size = -1;  // the stamp is of nothing now: never trusted, and saved whole next
    }
    ::close(fd);
    return done;
}

bool loadFormerSyncState(const std::string& path, SyncState& state) {
    constexpr std::string_view kFormerHeader = "rolvex-sync 1\n";
    std::string why;
    // Read as it stands: its text, made the current layout with a stamp of nothing.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    std::string text;
    char buffer[65536];
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        for (;;) {
            const ssize_t r = ::read(fd, buffer, sizeof buffer);
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) break;
            text.append(buffer, static_cast<std::size_t>(r));
            if (text.size() > (std::size_t{64} << 20)) break;
        }
    }
    ::close(fd);
    if (text.size() < kFormerHeader.size() || text.substr(0, kFormerHeader.size()) != kFormerHeader ||
        text.back() != '\n')
        return false;
    const std::size_t endLine = text.rfind("\nend ", text.size() - 2);
    if (endLine == std::string::npos) return false;
    const std::string body = text.substr(0, endLine + 1);
    if (text.substr(endLine + 1) != "end " + hashText(formerHash(body)) + "\n") return false;
    const std::string rest = "id " + hashText(0) + "\n" + body.substr(kFormerHeader.size());
    std::string current = std::string(kHeaderBefore) + stampLine(BookStamp{}) + rest;
    current += "end " + hashText(hashOf(rest)) + "\n";
    return decodeSyncState(current, state);
}

bool syncStateHead(const std::string& path, BookStamp& stamp, std::uint64_t& id, SyncSeen* seen) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    char head[kBodyStart + kIdLine];
    ssize_t got;
    do {
        got = ::pread(fd, head, sizeof head, 0);
    } while (got < 0 && errno == EINTR);
    ::close(fd);
    const std::string_view text(head, got > 0 ? static_cast<std::size_t>(got) : 0);
    if (text.size() != sizeof head || text.substr(0, kHeader.size()) != kHeader) return false;
    stamp = stampFrom(text.substr(kHeader.size(), kStampLine));
    if (seen != nullptr) *seen = seenFrom(text.substr(kHeader.size() + kStampLine, kSeenLine));
    return idFrom(text.substr(kBodyStart, kIdLine), id);
}

bool renewSyncSeen(const std::string& path, const SyncState& state) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    bool done = isFileOf(fd, state, st);
    if (done) {
        const std::string line = seenLine(state.seen);
        done = ::pwrite(fd, line.data(), line.size(), static_cast<off_t>(kHeader.size() + kStampLine)) ==
               static_cast<ssize_t>(line.size());
    }
    ::close(fd);
    return done;
}

std::string syncStatePath(const std::string& book, const std::string& folder) {
    return beside(book, "." + baseOf(book) + "." + hashText(hashOf(folder)) + std::string(kSuffix));
}

std::vector<std::string> syncStatesOf(const std::string& book) {
    std::vector<std::string> states, pending;
    const std::string base = baseOf(book);
    DIR* dir = ::opendir(directoryOf(book).c_str());
    if (dir == nullptr) return states;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name.size() < base.size() + 2 || name.substr(1, base.size()) != base) continue;
        if (stateName(name, base, kSuffix)) states.push_back(beside(book, entry->d_name));
        else if (stateName(name, base, kPendingSuffix)) pending.push_back(beside(book, entry->d_name));
    }
    ::closedir(dir);
    if (pending.empty()) return states;

    // A carried state whose rename a kill prevented: it is the one to trust
    // when the book is the rewrite it was made for.
    BookStamp now;
    if (const int fd = ::open(book.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC); fd >= 0) {
        now = bookStampOf(fd);
        ::close(fd);
    }
    for (const std::string& next : pending) {
        const std::string path = next.substr(0, next.size() - kPendingSuffix.size()) + std::string(kSuffix);
        BookStamp made;
        if (const int fd = ::open(next.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC); fd >= 0) {
            made = stampIn(fd);
            ::close(fd);
        }
        if (now.size >= 0 && made.size >= 0 && made.sameContent(now) && restamp(next, nullptr, now) &&
            ::rename(next.c_str(), path.c_str()) == 0) {
            if (std::find(states.begin(), states.end(), path) == states.end()) states.push_back(path);
        } else {
            ::unlink(next.c_str());
        }
    }
    return states;
}

void renewSyncStates(const std::string& book, const BookStamp& before, const BookStamp& after) {
    if (before.size < 0 || after.size < 0 || before == after) return;
    for (const std::string& path : syncStatesOf(book)) restamp(path, &before, after);
}

SyncStatesCarried::SyncStatesCarried(const std::string& book, int oldFd, const std::vector<int>& positions) {
    const BookStamp before = bookStampOf(oldFd);
    if (before.size < 0) return;
    for (const std::string& path : syncStatesOf(book)) {
        SyncState state;
        std::string why;
        try {
            if (!loadSyncState(path, state, why) || !(state.bookStamp == before)) continue;
        } catch (const FileError&) {
            continue;  // left as it is, and so no longer trusted
        }
        state.seen = {};  // the book is rewritten: a sync must look again
        for (SyncPair& pair : state.pairs) {
            const int n = pair.position;
            pair.position = n >= 1 && n <= static_cast<int>(positions.size()) ? positions[static_cast<std::size_t>(n - 1)] : 0;
        }
        states_.emplace_back(path, std::move(state));
    }
}

void SyncStatesCarried::prepare(int newFd) {
    const BookStamp made = bookStampOf(newFd);
    for (auto it = states_.begin(); it != states_.end();) {
        it->second.bookStamp = made;
        const std::string path = it->first;
        const std::string next = path.substr(0, path.size() - kSuffix.size()) + std::string(kPendingSuffix);
        try {
            saveSyncState(next, it->second);
            ++it;
        } catch (const FileError&) {
            // Not carried: the old state stays, and the new book is not its book.
            it = states_.erase(it);
        }
    }
}

void SyncStatesCarried::finish(int fd) {
    const BookStamp now = bookStampOf(fd);
    bool moved = false;
    for (const auto& [path, state] : states_) {
        const std::string next = path.substr(0, path.size() - kSuffix.size()) + std::string(kPendingSuffix);
        if (restamp(next, nullptr, now) && ::rename(next.c_str(), path.c_str()) == 0) moved = true;
        else ::unlink(next.c_str());
    }
    if (moved) syncDirectoryOf(states_.front().first);
    states_.clear();
}

void commitBookRewrite(RecordFile& book, FileReplacement& rewrite, const std::vector<int>& positions) {
    SyncStatesCarried states(book.name(), book.descriptor(), positions);
    states.prepare(rewrite.fd());
    const int fd = rewrite.commit();
    states.finish(fd);
    book.adopt(fd, book.name(), book.recordSize());
}

void purgeErased(RecordFile& book, FileReplacement& rebuilt, const std::function<void(int)>& progress) {
    constexpr std::size_t kRecordsPerWrite = 64;  // kept records go out in runs of this many
    // The records counted as opening counts them; what follows the last of
    // them goes back as it was.
    const std::int64_t n = countBookRecords(book.length());
    int kept = 0, dropped = 0;
    std::vector<int> positions;  // each record's number in the purged book, 0 for one dropped
    positions.reserve(static_cast<std::size_t>(n));
    std::string pending;
    AddressRecord record{};
    for (std::int64_t r = 1; r <= n; ++r) {
        book.read(r, record.bytes());
        if (record.erased()) {
            ++dropped;
            positions.push_back(0);
        } else {
            positions.push_back(++kept);
            pending.append(record.bytes(), kRecordSize);
            if (pending.size() >= kRecordsPerWrite * kRecordSize) {
                rebuilt.write(pending.data(), pending.size());
                pending.clear();
            }
        }
        progress(dropped);
    }
    pending += book.tail(n);
    rebuilt.write(pending.data(), pending.size());
    // An erased record's pair stays with number 0: its card goes at the next sync.
    commitBookRewrite(book, rebuilt, positions);
}

}  // namespace storage
