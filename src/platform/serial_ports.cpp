// The serial ports: ROLVEX_COM1..4, or the machine's own ports.
#include <algorithm>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <linux/serial.h>
#include <string>
#include <sys/ioctl.h>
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

// ttyS devices exist for every possible UART; only those with a chip behind them count.
bool hasUart(const std::string& name) {
    std::ifstream type("/sys/class/tty/" + name + "/type");
    int value = 0;
    if (type >> value) return value != 0;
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
    while (dirent* entry = readdir(dev)) {
        std::string name = entry->d_name;
        for (int k = 0; k < 3; ++k) {
            std::string prefix = kPrefixes[k];
            if (name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0 &&
                std::all_of(name.begin() + prefix.size(), name.end(),
                            [](char c) { return c >= '0' && c <= '9'; })) {
                if (k > 0 || hasUart(name)) found[k].push_back(name);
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
