#pragma once
// Video input devices (webcams, capture sticks, capture cards) through V4L2:
// listing (name = the driver's card name, path = the device's
// /dev/v4l/by-path link, else its /dev/videoN node), opening by path,
// capabilities (four-character code, size, frame-interval range in 100 ns
// units), format selection and streaming into memory-mapped buffers, whose
// filled bytes a thread of the device hands to a callback. A device that goes
// away (ENODEV) is reported as lost.
//
// Every kernel call goes through one small table (open, ioctl, mmap, munmap,
// poll, close) that tests replace with a scripted device.

#include <poll.h>
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace Kavo::platform {

// The kernel calls of the capture devices; each returns as the system call
// does (-1 with errno set on failure; mmap: MAP_FAILED).
struct CaptureDeviceKernel {
    int (*open)(const char* path, int flags);
    int (*ioctl)(int fd, unsigned long request, void* arg);
    void* (*mmap)(void* address, size_t length, int protection, int flags, int fd, off_t offset);
    int (*munmap)(void* address, size_t length);
    int (*poll)(struct pollfd* fds, nfds_t count, int timeoutMs);
    int (*close)(int fd);
};

const CaptureDeviceKernel& capture_device_system_kernel();
// Installs a table (null: the system's) and the folder of the by-path links
// (empty: "/dev/v4l/by-path"). Set before any device is listed or opened.
void capture_device_set_kernel(const CaptureDeviceKernel* kernel, const std::string& linkFolder = {});

// Four-character code as V4L2 packs it ("YUYV" -> v4l2_fourcc('Y','U','Y','V')).
constexpr uint32_t capture_fourcc(char a, char b, char c, char d) {
    return static_cast<uint32_t>(static_cast<uint8_t>(a)) | (static_cast<uint32_t>(static_cast<uint8_t>(b)) << 8) |
           (static_cast<uint32_t>(static_cast<uint8_t>(c)) << 16) |
           (static_cast<uint32_t>(static_cast<uint8_t>(d)) << 24);
}

struct CaptureDeviceInfo {
    std::string name; // card name
    std::string path; // by-path link, else the node
    std::string node; // /dev/videoN
};

// Nodes /dev/video0 to /dev/video63 that open and capture video (metadata
// and output nodes are left out), in node order.
std::vector<CaptureDeviceInfo> capture_device_list();

struct CaptureDeviceCapability {
    uint32_t fourcc = 0;
    int32_t width = 0;
    int32_t height = 0;
    int64_t minInterval = 0; // 100 ns units; 0 when the device gives none
    int64_t maxInterval = 0;
    int64_t defaultInterval = 0;
};

class CaptureDevice {
public:
    // Opens a listed device by its path or node. Null with *error (errno
    // style) when it cannot be opened or does not capture video.
    static std::unique_ptr<CaptureDevice> open(const std::string& path, int* error);
    ~CaptureDevice(); // stops streaming and closes
    CaptureDevice(const CaptureDevice&) = delete;
    CaptureDevice& operator=(const CaptureDevice&) = delete;

    const std::string& name() const { return name_; }

    // Every (format, size, interval range) the device offers, in its order.
    // Sizes given as steps yield their smallest and largest size; discrete
    // intervals yield one entry each. 0 or an errno-style code.
    int capabilities(std::vector<CaptureDeviceCapability>* out);
    // Sets format and size, then the frame interval (100 ns units; 0 leaves
    // the device's). 0 or an errno-style code (EINVAL when the device took
    // another format or size than asked).
    int setFormat(uint32_t fourcc, int32_t width, int32_t height, int64_t interval);

    // Called on the device's thread with each filled buffer (valid only
    // during the call).
    using SampleCallback = std::function<void(const uint8_t* data, int32_t size)>;
    // Maps buffers, starts streaming and a thread (system name threadName)
    // that calls back with every filled buffer. 0 or an errno-style code.
    int start(const char* threadName, SampleCallback callback);
    // Stops the thread (no callback runs afterwards) and the stream.
    void stop();
    bool isStreaming() const { return thread_.joinable(); }
    // True once after the device went away while streaming.
    bool takeDeviceLost() { return lost_.exchange(false); }

private:
    CaptureDevice(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
    void run(std::string threadName);
    void releaseBuffers();

    struct MappedBuffer {
        void* start = nullptr;
        size_t length = 0;
    };
    int fd_ = -1;
    std::string name_;
    std::vector<MappedBuffer> buffers_;
    SampleCallback callback_;
    std::thread thread_;
    std::atomic<bool> running_{false};
    std::atomic<bool> lost_{false};
};

} // namespace Kavo::platform
