// The serial ports: ROLVEX_COM1..4, or the machine's own ports.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/serial.h>
#include <optional>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <vector>

#include "platform/platform.h"

namespace platform {

namespace {

// The PC's equipment word has three bits for the port count.
constexpr std::size_t kMaxPorts = 7;
constexpr int kSettingPorts = static_cast<int>(kSerialSettings.size());

std::string comSetting(int port) {
    if (port < 1 || port > kSettingPorts) return "";
    const char* value = std::getenv(kSerialSettings[static_cast<std::size_t>(port - 1)]);
    return value ? value : "";
}

bool portsFromSettings() { return std::getenv(kSerialSettings[0]) != nullptr; }

// A small file of /sys or /proc, whole; "" when it cannot be read.
std::string readSmallFile(const std::string& path) {
    // Read with plain calls: the one stream in the program would bring in the
    // whole of the C++ locale machinery and its start-up.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return "";
    std::string text;
    char buffer[1024];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    return text;
}

// The device number a terminal's name stands for in /sys ("4:64"), 0 when none.
dev_t sysDevice(const std::string& name) {
    const std::string text = readSmallFile("/sys/class/tty/" + name + "/dev");
    unsigned major = 0, minor = 0;
    if (std::sscanf(text.c_str(), "%u:%u", &major, &minor) != 2) return 0;
    return makedev(major, minor);
}

// The devices where the kernel writes its messages and a login may wait:
// /dev/console and the terminals named in console/active.
std::vector<dev_t> systemConsoles() {
    std::vector<dev_t> consoles{makedev(5, 1)};
    const std::string active = readSmallFile("/sys/class/tty/console/active");
    std::size_t at = 0;
    while ((at = active.find_first_not_of(" \n", at)) != std::string::npos) {
        const std::size_t end = active.find_first_of(" \n", at);
        const std::string name = active.substr(at, end == std::string::npos ? end : end - at);
        if (const dev_t device = sysDevice(name); device != 0) consoles.push_back(device);
        at = end;
    }
    return consoles;
}

// Each terminal that is a controlling terminal, with its session: the
// terminal field of every process in /proc.
struct TerminalInUse {
    dev_t device;
    pid_t session;
};
std::vector<TerminalInUse> terminalsInUse() {
    std::vector<TerminalInUse> found;
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return found;
    while (dirent* entry = readdir(proc)) {
        if (entry->d_name[0] < '1' || entry->d_name[0] > '9') continue;
        const std::string stat = readSmallFile(std::string("/proc/") + entry->d_name + "/stat");
        // pid (comm) state ppid pgrp session tty_nr ...; comm may hold anything but ends at the last ')'.
        const std::size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        char state = 0;
        int parent = 0, group = 0, session = 0;
        unsigned terminal = 0;
        if (std::sscanf(stat.c_str() + close + 1, " %c %d %d %d %u", &state, &parent, &group, &session,
                        &terminal) != 5 ||
            terminal == 0)
            continue;
        found.push_back({makedev(major(terminal), minor(terminal)),
                         session > 0 ? session : static_cast<pid_t>(std::atoi(entry->d_name))});
    }
    closedir(proc);
    return found;
}

// Who uses a terminal, so that it is nobody's modem line. Each source is read
// once and only when asked: the look through /proc costs more than the rest
// of a port count, and most machines have no port left to ask it for.
class TerminalUsers {
public:
    std::string of(dev_t device) {
        if (!consoles_) consoles_ = systemConsoles();
        if (std::find(consoles_->begin(), consoles_->end(), device) != consoles_->end()) return "the system console";
        if (device == makedev(5, 0)) return "this program's terminal";  // /dev/tty
        if (!inUse_) inUse_ = terminalsInUse();
        for (const TerminalInUse& t : *inUse_) {
            if (t.device == device) return "process " + std::to_string(t.session);
        }
        return "";
    }

private:
    std::optional<std::vector<dev_t>> consoles_;
    std::optional<std::vector<TerminalInUse>> inUse_;
};

// Whether /sys says a chip stands behind a ttyS device; nothing when it does not say.
std::optional<bool> uartInSys(const std::string& name) {
    const std::string type = readSmallFile("/sys/class/tty/" + name + "/type");
    if (type.empty()) return std::nullopt;
    char* end = nullptr;
    const long value = std::strtol(type.c_str(), &end, 10);
    if (end == type.c_str()) return std::nullopt;
    return value != 0;
}

// The same asked of the device itself, where /sys does not say.
bool uartOnDevice(const std::string& name) {
    int fd = ::open(("/dev/" + name).c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    serial_struct info{};
    bool real = ioctl(fd, TIOCGSERIAL, &info) == 0 && info.type != PORT_UNKNOWN;
    ::close(fd);
    return real;
}

// Number after the prefix, for ordering ttyS2 before ttyS10.
long unitNumber(const std::string& name, std::size_t prefixLength) {
    return std::strtol(name.c_str() + prefixLength, nullptr, 10);
}

// The machine's serial ports in a stable order: ttyS by number, then ttyUSB, then ttyACM.
std::vector<std::string> machinePorts() {
    static const char* const kPrefixes[] = {"ttyS", "ttyUSB", "ttyACM"};
    std::vector<std::string> ports;
    DIR* dev = opendir("/dev");
    if (!dev) return ports;
    std::vector<std::string> found[3];
    TerminalUsers users;
    while (dirent* entry = readdir(dev)) {
        std::string name = entry->d_name;
        for (int k = 0; k < 3; ++k) {
            std::string prefix = kPrefixes[k];
            if (name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0 &&
                std::all_of(name.begin() + prefix.size(), name.end(),
                            [](char c) { return c >= '0' && c <= '9'; })) {
                // A ttyS with no chip behind it is no port, whoever has it.
                const std::optional<bool> uart = k == 0 ? uartInSys(name) : std::optional<bool>(true);
                if (uart == false) break;
                // The console and a terminal in use are nobody's modem; they are
                // looked at before anything opens them.
                struct stat st {};
                if (stat(("/dev/" + name).c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) break;
                if (!users.of(st.st_rdev).empty()) break;
                if (uart == true || uartOnDevice(name)) found[k].push_back(name);
                break;
            }
        }
    }
    closedir(dev);
    for (int k = 0; k < 3; ++k) {
        std::size_t length = std::string(kPrefixes[k]).size();
        std::sort(found[k].begin(), found[k].end(), [&](const std::string& a, const std::string& b) {
            return unitNumber(a, length) < unitNumber(b, length);
        });
        for (const std::string& name : found[k]) ports.push_back("/dev/" + name);
    }
    if (ports.size() > kMaxPorts) ports.resize(kMaxPorts);
    return ports;
}

}  // namespace

std::string terminalUser(const std::string& device) {
    struct stat st {};
    if (stat(device.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) return "";
    return TerminalUsers().of(st.st_rdev);
}

std::string serialLockFile(const std::string& device) {
    char* real = realpath(device.c_str(), nullptr);
    std::string path = real != nullptr ? real : device;
    std::free(real);
    const std::size_t slash = path.rfind('/');
    return std::string(kLockFolder) + "/LCK.." + (slash == std::string::npos ? path : path.substr(slash + 1));
}

std::int16_t serialPortCount() {
    if (portsFromSettings()) {
        std::int16_t count = 0;
        while (count < kSettingPorts && !comSetting(count + 1).empty()) ++count;
        return count;
    }
    return static_cast<std::int16_t>(machinePorts().size());
}

std::string serialDevice(int port) {
    if (port < 1) return "";
    // Only the consecutive ports count: COM3 behind an empty COM2 is not there.
    if (portsFromSettings()) return port <= serialPortCount() ? comSetting(port) : "";
    std::vector<std::string> ports = machinePorts();
    return static_cast<std::size_t>(port) <= ports.size() ? ports[port - 1] : "";
}

}  // namespace platform
