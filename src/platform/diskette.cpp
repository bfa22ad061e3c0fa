// Diskette drives A: and B: stand for directories (a mounted stick, a folder)
// named by ROLVEX_DRIVE_A and ROLVEX_DRIVE_B.
#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/platform.h"

namespace platform {

namespace {

// 1 for A or a, 2 for B or b, as the drive letter AND 31.
int driveNumber(const std::string& driveText) {
    return driveText.empty() ? 0 : (static_cast<unsigned char>(driveText[0]) & 31);
}

std::int16_t lookAtFolder(const std::string& directory) {
    struct stat st {};
    if (::stat(directory.c_str(), &st) != 0)
        return errno == ENOENT || errno == ENOTDIR ? kNoDiskette : kUnreadableDiskette;
    if (!S_ISDIR(st.st_mode) || ::access(directory.c_str(), W_OK | X_OK) != 0) return kUnreadableDiskette;
    return kDisketteReady;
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
    // A folder on a mount whose server has gone holds whoever looks at it in
    // the kernel: a child looks, and is let go when it does not answer.
    ChildProcess look;
    std::int16_t status = kNoDiskette;
    bool answered = false;
    if (look.start([&directory] { return static_cast<int>(lookAtFolder(directory)); }) != 0) {
        status = lookAtFolder(directory);
        answered = true;
    } else if (look.waitForEndWithin(kDriveAnswerSeconds)) {
        answered = true;
        const int code = look.exitStatus();
        status = code == kDisketteReady || code == kUnreadableDiskette || code == kNoDiskette
                     ? static_cast<std::int16_t>(code)
                     : kUnreadableDiskette;
    } else {
        look.abandon();
    }
    // A drive that cannot read a diskette answers only after its attempts
    // have timed out: the time in which the user changes it or gives up.
    if (answered && status != kDisketteReady && waitForDrive) waitForDrive();
    return status;
}

bool folderAnswers(const std::string& path, double seconds) {
    const auto look = [&path] {
        std::string at = path.empty() ? "." : path;
        for (;;) {
            struct stat st {};
            if (::stat(at.c_str(), &st) == 0) break;
            const auto slash = at.find_last_of('/', at.size() > 1 ? at.size() - 2 : 0);
            if (errno != ENOENT || slash == std::string::npos) return 0;  // nothing above to wait on
            at = slash == 0 ? "/" : at.substr(0, slash);
        }
        // One batch of its entries: a mount that answers that answers the sync.
        if (DIR* dir = ::opendir(at.c_str())) {
            ::readdir(dir);
            ::closedir(dir);
        }
        return 0;
    };
    ChildProcess child;
    if (child.start(look) != 0) return true;  // no child to be had: look in person
    if (child.waitForEndWithin(seconds)) return true;
    child.abandon();
    return false;
}

}  // namespace platform
