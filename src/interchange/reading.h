// What the vCard and CSV readers share: the input read a block at a time and
// cut into lines, the charsets, and the pieces of the mapping to the fields.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "interchange/interchange.h"

namespace interchange {

// Longest line taken, in bytes: far beyond any address, short of a flood.
inline constexpr std::size_t kMaxLine = 1 << 20;
// Longest vCard property once unfolded: room for a photo a phone attached.
inline constexpr std::size_t kMaxProperty = 8 << 20;
// Longest text a field is taken from, and most text one card may hold: what
// composing it costs stays small.
inline constexpr std::size_t kMaxText = 1 << 20;
inline constexpr std::size_t kMaxCardText = 8 << 20;
// Most properties in a card, cells in a row.
inline constexpr std::size_t kMaxParts = 4096;

// The bytes of an input: puts up to size of them in buffer and says how
// many, 0 at the end.
using ByteSource = std::function<std::size_t(char* buffer, std::size_t size)>;
ByteSource memorySource(std::string_view data);

// The lines of an input, read a block at a time: after a byte-order mark
// (UTF-16 and UTF-32 are turned into UTF-8 on the way, and so is UTF-16
// without a mark, known by the NUL beside each character of its first line),
// each line without its end, which is CR LF, LF, CR CR LF or CR. A NUL byte, an overlong line or
// text that is not what its byte-order mark says throws InputError.
class LineReader {
public:
    LineReader(ByteSource source, const std::string& file);
    ~LineReader();
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;

    // The next line, valid until the next call; false at the end.
    bool next(std::string_view& line);
    int number() const { return number_; }  // of the line last handed out
    // Where the line last handed out lies in the input, its line end
    // included: in bytes of the input, or of its UTF-8 text when transcoded.
    std::size_t begin() const { return begin_; }
    std::size_t end() const { return end_; }
    const std::string& file() const { return file_; }
    // UTF-16 or UTF-32 turned into UTF-8: a charset the text names is no
    // longer that of its bytes.
    bool transcoded() const { return transcoder_ != nullptr; }

private:
    void start();
    void fill();
    void append(const char* bytes, std::size_t size);
    bool take(std::size_t end, std::size_t endLength, std::string_view& line);

    ByteSource source_;
    const std::string& file_;
    std::string text_;  // read and not yet handed out from start_
    std::size_t start_ = 0, scanned_ = 0;
    std::size_t dropped_ = 0;  // of the input before text_, a byte-order mark included
    std::size_t begin_ = 0, end_ = 0;
    std::string raw_;  // bytes not yet transcoded
    void* transcoder_ = nullptr;
    const char* encoding_ = "";
    bool started_ = false, ended_ = false;
    int number_ = 0;
};

// What a reader says of the whole file: what it passed over, and how it read
// what it took.
struct FileNotes {
    struct Skip {
        int line = 0;
        std::string what;  // "no colon in the line"
        std::string done;  // "line skipped"
    };
    std::vector<Skip> skips;  // the first kSkipsKept of them
    int skipped = 0;          // all of them
    static constexpr std::size_t kSkipsKept = 100;
    void skip(int line, std::string what, std::string done);

    int windows1252Line = 0;  // the first text read as Windows-1252 for want of a charset
    int unknownCharsetLine = 0;  // the first charset no conversion knows, read as if none
    std::string unknownCharset;
    int replacedLine = 0;  // the first byte that was not the text it said, stored as "?"
    int bytesReplaced = 0;
    // A card the file holds only a part of: without END:VCARD, or without
    // BEGIN:VCARD. Import takes what there is; the sync leaves such a card
    // file alone, as one perhaps written half.
    Skip incomplete;
};

// Bytes in a charset as UTF-8, through iconv.
enum class Charset { Converted, Unknown, Invalid };
Charset convertCharset(std::string_view bytes, const std::string& charset, std::string& utf8);
// Text that names no charset: UTF-8 as it is, else Windows-1252, as older
// phones and Outlook write it (the first such line noted); the five bytes that
// Windows-1252 leaves undefined become "?", counted.
void untaggedToUtf8(std::string_view bytes, std::string& utf8, FileNotes& notes, int line);
// Text said to be UTF-8: each byte that is not becomes "?", counted.
void replaceInvalidUtf8(std::string_view bytes, std::string& utf8, FileNotes& notes, int line);

// The readers, a card or a row at a time; each returns false to stop them.
void readCards(LineReader& lines, const std::function<bool(Card&&)>& each, FileNotes& notes);
void readRows(LineReader& lines, const std::function<bool(Incoming&&)>& each, FileNotes& notes);

// Every card or row of a text in memory, through one of the readers above.
template <typename Item>
std::vector<Item> readAll(std::string_view data, const std::string& file,
                          void (*read)(LineReader&, const std::function<bool(Item&&)>&, FileNotes&)) {
    LineReader lines(memorySource(data), file);
    FileNotes notes;
    std::vector<Item> items;
    read(
        lines,
        [&](Item&& item) {
            items.push_back(std::move(item));
            return true;
        },
        notes);
    return items;
}

// What a vCard and a CSV row share on their way to the fields.
// "Family, Given Additional", or what there is of it.
std::string personName(std::string_view family, std::string_view given, std::string_view additional);
struct PostalAddress {
    std::string box, extended, street, city, region, code;
};
// The first line of the street on the first address line, its other lines
// and the extended address on the second; a post office box on the first
// free one.
void setAddress(Incoming& in, const PostalAddress& address, int line);
// A formatted address (vCard LABEL, Google's "Formatted"): its first line on
// the first address line, the others on the second.
void setAddressLabel(Incoming& in, std::string_view label, int line);
bool blank(std::string_view text);

}  // namespace interchange
