// The gap-pass ordering (included by mainscreen.h).
#pragma once

#include <cstdint>

namespace mainscreen {

template <typename Greater, typename Exchange>
void gapPassOrder(std::int16_t n, Greater greater, Exchange exchange) {
    if (n < 2) return;
    constexpr double factor = 1.2599211;
    double g = static_cast<double>(n / 2);
    while (g > 2.0) g = g / factor;
    std::int16_t gap = 2;
    while (gap > 1) {
        g = g * factor;
        // rounded to nearest, a half to the even neighbour (the default mode):
        // adding and taking away 2^52 leaves no fraction bits, for 0 <= g < 2^52.
        // std::nearbyint would do the same through the maths library, which the
        // program would then load at every start for this one call.
        constexpr double kNoFraction = 4503599627370496.0;
        const double rounded = (g + kNoFraction) - kNoFraction;
        gap = static_cast<std::int16_t>(n / static_cast<std::int16_t>(rounded));
        for (std::int16_t i = 1; i <= n - gap; ++i) {
            if (greater(i, static_cast<std::int16_t>(i + gap)))
                exchange(i, static_cast<std::int16_t>(i + gap));
        }
    }
}

}  // namespace mainscreen
