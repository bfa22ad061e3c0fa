#include "print/printer_channel.h"

namespace print {

void PrinterChannel::print(std::string_view text) {
    buffer_.append(text);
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
