/*
 * Stands in for the V4L2 system calls by routing a table of plain functions to one live object
 * that scripts the nodes. Opening a node gives a descriptor whose own record holds the negotiated
 * format, buffers, queue and frame number. A stream goes through S_FMT, REQBUFS, QUERYBUF with
 * mmap, QBUF and STREAMON, then repeats poll, DQBUF and QBUF; a buffer is filled at the moment of
 * DQBUF. One mutex guards nodes, open files and call counts, so a test can unplug a node while
 * another thread streams.
 */
#include "fake_capture_device.h"

#include <algorithm>
#include <linux/videodev2.h>
#include <sys/mman.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

namespace Kavo::test {

namespace {

// The kernel table holds plain function pointers, which cannot carry an object, so the trampolines
// reach the instance through this pointer.
FakeCaptureDevices* g_fake_devices = nullptr;
// Buffer 3 reports offset 3 x 1048576 = 3145728, and mmap divides it back to 3. The offset serves
// just as a key, so a buffer larger than the stride does not overlap its neighbour.
constexpr off_t kFakeBufferStride = 1 << 20; // mmap offset of buffer i: i x this

int fake_open(const char* path, int) {
    return g_fake_devices->open(path);
}
int fake_ioctl(int fd, unsigned long request, void* arg) {
    return g_fake_devices->ioctl(fd, request, arg);
}
void* fake_mmap(void*, size_t length, int, int, int fd, off_t offset) {
    return g_fake_devices->mmap(length, fd, offset);
}
int fake_munmap(void* address, size_t length) {
    return g_fake_devices->munmap(address, length);
}
int fake_poll(struct pollfd* fds, nfds_t count, int timeoutMs) {
    return g_fake_devices->poll(fds, count, timeoutMs);
}
int fake_close(int fd) {
    return g_fake_devices->close(fd);
}
const platform::CaptureDeviceKernel kFakeKernel{fake_open, fake_ioctl, fake_mmap, fake_munmap, fake_poll, fake_close};

// Follows the system call convention of -1 with the reason in errno. The mmap method sets errno
// itself because it fails with MAP_FAILED instead.
int fail_with(int code) {
    errno = code;
    return -1;
}

// The result points into the node, so callers keep the mutex held while they use it. A format
// entry without the size does not end the search: later entries with the same fourcc are tried
// too.
const FakeCaptureSize* find_size(const FakeCaptureNode& node, uint32_t fourcc, uint32_t width, uint32_t height) {
    for (const FakeCaptureFormat& format : node.formats) {
        if (format.fourcc != fourcc) {
            continue;
        }
        for (const FakeCaptureSize& size : format.sizes) {
            if (size.width == width && size.height == height) {
                return &size;
            }
        }
    }
    return nullptr;
}

} // namespace

FakeCaptureDevices::FakeCaptureDevices(const std::string& linkFolder) {
    // Set before the table is installed, so a call through the new table finds an instance. The
    // destructor undoes the two steps in reverse for the same reason.
    g_fake_devices = this;
    platform::capture_device_set_kernel(&kFakeKernel, linkFolder);
}

FakeCaptureDevices::~FakeCaptureDevices() {
    platform::capture_device_set_kernel(nullptr);
    g_fake_devices = nullptr;
}

void FakeCaptureDevices::setNode(int index, FakeCaptureNode node) {
    std::lock_guard lock(mutex_);
    // Replacing a node also replaces its present flag and shortBy. Files already open on it keep
    // their format, buffers and queue, which live in their own records.
    nodes_[index] = std::move(node);
}

void FakeCaptureDevices::unplug(int index) {
    std::lock_guard lock(mutex_);
    // Open files stay in the map: nodeOf starts to report -2 for them, and their holder can still
    // close them.
    nodes_[index].present = false;
}

void FakeCaptureDevices::plugIn(int index) {
    std::lock_guard lock(mutex_);
    nodes_[index].present = true;
    // Files opened before the unplug stay dead, as on the system.
    for (auto& [fd, file] : files_) {
        if (file.node == index) {
            // Without this mark an old descriptor would work again as soon as the node is present,
            // since nodeOf looks the node up by index.
            file.node = -2;
        }
    }
}

void FakeCaptureDevices::setShortBy(int index, int32_t bytes) {
    std::lock_guard lock(mutex_);
    nodes_[index].shortBy = bytes;
}

int FakeCaptureDevices::calls(const std::string& name) const {
    std::lock_guard lock(mutex_);
    const auto found = calls_.find(name);
    return found != calls_.end() ? found->second : 0;
}

int64_t FakeCaptureDevices::lastInterval() const {
    std::lock_guard lock(mutex_);
    return lastInterval_;
}

uint32_t FakeCaptureDevices::lastFourcc() const {
    std::lock_guard lock(mutex_);
    return lastFourcc_;
}

void FakeCaptureDevices::count(const std::string& name) {
    // Takes no lock: callers already hold the mutex, which is not recursive.
    ++calls_[name];
}

size_t FakeCaptureDevices::imageBytes(uint32_t fourcc, uint32_t width, uint32_t height) {
    const size_t pixels = static_cast<size_t>(width) * height;
    switch (fourcc) {
    case V4L2_PIX_FMT_YVU420:
    // For 1920 x 1080 this is 2073600 luma bytes plus 2 x (960 x 540) = 1036800 chroma bytes,
    // 3110400 in total.
    case V4L2_PIX_FMT_NV12: return pixels + 2 * (static_cast<size_t>(width / 2) * (height / 2));
    case V4L2_PIX_FMT_BGR24: return pixels * 3;
    case V4L2_PIX_FMT_YUYV:
    case V4L2_PIX_FMT_UYVY: return pixels * 2;
    default: return pixels * 4; // coded formats: at most this much per frame here
    }
}

// The caller holds the mutex. Keeping -1 and -2 apart lets ioctl answer EBADF for an unknown
// descriptor and ENODEV for a vanished node; poll reports POLLERR for both.
int FakeCaptureDevices::nodeOf(int fd) const {
    const auto file = files_.find(fd);
    if (file == files_.end()) {
        return -1;
    }
    if (file->second.node < 0) {
        return -2;
    }
    const auto node = nodes_.find(file->second.node);
    return node != nodes_.end() && node->second.present ? file->second.node : -2;
}

int FakeCaptureDevices::open(const char* path) {
    std::lock_guard lock(mutex_);
    const char* prefix = "/dev/video";
    if (std::strncmp(path, prefix, std::strlen(prefix)) != 0) {
        return fail_with(ENOENT);
    }
    const int index = std::atoi(path + std::strlen(prefix));
    const auto node = nodes_.find(index);
    if (node == nodes_.end() || !node->second.present) {
        return fail_with(ENOENT);
    }
    const int fd = nextFd_++;
    files_[fd].node = index;
    count("open"); // successful opens, to compare with closes
    return fd;
}

int FakeCaptureDevices::close(int fd) {
    std::lock_guard lock(mutex_);
    // Counted even when the descriptor turns out to be unknown, whereas open counts successes
    // alone.
    count("close");
    return files_.erase(fd) == 1 ? 0 : fail_with(EBADF);
}

void* FakeCaptureDevices::mmap(size_t length, int fd, off_t offset) {
    std::lock_guard lock(mutex_);
    count("mmap");
    const auto file = files_.find(fd);
    const size_t index = static_cast<size_t>(offset / kFakeBufferStride);
    if (file == files_.end() || index >= file->second.buffers.size() ||
        length > file->second.buffers[index].size()) {
        errno = EINVAL;
        return MAP_FAILED;
    }
    // The mapping is the vector's own memory, so it lasts until the next REQBUFS or the close of
    // this descriptor frees it; munmap merely counts the call.
    return file->second.buffers[index].data();
}

int FakeCaptureDevices::munmap(void*, size_t) {
    std::lock_guard lock(mutex_);
    count("munmap");
    return 0;
}

int FakeCaptureDevices::poll(struct pollfd* fds, nfds_t count, int timeoutMs) {
    bool ready = false;
    {
        // This lock ends before the sleep below, so other threads can queue buffers or unplug the
        // node in the meantime.
        std::lock_guard lock(mutex_);
        for (nfds_t i = 0; i < count; ++i) {
            fds[i].revents = 0;
            const int node = nodeOf(fds[i].fd);
            if (node < 0) {
                fds[i].revents = POLLERR;
                return 1;
            }
            const OpenFile& file = files_[fds[i].fd];
            ready = ready || (file.streaming && !file.queued.empty());
        }
    }
    // About 200 frames per second while buffers are queued.
    std::this_thread::sleep_for(std::chrono::milliseconds(ready ? 5 : std::min(timeoutMs, 10)));
    if (ready) {
        fds[0].revents = POLLIN;
    }
    // With nothing queued the wait is at most 10 ms, so 0 can come back well before a longer
    // timeout has passed.
    return ready ? 1 : 0;
}

int FakeCaptureDevices::ioctl(int fd, unsigned long request, void* arg) {
    std::lock_guard lock(mutex_);
    const int nodeIndex = nodeOf(fd);
    if (nodeIndex == -1) {
        return fail_with(EBADF);
    }
    if (nodeIndex == -2) {
        return fail_with(ENODEV);
    }
    FakeCaptureNode& node = nodes_[nodeIndex];
    OpenFile& file = files_[fd];
    switch (request) {
    case VIDIOC_QUERYCAP: {
        auto* caps = static_cast<v4l2_capability*>(arg);
        *caps = {};
        // The struct was zeroed and the copy stops one byte short of the field, so a long card
        // name is cut but stays terminated.
        std::strncpy(reinterpret_cast<char*>(caps->card), node.card.c_str(), sizeof caps->card - 1);
        caps->device_caps = node.capturesVideo ? (V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING) : V4L2_CAP_META_CAPTURE;
        caps->capabilities = caps->device_caps | V4L2_CAP_DEVICE_CAPS;
        return 0;
    }
    case VIDIOC_ENUM_FMT: {
        auto* desc = static_cast<v4l2_fmtdesc*>(arg);
        if (desc->index >= node.formats.size()) {
            return fail_with(EINVAL);
        }
        desc->pixelformat = node.formats[desc->index].fourcc;
        return 0;
    }
    case VIDIOC_ENUM_FRAMESIZES: {
        auto* size = static_cast<v4l2_frmsizeenum*>(arg);
        for (const FakeCaptureFormat& format : node.formats) {
            if (format.fourcc == size->pixel_format && size->index < format.sizes.size()) {
                size->type = V4L2_FRMSIZE_TYPE_DISCRETE;
                size->discrete.width = format.sizes[size->index].width;
                size->discrete.height = format.sizes[size->index].height;
                return 0;
            }
        }
        return fail_with(EINVAL);
    }
    case VIDIOC_ENUM_FRAMEINTERVALS: {
        auto* interval = static_cast<v4l2_frmivalenum*>(arg);
        const FakeCaptureSize* size = find_size(node, interval->pixel_format, interval->width, interval->height);
        // A stepwise entry describes its whole range at index 0, so index 1 ends the enumeration
        // even though two intervals are stored.
        if (size == nullptr || interval->index >= size->intervals.size() || (size->stepwise && interval->index > 0)) {
            return fail_with(EINVAL);
        }
        if (size->stepwise && size->intervals.size() >= 2) {
            interval->type = V4L2_FRMIVAL_TYPE_STEPWISE;
            interval->stepwise.min = {size->intervals[0].first, size->intervals[0].second};
            interval->stepwise.max = {size->intervals[1].first, size->intervals[1].second};
            interval->stepwise.step = {1, 1};
            return 0;
        }
        interval->type = V4L2_FRMIVAL_TYPE_DISCRETE;
        interval->discrete = {size->intervals[interval->index].first, size->intervals[interval->index].second};
        return 0;
    }
    case VIDIOC_S_FMT: {
        count("S_FMT");
        if (file.streaming) {
            return fail_with(EBUSY);
        }
        auto* format = static_cast<v4l2_format*>(arg);
        v4l2_pix_format& pix = format->fmt.pix;
        if (find_size(node, pix.pixelformat, pix.width, pix.height) == nullptr) {
            // The driver picks its first mode instead, as real ones do.
            if (node.formats.empty() || node.formats[0].sizes.empty()) {
                return fail_with(EINVAL);
            }
            pix.pixelformat = node.formats[0].fourcc;
            pix.width = node.formats[0].sizes[0].width;
            pix.height = node.formats[0].sizes[0].height;
        }
        // Computed after a possible substitution, so size and format agree. The caller has to read
        // the struct back to learn which mode it got.
        pix.sizeimage = static_cast<uint32_t>(imageBytes(pix.pixelformat, pix.width, pix.height));
        file.fourcc = pix.pixelformat;
        file.width = pix.width;
        file.height = pix.height;
        lastFourcc_ = pix.pixelformat;
        return 0;
    }
    case VIDIOC_S_PARM: {
        count("S_PARM");
        const auto* parm = static_cast<v4l2_streamparm*>(arg);
        const v4l2_fract& f = parm->parm.capture.timeperframe;
        // An interval of 1/30 s gives 10000000 / 30 = 333333 units. The numerator is widened first
        // because from 430 upwards the product would no longer fit 32 bits. A zero denominator is
        // stored as 0.
        lastInterval_ = f.denominator == 0 ? 0 : static_cast<int64_t>(f.numerator) * 10000000 / f.denominator;
        return 0;
    }
    case VIDIOC_REQBUFS: {
        auto* request = static_cast<v4l2_requestbuffers*>(arg);
        // Queue and buffers are dropped together because the queue holds buffer indexes. New
        // buffers take their size from the last S_FMT on this descriptor.
        file.buffers.clear();
        file.queued.clear();
        for (uint32_t i = 0; i < request->count; ++i) {
            file.buffers.emplace_back(imageBytes(file.fourcc, file.width, file.height));
        }
        return 0;
    }
    case VIDIOC_QUERYBUF: {
        auto* buffer = static_cast<v4l2_buffer*>(arg);
        if (buffer->index >= file.buffers.size()) {
            return fail_with(EINVAL);
        }
        buffer->length = static_cast<uint32_t>(file.buffers[buffer->index].size());
        buffer->m.offset = static_cast<uint32_t>(buffer->index * kFakeBufferStride);
        return 0;
    }
    case VIDIOC_QBUF: {
        const auto* buffer = static_cast<v4l2_buffer*>(arg);
        if (buffer->index >= file.buffers.size()) {
            return fail_with(EINVAL);
        }
        file.queued.push_back(buffer->index);
        return 0;
    }
    case VIDIOC_DQBUF: {
        if (!file.streaming || file.queued.empty()) {
            return fail_with(EAGAIN);
        }
        auto* buffer = static_cast<v4l2_buffer*>(arg);
        buffer->index = file.queued.front();
        file.queued.erase(file.queued.begin());
        std::vector<uint8_t>& data = file.buffers[buffer->index];
        size_t filled = data.size();
        if (node.codedFrame) {
            const std::vector<uint8_t> coded = node.codedFrame(file.frame);
            // A coded frame longer than the buffer is cut to fit; a shorter one leaves older bytes
            // behind it, outside the reported length.
            filled = std::min(coded.size(), data.size());
            std::copy(coded.begin(), coded.begin() + static_cast<std::ptrdiff_t>(filled), data.begin());
        } else if (node.pattern) {
            node.pattern(file.fourcc, file.width, file.height, file.frame, data.data(), data.size());
        } else {
            for (size_t i = 0; i < data.size(); ++i) {
                // Byte 254 of frame 3 becomes 257, stored as 1, so the ramp moves by one with each
                // frame.
                data[i] = static_cast<uint8_t>(i + file.frame);
            }
        }
        ++file.frame;
        // Signed arithmetic keeps an oversized shortBy harmless: 100 filled bytes less 150 give
        // -50, reported as 0 instead of a huge unsigned length.
        const int64_t used = static_cast<int64_t>(filled) - node.shortBy;
        buffer->bytesused = static_cast<uint32_t>(used > 0 ? used : 0);
        buffer->flags = 0;
        ++delivered_;
        return 0;
    }
    case VIDIOC_STREAMON: count("STREAMON"); file.streaming = true; return 0;
    case VIDIOC_STREAMOFF: count("STREAMOFF"); file.streaming = false; return 0;
    default: return fail_with(ENOTTY);
    }
}

} // namespace Kavo::test
