#include "print/printer_channel.h"

namespace print {

void PrinterChannel::print(std::string_view text) {
    // Text is the user's: a control code in a record (a line or page end, a
    // pitch switch, an escape sequence) would command the printer and break
    // the lines and pages of the layout, so it prints as a blank.
    const std::size_t from = buffer_.size();
    buffer_.append(text);
    for (std::size_t i = from; i < buffer_.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(buffer_[i]);
        if (c < 32 || c == 127) buffer_[i] = ' ';
    }
    column_ += static_cast<int>(text.size());
    if (buffer_.size() >= kChunk) flush();
}

void PrinterChannel::moveTo(int column) {
    if (column > column_) print(std::string(static_cast<std::size_t>(column - column_), ' '));
}

void PrinterChannel::endLine() {
    buffer_ += "\r\n";
    column_ = 1;
    if (buffer_.size() >= kChunk) flush();
}

void PrinterChannel::controlLine(char code) {
    buffer_ += code;
    endLine();
}

bool PrinterChannel::flush() {
    if (!buffer_.empty() && !job_.failed()) job_.write(buffer_.data(), buffer_.size());
    buffer_.clear();
    return !job_.failed();
}

}  // namespace print
