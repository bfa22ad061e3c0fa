// The PC speaker's stand-in: the tone generator of a Linux virtual console.
#include <cerrno>
#include <linux/kd.h>
#include <sys/ioctl.h>

#include "platform/platform.h"

namespace platform {

namespace {
// The clock of the PC's timer chip, which the tone ioctl divides as the PC did.
constexpr long kTimerHertz = 1193182;
}  // namespace

bool isVirtualConsole(int terminal) {
    if (terminal < 0) return false;
    // Only a virtual console has a keyboard type.
    char type = 0;
    return ioctl(terminal, KDGKBTYPE, &type) == 0;
}

int startTone(int terminal, int hertz, int milliseconds) {
    if (terminal < 0 || hertz <= 0 || milliseconds <= 0 || milliseconds > 0xFFFF) {
        errno = EINVAL;
        return -1;
    }
    const long count = kTimerHertz / hertz;
    if (count < 1 || count > 0xFFFF) {
        errno = EINVAL;
        return -1;
    }
    const unsigned long argument = (static_cast<unsigned long>(milliseconds) << 16) |
                                   static_cast<unsigned long>(count);
    return ioctl(terminal, KDMKTONE, argument) == 0 ? 0 : -1;
}

}  // namespace platform
