// An import's input a block at a time, cut into lines; charsets through iconv.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iconv.h>

#include "console/cp437.h"
#include "interchange/reading.h"

namespace interchange {

namespace {

// Turns a stream of bytes into numbered lines of UTF-8 text. LineReader::next calls start once,
// which settles the encoding, then searches text_ for a line end; fill drops what was handed out
// and reads another block, append transcodes it where needed, and take checks the line and moves
// the positions on. start_ and scanned_ are offsets into text_, and adding dropped_ makes them
// offsets into the input. The free functions at the end convert single pieces of text and count
// replaced bytes in FileNotes.
constexpr std::size_t kBlock = 64 << 10;

iconv_t toUtf8(const char* charset) { return iconv_open("UTF-8", charset); }
const iconv_t kNoConversion = reinterpret_cast<iconv_t>(-1);

// UTF-16 written without a byte-order mark (as a webmail client does): the
// first line is ASCII, so every other byte is NUL, the first or the second of
// each pair by the byte order.
const char* unmarkedUtf16(std::string_view head) {
    std::size_t pairs = 0;
    bool little = true, big = true;
    for (std::size_t i = 0; i + 1 < head.size() && pairs < 64; i += 2) {
        const char a = head[i], b = head[i + 1];
        little = little && a != 0 && b == 0;
        big = big && a == 0 && b != 0;
        // "B" then NUL clears big and keeps little; a pair that fits neither order, such as two
        // letters of plain ASCII, ends the guess at once.
        if (!little && !big) return nullptr;
        ++pairs;
        const char unit = little ? a : b;
        if (unit == '\n' || unit == '\r') break;  // the end of the first line
    }
    if (pairs < 2) return nullptr;
    return little ? "UTF-16LE" : "UTF-16BE";
}

}  // namespace

// The count goes on past kSkipsKept, so skipped is the full total while skips holds the first
// ones.
void FileNotes::skip(int line, std::string what, std::string done) {
    ++skipped;
    if (skips.size() < kSkipsKept) skips.push_back({line, std::move(what), std::move(done)});
}

InputError::InputError(const std::string& file, int line, const std::string& what)
    : std::runtime_error(console::printableName(file) + ":" + std::to_string(line) + ": " + what) {}

// The source holds a view and no copy: the data must outlive it. Once drained it gives 0 on each
// further call.
ByteSource memorySource(std::string_view data) {
    return [data](char* buffer, std::size_t size) mutable {
        const std::size_t n = std::min(size, data.size());
        std::memcpy(buffer, data.data(), n);
        data.remove_prefix(n);
        return n;
    };
}

// The file name is kept by reference, so the caller's string must outlive the reader.
LineReader::LineReader(ByteSource source, const std::string& file) : source_(std::move(source)), file_(file) {}

LineReader::~LineReader() {
    if (transcoder_ != nullptr) iconv_close(static_cast<iconv_t>(transcoder_));
}

// The byte-order mark decides how the rest is read.
void LineReader::start() {
    started_ = true;
    std::string head;
    char block[kBlock];
    // Enough for a mark, and for the NUL pattern of UTF-16 without one.
    while (head.size() < 128) {
        const std::size_t got = source_(block, sizeof block);
        // The end is not recorded here: fill asks the source again and sets ended_, so a source
        // must go on giving 0.
        if (got == 0) break;
        head.append(block, got);
    }
    struct Mark {
        std::string_view bytes;
        const char* encoding;  // nullptr: UTF-8
    } static const kMarks[] = {
        {std::string_view("\xFF\xFE\0\0", 4), "UTF-32LE"},
        {std::string_view("\0\0\xFE\xFF", 4), "UTF-32BE"},
        {"\xEF\xBB\xBF", nullptr},
        {"\xFF\xFE", "UTF-16LE"},
        {"\xFE\xFF", "UTF-16BE"},
    };
    const char* encoding = nullptr;
    bool marked = false;
    // The first match wins, so the UTF-32LE mark has to stand before UTF-16LE, whose two bytes it
    // begins with.
    for (const Mark& mark : kMarks) {
        if (std::string_view(head).substr(0, mark.bytes.size()) != mark.bytes) continue;
        head.erase(0, mark.bytes.size());
        // Offsets count input bytes for plain UTF-8, so the mark counts too; transcoded input is
        // counted in its UTF-8 text, where the mark has no place.
        if (mark.encoding == nullptr) dropped_ = mark.bytes.size();
        encoding = mark.encoding;
        marked = true;
        break;
    }
    if (!marked) encoding = unmarkedUtf16(head);
    if (encoding != nullptr) {
        const iconv_t cd = toUtf8(encoding);
        if (cd == kNoConversion) throw InputError(file_, 1, std::string("no conversion from ") + encoding);
        transcoder_ = cd;
        encoding_ = encoding;
    }
    append(head.data(), head.size());
}

void LineReader::append(const char* bytes, std::size_t size) {
    if (transcoder_ == nullptr) {
        text_.append(bytes, size);
        return;
    }
    // raw_ may still hold the first bytes of a character the last block cut, so the new bytes go
    // behind them.
    raw_.append(bytes, size);
    char* in = raw_.data();
    std::size_t inLeft = raw_.size();
    char out[kBlock];
    while (inLeft > 0) {
        char* o = out;
        std::size_t outLeft = sizeof out;
        const std::size_t r = iconv(static_cast<iconv_t>(transcoder_), &in, &inLeft, &o, &outLeft);
        text_.append(out, static_cast<std::size_t>(o - out));
        // E2BIG only means that out is full: the next round goes on from in with out emptied.
        if (r != static_cast<std::size_t>(-1) || errno == E2BIG) continue;
        if (errno == EINVAL) break;  // a character goes on in the next block
        const auto pending = std::count(text_.begin() + static_cast<std::ptrdiff_t>(start_), text_.end(), '\n');
        throw InputError(file_, number_ + 1 + static_cast<int>(pending), std::string("not valid ") + encoding_);
    }
    raw_.erase(0, raw_.size() - inLeft);
}

void LineReader::fill() {
    // Only what is not handed out yet stays.
    dropped_ += start_;
    text_.erase(0, start_);
    // Offsets move with the text: start_ 100, scanned_ 140 and dropped_ 3 become 0, 40 and 103.
    // Views and indexes into text_ from before are void.
    scanned_ -= start_;
    start_ = 0;
    char block[kBlock];
    const std::size_t got = source_(block, sizeof block);
    if (got > 0) {
        append(block, got);
        return;
    }
    ended_ = true;
    if (!raw_.empty())
        throw InputError(file_, number_ + 1,
                         std::string("a character cut short at the end of the ") + encoding_ + " text");
}

bool LineReader::take(std::size_t end, std::size_t endLength, std::string_view& line) {
    line = std::string_view(text_).substr(start_, end - start_);
    // Counted before the checks, so that their errors name this line.
    ++number_;
    if (line.size() > kMaxLine)
        throw InputError(file_, number_, "line longer than " + std::to_string(kMaxLine) + " bytes");
    if (line.find('\0') != std::string_view::npos) throw InputError(file_, number_, "NUL byte");
    begin_ = dropped_ + start_;
    // Both move past the line end: "AB\r\nCD" taken with end 2 and endLength 2 goes on at 4.
    start_ = scanned_ = end + endLength;
    end_ = dropped_ + start_;
    return true;
}

bool LineReader::next(std::string_view& line) {
    if (!started_) start();
    for (;;) {
        // The search starts at scanned_, so a long line spread over blocks is not searched again
        // from its start.
        const auto lineEnd = std::find_if(text_.begin() + static_cast<std::ptrdiff_t>(scanned_), text_.end(),
                                          [](char c) { return c == '\n' || c == '\r'; });
        if (lineEnd != text_.end()) {
            const auto end = static_cast<std::size_t>(lineEnd - text_.begin());
            if (text_[end] == '\n') return take(end, 1, line);
            // CR: alone, before LF, or twice before LF (as iOS writes).
            const std::size_t size = text_.size();
            if (end + 1 == size && !ended_) {
                // The CR is the last byte held, and what follows decides its length. Search from
                // it again after fill, which shifts text_ and makes end stale.
                scanned_ = end;
                fill();
                continue;
            }
            if (end + 1 < size && text_[end + 1] == '\n') return take(end, 2, line);
            if (end + 1 < size && text_[end + 1] == '\r') {
                if (end + 2 == size && !ended_) {
                    scanned_ = end;
                    fill();
                    continue;
                }
                if (end + 2 < size && text_[end + 2] == '\n') return take(end, 3, line);
            }
            // Two CRs without an LF are two line ends: "A\r\rB" gives "A", an empty line and "B".
            return take(end, 1, line);
        }
        scanned_ = text_.size();
        // Checked before more is read, so a line without an end cannot grow text_ without bound.
        if (text_.size() - start_ > kMaxLine)
            throw InputError(file_, number_ + 1, "line longer than " + std::to_string(kMaxLine) + " bytes");
        // A last line without a line end still counts; after a final line end nothing is left, and
        // no empty line is added.
        if (ended_) return start_ < text_.size() && take(text_.size(), 0, line);
        fill();
    }
}

Charset convertCharset(std::string_view bytes, const std::string& charset, std::string& utf8) {
    // A name and nothing more: "//TRANSLIT" or "//IGNORE" would have iconv
    // change or drop what it cannot convert.
    if (charset.empty() ||
        charset.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_.:") !=
            std::string::npos)
        return Charset::Unknown;
    const iconv_t cd = toUtf8(charset.c_str());
    if (cd == kNoConversion) return Charset::Unknown;
    // An Unknown charset leaves utf8 as it was; Invalid may leave the part converted so far. bytes
    // must not point into utf8.
    utf8.clear();
    char* in = const_cast<char*>(bytes.data());
    std::size_t inLeft = bytes.size();
    char out[4096];
    Charset result = Charset::Converted;
    for (bool flushed = false; !flushed;) {
        char* o = out;
        std::size_t outLeft = sizeof out;
        // Once all is read, a stateful charset may still have to close a shift.
        const bool last = inLeft == 0;
        const std::size_t r = last ? iconv(cd, nullptr, nullptr, &o, &outLeft) : iconv(cd, &in, &inLeft, &o, &outLeft);
        utf8.append(out, static_cast<std::size_t>(o - out));
        // Unlike in append, a character cut short is an error too, since no further block comes.
        if (r == static_cast<std::size_t>(-1) && errno != E2BIG) {
            result = Charset::Invalid;
            break;
        }
        // The loop ends only when the closing call succeeds: 5000 ASCII bytes take a round of
        // 4096, one of 904 and one to flush.
        flushed = last && r != static_cast<std::size_t>(-1);
    }
    iconv_close(cd);
    if (result == Charset::Converted && invalidUtf8At(utf8) != std::string::npos) result = Charset::Invalid;
    return result;
}

void replaceInvalidUtf8(std::string_view bytes, std::string& utf8, FileNotes& notes, int line) {
    utf8.clear();
    for (std::size_t at = invalidUtf8At(bytes); at != std::string_view::npos; at = invalidUtf8At(bytes)) {
        utf8.append(bytes.substr(0, at));
        utf8 += '?';
        // One byte is passed over and the check starts anew behind it: "a\xFFb" becomes "a?b", one
        // byte counted. A broken sequence may give several "?".
        bytes.remove_prefix(at + 1);
        // The count runs over the whole file, so the line is set at the first replacement alone.
        if (notes.bytesReplaced++ == 0) notes.replacedLine = line;
    }
    utf8.append(bytes);
}

void untaggedToUtf8(std::string_view bytes, std::string& utf8, FileNotes& notes, int line) {
    if (invalidUtf8At(bytes) == std::string_view::npos) {
        utf8.assign(bytes);
        return;
    }
    // 0 stands for none yet, so later lines leave the first one noted.
    if (notes.windows1252Line == 0) notes.windows1252Line = line;
    if (convertCharset(bytes, "WINDOWS-1252", utf8) == Charset::Converted) return;
    // The undefined bytes are replaced in a copy, one for one, before the second try; bytes stays
    // as it was for the fallback below.
    std::string defined(bytes);
    for (char& c : defined) {
        if (std::string_view("\x81\x8D\x8F\x90\x9D").find(c) == std::string_view::npos) continue;
        c = '?';
        if (notes.bytesReplaced++ == 0) notes.replacedLine = line;
    }
    if (convertCharset(defined, "WINDOWS-1252", utf8) != Charset::Converted) replaceInvalidUtf8(bytes, utf8, notes, line);
}

}  // namespace interchange
