// Diskette drives A: and B: stand for directories (a mounted stick, a folder)
// named by ROLVEX_DRIVE_A and ROLVEX_DRIVE_B.
#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/platform.h"

namespace platform {

namespace {

// 1 for A or a, 2 for B or b, as the drive letter AND 31.
int driveNumber(const std::string& driveText) {
    return driveText.empty() ? 0 : (static_cast<unsigned char>(driveText[0]) & 31);
}

}  // namespace

std::string driveDirectory(const std::string& driveText) {
    const int drive = driveNumber(driveText);
    if (drive != 1 && drive != 2) return "";
    const char* value = std::getenv(kDriveSettings[static_cast<std::size_t>(drive - 1)]);
    return value != nullptr ? value : "";
}

std::int16_t checkDiskette(const std::string& driveText, const std::function<void()>& waitForDrive) {
    const std::string directory = driveDirectory(driveText);
    if (directory.empty()) return kNoSuchDrive;
    struct stat st {};
    std::int16_t status = kDisketteReady;
    if (::stat(directory.c_str(), &st) != 0)
        status = errno == ENOENT || errno == ENOTDIR ? kNoDiskette : kUnreadableDiskette;
    else if (!S_ISDIR(st.st_mode) || ::access(directory.c_str(), W_OK | X_OK) != 0)
        status = kUnreadableDiskette;
    // A drive that cannot read a diskette answers only after its attempts
    // have timed out: the time in which the user changes it or gives up.
    if (status != kDisketteReady && waitForDrive) waitForDrive();
    return status;
}

}  // namespace platform
