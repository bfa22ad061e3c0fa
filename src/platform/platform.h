// Linux stand-ins for the PC devices and operating-system services.
#pragma once

#include <cstdint>
#include <dirent.h>
#include <functional>
#include <string>

namespace platform {

// Serial ports: ROLVEX_COM1..ROLVEX_COM4 when ROLVEX_COM1 is set (even empty),
// counting the consecutive non-empty ones; otherwise the machine's serial ports.
std::int16_t serialPortCount();
// The device of serial port COMn (1..): the ROLVEX_COMn value, or the n-th
// serial port of the machine; "" when there is none.
std::string serialDevice(int port);

// Matches name against a DOS pattern such as "*.adr", case-insensitively.
bool matchesPattern(const std::string& name, const std::string& pattern);

// The directory search: each call returns the next name of the current
// directory matching the pattern, in the order the system lists them; when none
// is left it sets done non-zero and returns "". The call after that starts over.
class DirectorySearch {
public:
    DirectorySearch() = default;
    DirectorySearch(const DirectorySearch&) = delete;
    DirectorySearch& operator=(const DirectorySearch&) = delete;
    ~DirectorySearch();
    std::string next(const std::string& pattern, std::int16_t& done);

private:
    DIR* dir_ = nullptr;
};

// Diskette drives: ROLVEX_DRIVE_A and ROLVEX_DRIVE_B name a directory.
inline constexpr std::int16_t kDisketteReady = 0;
inline constexpr std::int16_t kNoSuchDrive = -1;         // unset or empty
inline constexpr std::int16_t kUnreadableDiskette = 2;   // not a writable directory
inline constexpr std::int16_t kNoDiskette = 128;         // missing
// The directory of drive "A:" or "B:" (by its first character); "" when none is set.
std::string driveDirectory(const std::string& driveText);
// The disk status of the drive. waitForDrive stands for the drive's time-out
// (about a second): it is called before 2 or 128 is returned.
std::int16_t checkDiskette(const std::string& driveText, const std::function<void()>& waitForDrive);

}  // namespace platform
