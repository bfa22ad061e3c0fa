// The real terminal, through ncursesw: page 0 shown with the PC glyphs and
// colours, keys decoded to the PC pairs, the terminal given back on every exit.
#pragma once

#include <memory>
#include <string>

#include "console/console.h"

namespace console {

class Terminal : public Device {
public:
    // Takes over the terminal on standard input/output. On failure returns null
    // and sets error to a one-line reason (not a terminal, unknown TERM, ...).
    static std::unique_ptr<Terminal> open(std::string& error);
    ~Terminal() override;  // gives the terminal back

    // Gives the terminal back now (idempotent).
    void restore();
    // Bytes written to the terminal so far.
    std::size_t bytesSent() const;

    void initialScreen(ScreenImage& image, CursorState& cursor) override;
    void present(const std::uint8_t* page0, const CursorState& cursor) override;
    bool keyWaiting() override;
    Key takeKey() override;
    double clock() override;
    void sleepUntil(double deadline) override;
    void bell() override;
    bool monochrome() const override;

    struct State;

private:
    Terminal() = default;
    std::unique_ptr<State> state_;
};

}  // namespace console
