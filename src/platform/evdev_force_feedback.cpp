#include "platform/evdev_force_feedback.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/input.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace Kavo::platform {
namespace {

constexpr std::uint16_t kDirectionLeft = 0x4000;

bool has_bit(const unsigned long* bits, int bit) {
    constexpr int kBitsPerLong = static_cast<int>(sizeof(unsigned long) * 8);
    return (bits[bit / kBitsPerLong] >> (bit % kBitsPerLong)) & 1ul;
}

std::uint64_t fnv1a(const std::string& text) {
    std::uint64_t h = 14695981039346656037ull;
    for (unsigned char c : text) {
        h = (h ^ c) * 1099511628211ull;
    }
    return h;
}

std::string ioctl_text(int fd, unsigned long request) {
    char buffer[256] = {};
    if (ioctl(fd, request, buffer) < 0) {
        return std::string();
    }
    buffer[sizeof buffer - 1] = '\0';
    return buffer;
}

bool write_event(int fd, std::uint16_t type, std::uint16_t code, std::int32_t value) {
    input_event event{};
    event.type = type;
    event.code = code;
    event.value = value;
    return write(fd, &event, sizeof event) == static_cast<ssize_t>(sizeof event);
}

bool fill_effect(int fd, int id, std::int16_t level) {
    ff_effect effect{};
    effect.type = FF_CONSTANT;
    effect.id = static_cast<std::int16_t>(id);
    effect.direction = kDirectionLeft;
    effect.u.constant.level = level;
    effect.replay.length = 0; // until stopped
    return ioctl(fd, EVIOCSFF, &effect) >= 0;
}

} // namespace

std::vector<EvdevDeviceInfo> evdev_list_force_feedback_devices() {
    std::vector<EvdevDeviceInfo> devices;
    DIR* dir = opendir("/dev/input");
    if (dir == nullptr) {
        return devices;
    }
    while (const dirent* entry = readdir(dir)) {
        if (std::strncmp(entry->d_name, "event", 5) != 0) {
            continue;
        }
        const std::string path = std::string("/dev/input/") + entry->d_name;
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) {
            continue;
        }
        unsigned long ff[(FF_MAX + 1) / (sizeof(unsigned long) * 8) + 1] = {};
        unsigned long abs[(ABS_MAX + 1) / (sizeof(unsigned long) * 8) + 1] = {};
        input_id id{};
        if (ioctl(fd, EVIOCGBIT(EV_FF, sizeof ff), ff) >= 0 &&
            ioctl(fd, EVIOCGBIT(EV_ABS, sizeof abs), abs) >= 0 && has_bit(ff, FF_CONSTANT) &&
            has_bit(abs, ABS_X) && ioctl(fd, EVIOCGID, &id) >= 0) {
            EvdevDeviceInfo info;
            info.path = path;
            info.name = ioctl_text(fd, EVIOCGNAME(256));
            std::string unique = ioctl_text(fd, EVIOCGUNIQ(256));
            if (unique.empty()) {
                unique = ioctl_text(fd, EVIOCGPHYS(256));
            }
            const std::uint16_t parts[4] = {id.bustype, id.vendor, id.product, id.version};
            std::memcpy(info.id.data(), parts, 8);
            const std::uint64_t hash = fnv1a(unique);
            std::memcpy(info.id.data() + 8, &hash, 8);
            devices.push_back(std::move(info));
        }
        ::close(fd);
    }
    closedir(dir);
    std::sort(devices.begin(), devices.end(),
              [](const EvdevDeviceInfo& a, const EvdevDeviceInfo& b) { return a.path < b.path; });
    return devices;
}

std::unique_ptr<EvdevForceFeedback> EvdevForceFeedback::open(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return nullptr;
    }
    ff_effect effect{};
    effect.type = FF_CONSTANT;
    effect.id = -1;
    effect.direction = kDirectionLeft;
    if (!write_event(fd, EV_FF, FF_AUTOCENTER, 0) || !write_event(fd, EV_FF, FF_GAIN, 0xffff) ||
        ioctl(fd, EVIOCSFF, &effect) < 0) {
        ::close(fd);
        return nullptr;
    }
    if (!write_event(fd, EV_FF, static_cast<std::uint16_t>(effect.id), 1)) {
        ioctl(fd, EVIOCRMFF, effect.id);
        ::close(fd);
        return nullptr;
    }
    return std::unique_ptr<EvdevForceFeedback>(new EvdevForceFeedback(fd, effect.id));
}

EvdevForceFeedback::~EvdevForceFeedback() {
    write_event(fd_, EV_FF, static_cast<std::uint16_t>(effectId_), 0);
    ioctl(fd_, EVIOCRMFF, effectId_);
    ::close(fd_);
}

bool EvdevForceFeedback::readAxisX(std::int32_t* value, std::int32_t* minimum, std::int32_t* maximum) {
    input_absinfo info{};
    if (ioctl(fd_, EVIOCGABS(ABS_X), &info) < 0) {
        return false;
    }
    *value = info.value;
    *minimum = info.minimum;
    *maximum = info.maximum;
    return true;
}

bool EvdevForceFeedback::setConstantForce(std::int16_t level) {
    return fill_effect(fd_, effectId_, level);
}

} // namespace Kavo::platform
