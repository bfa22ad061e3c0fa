// The printer output channel: texts at a print column, lines ended by CR LF,
// control lines, and the line width in force.
#pragma once

#include <exception>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace print {

class PrinterChannel {
public:
    explicit PrinterChannel(platform::PrinterJob& job) : job_(job) { buffer_.reserve(kChunk); }
    PrinterChannel(const PrinterChannel&) = delete;
    PrinterChannel& operator=(const PrinterChannel&) = delete;
    // Leaving through an exception (the terminal gone while the printer
    // waits), nothing more is sent: that could wait again, and throw again.
    ~PrinterChannel() {
        if (std::uncaught_exceptions() == 0) flush();
    }

    // Prints text at the current column; the column moves on by its length.
    void print(std::string_view text);
    // Blanks up to column n; nothing when the column is already there or past it.
    void moveTo(int column);
    void endLine();
    // One control character (form feed 12, condensed print 15 and 18) and the line end.
    void controlLine(char code);
    void setWidth(int columns) { width_ = columns; }
    int width() const { return width_; }
    int column() const { return column_; }

    // Sends what is held back; false once the printer has failed.
    bool flush();
    bool failed() const { return job_.failed(); }

private:
    static constexpr std::size_t kChunk = 64 * 1024;

    platform::PrinterJob& job_;
    std::string buffer_;
    int column_ = 1;
    int width_ = 80;
};

}  // namespace print
