// Diskette drives A: and B: stand for directories (a mounted stick, a folder)
// named by ROLVEX_DRIVE_A and ROLVEX_DRIVE_B.
#include <cerrno>
#include <cstdio>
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

namespace {

// The type of the file system the path is on, by the longest mount point
// that begins it (no look at the path itself: that could wait on the very
// mount in question); "" when unknown.
std::string fileSystemOf(const std::string& path) {
    std::string absolute = path;
    if (absolute.empty() || absolute[0] != '/') {
        char here[4096];
        if (::getcwd(here, sizeof here) == nullptr) return "";
        absolute = std::string(here) + "/" + path;
    }
    std::FILE* mounts = std::fopen("/proc/self/mounts", "re");
    if (mounts == nullptr) return "";
    std::string best, type;
    char line[4096];
    while (std::fgets(line, sizeof line, mounts) != nullptr) {
        char point[4096], kind[256];
        if (std::sscanf(line, "%*s %4095s %255s", point, kind) != 2) continue;
        std::string at = point;
        // Blanks and the like are octal escapes in the table.
        for (std::size_t i = at.find('\\'); i != std::string::npos && i + 3 < at.size(); i = at.find('\\', i + 1))
            at.replace(i, 4, 1, static_cast<char>(std::stoi(at.substr(i + 1, 3), nullptr, 8)));
        const bool begins = at == "/" || absolute == at || (absolute.rfind(at, 0) == 0 && absolute[at.size()] == '/');
        if (begins && at.size() >= best.size()) {
            best = at;
            type = kind;
        }
    }
    std::fclose(mounts);
    return type;
}

// File systems whose every look is answered by this machine's own disks or memory.
bool localFileSystem(const std::string& type) {
    static const char* const kLocal[] = {"ext2", "ext3", "ext4", "xfs", "btrfs", "tmpfs", "f2fs", "vfat", "exfat",
                                         "ntfs3", "ntfs", "jfs", "reiserfs", "zfs", "ramfs", "hfsplus", "udf", "iso9660",
                                         "overlay", "squashfs", "bcachefs", "nilfs2"};
    for (const char* local : kLocal)
        if (type == local) return true;
    return false;
}

}  // namespace

bool folderAnswers(const std::string& path, double seconds) {
    // A disk of this machine answers: no child to wait for.
    if (localFileSystem(fileSystemOf(path))) return true;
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
