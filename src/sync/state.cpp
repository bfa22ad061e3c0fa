// The state file: a header, one line a contact in step, and a last line that
// carries a hash of all before it, so a file cut short or changed by hand is
// known as damaged and the next sync matches as a first one does.
#include "sync/state.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vdirsync {

namespace {

// Also the version check: encodeState writes this line first and decodeState wants it byte for
// byte, so a file with another number here is turned down before any pair is read.
constexpr std::string_view kHeader = "rolvex-sync 1\n";

// Blanks, line ends, control characters and % as %XX, so a name is one word.
void appendEscaped(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    // A lone % can't be confused with an escaped one, which is written %25; without it an empty
    // name would leave two blanks side by side. "a b%" becomes "a%20b%25".
    if (text.empty()) out += '%';  // a word all the same
    for (char c : text) {
        // Where char is signed, a byte above 0x7F would be negative, pass the test for blanks and
        // index outside kHex; as unsigned it goes out unchanged.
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

// Takes both cases, since names are escaped with capital digits and records and hashes written
// with small ones; -1 means not a digit.
int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// The reverse of appendEscaped. On false, out may hold the part decoded so far, so callers must
// not use it.
bool unescaped(std::string_view word, std::string& out) {
    out.clear();
    if (word == "%") return true;
    for (std::size_t i = 0; i < word.size(); ++i) {
        if (word[i] != '%') {
            out += word[i];
            continue;
        }
        // Both digits must be inside the word: "%41" has size 3 and passes, "%4" has size 2 and
        // fails.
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
    for (std::size_t i = 0; i < size; ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        out += kHex[b >> 4];
        out += kHex[b & 15];
    }
}

// The length must fit exactly before a byte is written, so a record of another size is refused. A
// bad digit further on leaves the earlier bytes already stored.
bool fromHex(std::string_view word, char* bytes, std::size_t size) {
    if (word.size() != size * 2) return false;
    for (std::size_t i = 0; i < size; ++i) {
        const int high = hexDigit(word[2 * i]), low = hexDigit(word[2 * i + 1]);
        if (high < 0 || low < 0) return false;
        bytes[i] = static_cast<char>(high * 16 + low);
    }
    return true;
}

// The whole word must be the number: "12x" stops at the x and fails, as do an empty word, a
// leading blank or plus, and a value too large for Number.
template <typename Number>
bool number(std::string_view word, Number& value, int base = 10) {
    const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value, base);
    return error == std::errc() && end == word.data() + word.size();
}

// Splits at every single blank and keeps empty words, so a doubled blank changes the count and the
// line is refused. Even an empty line gives one word, which lets decodeState look at w[0]
// unchecked. The views point into line's text, which must outlive them.
std::vector<std::string_view> words(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (start <= line.size()) {
        const std::size_t blank = line.find(' ', start);
        out.push_back(line.substr(start, blank == std::string_view::npos ? std::string_view::npos : blank - start));
        if (blank == std::string_view::npos) break;
        start = blank + 1;
    }
    return out;
}

std::string hashText(std::uint64_t hash) {
    // Sixteen digits, zero-filled, and the closing null.
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

bool sameRecord(const storage::AddressRecord& a, const storage::AddressRecord& b) {
    return std::memcmp(a.bytes(), b.bytes(), storage::kRecordSize) == 0;
}

}  // namespace

// Compares what was matched, pairs in order, and leaves out bookStamp, id, file and seen. A full
// merge in runOnce uses it to choose between saving the state anew and only renewing its seen.
bool State::operator==(const State& other) const {
    if (book != other.book || folder != other.folder || pairs.size() != other.pairs.size()) return false;
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        const Pair &a = pairs[i], &b = other.pairs[i];
        if (a.href != b.href || a.uid != b.uid || !(a.stamp == b.stamp) || a.hash != b.hash ||
            a.position != b.position || !sameRecord(a.record, b.record) || !sameRecord(a.card, b.card))
            return false;
    }
    return true;
}

// These values are stored, in each pair and in the end line. Another hash function would make
// existing files read as damaged. Empty input gives the starting value, not 0.
std::uint64_t hashOf(std::string_view bytes) {
    std::uint64_t hash = 0xcbf29ce484222325ULL;  // FNV-1a
    for (char c : bytes) hash = (hash ^ static_cast<std::uint8_t>(c)) * 0x100000001b3ULL;
    return hash;
}

std::string encodeState(const State& state) {
    std::string out(kHeader);
    // Two records a pair at two hex digits a byte make the 4 * kRecordSize; the rest is room for
    // names and numbers, and the string still grows if they are longer.
    out.reserve(state.pairs.size() * (4 * storage::kRecordSize + 160) + 256);
    out += "book ";
    appendEscaped(out, state.book);
    out += "\nfolder ";
    appendEscaped(out, state.folder);
    out += '\n';
    for (const Pair& pair : state.pairs) {
        out += "pair ";
        appendEscaped(out, pair.href);
        out += ' ';
        appendEscaped(out, pair.uid);
        // The order size, modified, changed, then inode is the one decodeState reads back as words
        // 3 to 6.
        for (std::int64_t n : {pair.stamp.size, pair.stamp.modified, pair.stamp.changed}) {
            out += ' ';
            out += std::to_string(n);
        }
        out += ' ';
        out += std::to_string(pair.stamp.inode);
        out += ' ';
        out += hashText(pair.hash);
        out += ' ';
        out += std::to_string(pair.position);
        out += ' ';
        appendHex(out, pair.record.bytes(), storage::kRecordSize);
        out += ' ';
        appendHex(out, pair.card.bytes(), storage::kRecordSize);
        out += '\n';
    }
    // The hash is taken before this line is appended, so it covers everything up to and including
    // the newline before "end".
    out += "end " + hashText(hashOf(out)) + "\n";
    return out;
}

bool decodeState(std::string_view text, State& state) {
    state = State{};
    if (text.substr(0, kHeader.size()) != kHeader || text.empty() || text.back() != '\n') return false;
    // The search begins before the final newline and goes backwards, so it finds the last end
    // line. The newline it matches belongs to the body, hence the + 1 below.
    const std::size_t endLine = text.rfind("\nend ", text.size() - 2);
    if (endLine == std::string_view::npos) return false;
    const std::string_view body = text.substr(0, endLine + 1);
    // The line is rebuilt and compared whole, so extra text after the hash fails too. From here on
    // body ends in a newline, which is why the find in the loop can't miss.
    if (text.substr(endLine + 1) != "end " + hashText(hashOf(body)) + "\n") return false;
    std::size_t at = kHeader.size();
    bool book = false, folder = false;
    while (at < body.size()) {
        const std::size_t newline = body.find('\n', at);
        const std::vector<std::string_view> w = words(body.substr(at, newline - at));
        at = newline + 1;
        if (w[0] == "book" && w.size() == 2) {
            book = unescaped(w[1], state.book);
            if (!book) return false;
        } else if (w[0] == "folder" && w.size() == 2) {
            folder = unescaped(w[1], state.folder);
            if (!folder) return false;
        } else if (w[0] == "pair" && w.size() == 11) {
            Pair pair;
            if (!unescaped(w[1], pair.href) || !unescaped(w[2], pair.uid) || !number(w[3], pair.stamp.size) ||
                !number(w[4], pair.stamp.modified) || !number(w[5], pair.stamp.changed) ||
                !number(w[6], pair.stamp.inode) || !number(w[7], pair.hash, 16) || !number(w[8], pair.position) ||
                !fromHex(w[9], pair.record.bytes(), storage::kRecordSize) ||
                !fromHex(w[10], pair.card.bytes(), storage::kRecordSize))
                return false;
            state.pairs.push_back(std::move(pair));
        } else {
            return false;
        }
    }
    // Pairs may be none, but both names must have been given.
    return book && folder;
}

// False with why empty means there is no file; false with why set means one is there but can't be
// used. Other failures to open or read throw.
bool loadState(const std::string& path, State& state, std::string& why) {
    why.clear();
    state = State{};
    // A name the program makes up itself is never followed as a link.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return false;
        if (errno == ELOOP) {
            why = "a symbolic link";
            return false;
        }
        throw storage::FileError("reading sync state", path, std::strerror(errno), errno);
    }
    std::string text;
    char buffer[65536];
    for (;;) {
        const ssize_t r = ::read(fd, buffer, sizeof buffer);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) {
            // Kept first, as close may change errno.
            const int error = errno;
            ::close(fd);
            throw storage::FileError("reading sync state", path, std::strerror(error), error);
        }
        if (r == 0) break;
        text.append(buffer, static_cast<std::size_t>(r));
        // Bounds the memory a huge file can take: reading ends once past 64 MiB, and a file cut
        // off there lacks its end line and counts as damaged.
        if (text.size() > (std::size_t{64} << 20)) break;
    }
    ::close(fd);
    if (!decodeState(text, state)) {
        // decodeState may have filled in some pairs before it failed.
        state = State{};
        why = "damaged";
        return false;
    }
    return true;
}

void saveState(const std::string& path, const State& state) {
    const std::string text = encodeState(state);
    // Someone's link under the state's name goes, rather than be followed;
    // one put there meanwhile is refused, as at every name the program makes up.
    struct stat st {};
    // lstat looks at the name itself, and unlink removes the link, not the file it points to.
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) ::unlink(path.c_str());
    storage::FileReplacement replacement(path, "writing sync state", storage::Links::Refuse);
    replacement.write(text.data(), text.size());
    ::close(replacement.commit());
}

}  // namespace vdirsync
