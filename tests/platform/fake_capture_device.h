#pragma once
// A scripted V4L2 device set behind the capture devices' kernel table: nodes
// /dev/videoN with a card name, formats, sizes and frame intervals; streams
// that fill every dequeued buffer through a pattern function (moving with
// the frame number); unplugging (every call on the node fails with ENODEV,
// opening with ENOENT) and plugging in again; a short-sample script; and a
// count of the calls made. Installing it replaces the kernel table until the
// object is destroyed. One at a time.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/capture_device.h"

namespace Kavo::test {

struct FakeCaptureSize {
    uint32_t width = 0;
    uint32_t height = 0;
    // Discrete intervals as (numerator, denominator) seconds; with
    // `stepwise` the first is the shortest and the second the longest.
    std::vector<std::pair<uint32_t, uint32_t>> intervals;
    bool stepwise = false;
};

struct FakeCaptureFormat {
    uint32_t fourcc = 0;
    std::vector<FakeCaptureSize> sizes;
};

// Fills one buffer of frame `frame` of the negotiated format and size.
using FakeCapturePattern =
    std::function<void(uint32_t fourcc, uint32_t width, uint32_t height, uint64_t frame, uint8_t* data, size_t size)>;

struct FakeCaptureNode {
    std::string card;
    std::vector<FakeCaptureFormat> formats;
    bool capturesVideo = true; // false: a metadata node
    bool present = true;
    FakeCapturePattern pattern; // null: a moving ramp
    // Coded formats: the bytes of frame N (a JPEG picture, an access unit);
    // the buffer carries them with their own length. Overrides `pattern`.
    std::function<std::vector<uint8_t>(uint64_t frame)> codedFrame;
    int32_t shortBy = 0;        // bytes the device leaves out of every filled buffer
};

class FakeCaptureDevices {
public:
    // Installs the fake (by-path links are looked up in linkFolder, may be empty).
    explicit FakeCaptureDevices(const std::string& linkFolder = {});
    ~FakeCaptureDevices(); // restores the system's table

    // Adds or replaces /dev/video<index>.
    void setNode(int index, FakeCaptureNode node);
    void unplug(int index);
    void plugIn(int index);
    void setShortBy(int index, int32_t bytes);
    // Frames delivered so far (all nodes).
    uint64_t framesDelivered() const { return delivered_.load(); }
    // Calls of one kind so far ("open", "S_FMT", "S_PARM", "STREAMON", ...).
    int calls(const std::string& name) const;
    // The last frame interval set (100 ns units) and format.
    int64_t lastInterval() const;
    uint32_t lastFourcc() const;

    // Buffer bytes of a format: the packed size V4L2 reports.
    static size_t imageBytes(uint32_t fourcc, uint32_t width, uint32_t height);

    // --- The kernel table's entries (public for the table's trampolines) ---
    int open(const char* path);
    int ioctl(int fd, unsigned long request, void* arg);
    void* mmap(size_t length, int fd, off_t offset);
    int munmap(void* address, size_t length);
    int poll(struct pollfd* fds, nfds_t count, int timeoutMs);
    int close(int fd);

private:
    struct OpenFile {
        int node = -1;
        uint32_t fourcc = 0;
        uint32_t width = 0;
        uint32_t height = 0;
        bool streaming = false;
        std::vector<std::vector<uint8_t>> buffers;
        std::vector<uint32_t> queued;
        uint64_t frame = 0;
    };
    int nodeOf(int fd) const; // -1: not open; -2: the node is gone
    void count(const std::string& name);

    mutable std::mutex mutex_;
    std::map<int, FakeCaptureNode> nodes_;
    std::map<int, OpenFile> files_;
    std::map<std::string, int> calls_;
    int nextFd_ = 1000;
    int64_t lastInterval_ = 0;
    uint32_t lastFourcc_ = 0;
    std::atomic<uint64_t> delivered_{0};
};

} // namespace Kavo::test
