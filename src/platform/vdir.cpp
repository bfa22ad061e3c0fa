// Where the books are kept in step with a vdir: ROLVEX_VDIR.
#include <cstdlib>

#include "platform/platform.h"

namespace platform {

std::string vdirSetting() {
    const char* value = std::getenv(kVdirSetting);
    return value != nullptr ? value : "";
}

}  // namespace platform
