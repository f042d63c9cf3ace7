/*
 * Finds V4L2 video capture nodes, opens one, negotiates a format and streams frames from
 * memory-mapped buffers to a callback. Device calls go through a replaceable table of functions,
 * whereas the by-path links are read from the file system directly. A CaptureDevice owns its
 * descriptor; start maps and queues the buffers, switches streaming on and launches a thread in
 * run, which hands over each filled buffer and queues it again. stop joins that thread before it
 * undoes the rest, and the destructor calls stop before closing the descriptor. Errors are
 * reported as errno values, with 0 for success.
 */
#include "platform/capture_device.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <numeric>

#include "platform/thread_name.h"

namespace Kavo::platform {

namespace {

// Wrappers with fixed parameters, since the variadic open and ioctl cannot be stored in function
// pointers of these types.
int v4l2_system_open(const char* path, int flags) {
    return ::open(path, flags);
}
int v4l2_system_ioctl(int fd, unsigned long request, void* arg) {
    return ::ioctl(fd, request, arg);
}
void* v4l2_system_mmap(void* address, size_t length, int protection, int flags, int fd, off_t offset) {
    return ::mmap(address, length, protection, flags, fd, offset);
}
int v4l2_system_munmap(void* address, size_t length) {
    return ::munmap(address, length);
}
int v4l2_system_poll(struct pollfd* fds, nfds_t count, int timeoutMs) {
    return ::poll(fds, count, timeoutMs);
}
int v4l2_system_close(int fd) {
    return ::close(fd);
}

// Initialised by position, so the order here must follow the fields of CaptureDeviceKernel.
const CaptureDeviceKernel kV4l2SystemKernel{v4l2_system_open,   v4l2_system_ioctl, v4l2_system_mmap,
                                            v4l2_system_munmap, v4l2_system_poll,  v4l2_system_close};
const char* const kV4l2DefaultLinkFolder = "/dev/v4l/by-path";
constexpr int kV4l2MaxNodes = 64;
// A request only; the driver may grant another number, and start works with what it granted.
constexpr uint32_t kV4l2BufferCount = 4;
// Bounds how long run can sleep in poll, and with it most of the wait in stop.
constexpr int kV4l2PollMs = 100;

// Process-wide, as is the link folder. Open devices look the table up at each call, so replace it
// only while no device is open; otherwise a descriptor from one table is used and closed through
// another.
const CaptureDeviceKernel* g_v4l2_kernel = &kV4l2SystemKernel;
std::string g_v4l2_link_folder = kV4l2DefaultLinkFolder;

const CaptureDeviceKernel& v4l2_kernel() {
    return *g_v4l2_kernel;
}

// ioctl, repeated while interrupted; 0 or errno.
int v4l2_xioctl(int fd, unsigned long request, void* arg) {
    for (;;) {
        if (v4l2_kernel().ioctl(fd, request, arg) != -1) {
            return 0;
        }
        if (errno != EINTR) {
            return errno != 0 ? errno : EIO;
        }
    }
}

// Capabilities the node offers to this opener (device_caps when the driver gives them).
bool v4l2_captures_video(const v4l2_capability& caps) {
    // capabilities describes the whole physical device, device_caps this node alone. A camera's
    // metadata node would pass on the former although it delivers no pictures. Streaming is
    // required because start uses mapped buffers.
    const uint32_t offered = (caps.capabilities & V4L2_CAP_DEVICE_CAPS) != 0 ? caps.device_caps : caps.capabilities;
    return (offered & V4L2_CAP_VIDEO_CAPTURE) != 0 && (offered & V4L2_CAP_STREAMING) != 0;
}

std::string v4l2_card_name(const v4l2_capability& caps) {
    const char* card = reinterpret_cast<const char*>(caps.card);
    // The length is bounded by the field, so a name that fills it without a terminator is not read
    // past its end.
    return std::string(card, strnlen(card, sizeof caps.card));
}

// 100 ns units of a fraction of seconds; 0 for a zero or negative fraction.
int64_t v4l2_interval_units(uint32_t numerator, uint32_t denominator) {
    if (numerator == 0 || denominator == 0) {
        return 0;
    }
    const unsigned __int128 units = static_cast<unsigned __int128>(numerator) * 10000000u / denominator;
    return units > static_cast<unsigned __int128>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(units);
}

// The by-path link whose target names the node ("../../video0" -> /dev/video0).
std::string v4l2_link_for_node(const std::string& node) {
    DIR* dir = opendir(g_v4l2_link_folder.c_str());
    if (dir == nullptr) {
        return {};
    }
    // Without a slash rfind gives npos, and npos + 1 is 0, so the whole string is taken as the
    // name.
    const std::string nodeName = node.substr(node.rfind('/') + 1);
    std::string found;
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') {
            continue;
        }
        const std::string link = g_v4l2_link_folder + "/" + entry->d_name;
        char target[PATH_MAX];
        const ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
        if (length <= 0) {
            continue;
        }
        // readlink writes no terminator; the returned length marks the end.
        const std::string text(target, static_cast<size_t>(length));
        // Several links can lead to one node. Taking the smallest name makes the result
        // independent of the order in which readdir lists them.
        if (text.substr(text.rfind('/') + 1) == nodeName && (found.empty() || link < found)) {
            found = link;
        }
    }
    closedir(dir);
    return found;
}

// Appends one entry per discrete interval, or a single entry with a range when the driver
// describes steps or a continuous span. At least one entry is added for each call, so a size
// without interval data still appears in the list.
void v4l2_add_intervals(int fd, uint32_t fourcc, int32_t width, int32_t height,
                        std::vector<CaptureDeviceCapability>* out) {
    CaptureDeviceCapability cap;
    cap.fourcc = fourcc;
    cap.width = width;
    cap.height = height;
    bool any = false;
    // The bound ends the loop even if a driver never reports the end of its list.
    for (uint32_t index = 0; index < 256; ++index) {
        v4l2_frmivalenum interval{};
        interval.index = index;
        interval.pixel_format = fourcc;
        interval.width = static_cast<uint32_t>(width);
        interval.height = static_cast<uint32_t>(height);
        if (v4l2_xioctl(fd, VIDIOC_ENUM_FRAMEINTERVALS, &interval) != 0) {
            break;
        }
        if (interval.type == V4L2_FRMIVAL_TYPE_DISCRETE) {
            const int64_t units = v4l2_interval_units(interval.discrete.numerator, interval.discrete.denominator);
            cap.minInterval = cap.maxInterval = cap.defaultInterval = units;
            out->push_back(cap);
            any = true;
            continue;
        }
        cap.minInterval = v4l2_interval_units(interval.stepwise.min.numerator, interval.stepwise.min.denominator);
        cap.maxInterval = v4l2_interval_units(interval.stepwise.max.numerator, interval.stepwise.max.denominator);
        // The shortest interval, that is the highest frame rate, serves as the default of a range.
        cap.defaultInterval = cap.minInterval;
        out->push_back(cap);
        any = true;
        break;
    }
    if (!any) {
        out->push_back(cap); // no intervals (coded formats of some devices)
    }
}

} // namespace

const CaptureDeviceKernel& capture_device_system_kernel() {
    return kV4l2SystemKernel;
}

// The table is kept by pointer, not copied, so it must outlive its use. Null and an empty folder
// bring back the system defaults.
void capture_device_set_kernel(const CaptureDeviceKernel* kernel, const std::string& linkFolder) {
    g_v4l2_kernel = kernel != nullptr ? kernel : &kV4l2SystemKernel;
    g_v4l2_link_folder = linkFolder.empty() ? kV4l2DefaultLinkFolder : linkFolder;
}

std::vector<CaptureDeviceInfo> capture_device_list() {
    std::vector<CaptureDeviceInfo> devices;
    for (int index = 0; index < kV4l2MaxNodes; ++index) {
        const std::string node = "/dev/video" + std::to_string(index);
        const int fd = v4l2_kernel().open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        // Numbers can have gaps, for instance after a device was unplugged, so a node that does
        // not open is skipped and the scan goes on.
        if (fd < 0) {
            continue;
        }
        v4l2_capability caps{};
        const bool captures = v4l2_xioctl(fd, VIDIOC_QUERYCAP, &caps) == 0 && v4l2_captures_video(caps);
        v4l2_kernel().close(fd);
        if (!captures) {
            continue;
        }
        CaptureDeviceInfo info;
        info.name = v4l2_card_name(caps);
        info.node = node;
        // The link depends on where the device is attached, not on the order of detection, so it
        // is the better name to store. The plain node is the fallback, and open accepts both.
        info.path = v4l2_link_for_node(node);
        if (info.path.empty()) {
            info.path = node;
        }
        devices.push_back(std::move(info));
    }
    return devices;
}

// Returns null on failure with the errno in *error; error itself may be null. On success *error is
// 0.
std::unique_ptr<CaptureDevice> CaptureDevice::open(const std::string& path, int* error) {
    int ignored = 0;
    int& result = error != nullptr ? *error : ignored;
    std::string node = path;
    // The slash belongs to the prefix, so a folder whose name merely starts the same way does not
    // match. A link to "../../video2" opens /dev/video2; if the link cannot be read, the path is
    // opened as given.
    if (path.rfind(g_v4l2_link_folder + "/", 0) == 0) {
        // A by-path link: open the node it names (links of a scripted device need not exist as files).
        char target[PATH_MAX];
        const ssize_t length = readlink(path.c_str(), target, sizeof target - 1);
        if (length > 0) {
            const std::string text(target, static_cast<size_t>(length));
            node = "/dev/" + text.substr(text.rfind('/') + 1);
        }
    }
    const int fd = v4l2_kernel().open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        result = errno != 0 ? errno : ENODEV;
        return nullptr;
    }
    v4l2_capability caps{};
    result = v4l2_xioctl(fd, VIDIOC_QUERYCAP, &caps);
    if (result == 0 && !v4l2_captures_video(caps)) {
        // The node answers the query but offers no streaming video capture.
        result = ENOTTY;
    }
    if (result != 0) {
        v4l2_kernel().close(fd);
        return nullptr;
    }
    // From here on the descriptor belongs to the CaptureDevice, which closes it in its destructor.
    return std::unique_ptr<CaptureDevice>(new CaptureDevice(fd, v4l2_card_name(caps)));
}

CaptureDevice::~CaptureDevice() {
    // Must come first: the capture thread and the shutdown calls still need the descriptor.
    stop();
    if (fd_ >= 0) {
        v4l2_kernel().close(fd_);
    }
}

// Walks formats, then sizes, then intervals. An error while listing formats is returned, and the
// entries gathered until then stay in out; an error while listing sizes just ends that format.
int CaptureDevice::capabilities(std::vector<CaptureDeviceCapability>* out) {
    out->clear();
    for (uint32_t formatIndex = 0; formatIndex < 256; ++formatIndex) {
        v4l2_fmtdesc format{};
        format.index = formatIndex;
        format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        const int failed = v4l2_xioctl(fd_, VIDIOC_ENUM_FMT, &format);
        if (failed == EINVAL) {
            break; // past the last format
        }
        if (failed != 0) {
            return failed;
        }
        for (uint32_t sizeIndex = 0; sizeIndex < 1024; ++sizeIndex) {
            v4l2_frmsizeenum size{};
            size.index = sizeIndex;
            size.pixel_format = format.pixelformat;
            if (v4l2_xioctl(fd_, VIDIOC_ENUM_FRAMESIZES, &size) != 0) {
                break;
            }
            if (size.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
                // Sizes are handed on as int32_t, so zero and anything beyond that range is left
                // out.
                if (size.discrete.width == 0 || size.discrete.height == 0 || size.discrete.width > INT32_MAX ||
                    size.discrete.height > INT32_MAX) {
                    continue;
                }
                v4l2_add_intervals(fd_, format.pixelformat, static_cast<int32_t>(size.discrete.width),
                                   static_cast<int32_t>(size.discrete.height), out);
                continue;
            }
            // A stepwise or continuous range is reported by its two corners only: 160x120 to
            // 1920x1080 gives entries for those two sizes. If both are equal, one is enough.
            const v4l2_frmsize_stepwise& steps = size.stepwise;
            if (steps.min_width == 0 || steps.min_height == 0 || steps.max_width > INT32_MAX ||
                steps.max_height > INT32_MAX) {
                break;
            }
            v4l2_add_intervals(fd_, format.pixelformat, static_cast<int32_t>(steps.min_width),
                               static_cast<int32_t>(steps.min_height), out);
            if (steps.max_width != steps.min_width || steps.max_height != steps.min_height) {
                v4l2_add_intervals(fd_, format.pixelformat, static_cast<int32_t>(steps.max_width),
                                   static_cast<int32_t>(steps.max_height), out);
            }
            break;
        }
    }
    return 0;
}

// Call it before start, since drivers may refuse a new format while buffers are allocated.
// interval is in units of 100 ns; 0 leaves the frame rate alone.
int CaptureDevice::setFormat(uint32_t fourcc, int32_t width, int32_t height, int64_t interval) {
    if (width <= 0 || height <= 0 || interval < 0) {
        return EINVAL;
    }
    v4l2_format format{};
    format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    format.fmt.pix.width = static_cast<uint32_t>(width);
    format.fmt.pix.height = static_cast<uint32_t>(height);
    format.fmt.pix.pixelformat = fourcc;
    format.fmt.pix.field = V4L2_FIELD_NONE;
    if (const int failed = v4l2_xioctl(fd_, VIDIOC_S_FMT, &format); failed != 0) {
        return failed;
    }
    // VIDIOC_S_FMT may succeed with a different format than requested. Such a substitute counts as
    // failure, because the caller would misread the frames; the device itself keeps the
    // substitute.
    if (format.fmt.pix.pixelformat != fourcc || format.fmt.pix.width != static_cast<uint32_t>(width) ||
        format.fmt.pix.height != static_cast<uint32_t>(height)) {
        return EINVAL;
    }
    if (interval == 0) {
        return 0;
    }
    v4l2_streamparm parm{};
    parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    uint64_t numerator = static_cast<uint64_t>(interval);
    uint64_t denominator = 10000000u;
    // Reducing gives the driver a plain fraction: 400000 / 10000000 becomes 1/25.
    const uint64_t divisor = std::gcd(numerator, denominator);
    numerator /= divisor;
    denominator /= divisor;
    // The V4L2 fields have 32 bits. Halving both sides keeps the ratio roughly, and the
    // denominator never drops to 0.
    while (numerator > UINT32_MAX) {
        numerator /= 2;
        denominator = denominator / 2 > 0 ? denominator / 2 : 1;
    }
    parm.parm.capture.timeperframe.numerator = static_cast<uint32_t>(numerator);
    parm.parm.capture.timeperframe.denominator = static_cast<uint32_t>(denominator);
    const int failed = v4l2_xioctl(fd_, VIDIOC_S_PARM, &parm);
    return failed == ENOTTY ? 0 : failed; // devices without rate control keep their own
}

// Used by stop and by a start that fails halfway. No capture thread may be running, as it reads
// buffers_. Unmapping comes before the request for 0 buffers, because a driver may refuse to free
// buffers that are still mapped.
void CaptureDevice::releaseBuffers() {
    for (MappedBuffer& buffer : buffers_) {
        if (buffer.start != nullptr) {
            v4l2_kernel().munmap(buffer.start, buffer.length);
        }
    }
    buffers_.clear();
    v4l2_requestbuffers request{};
    request.count = 0;
    request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    request.memory = V4L2_MEMORY_MMAP;
    v4l2_xioctl(fd_, VIDIOC_REQBUFS, &request);
}

int CaptureDevice::start(const char* threadName, SampleCallback callback) {
    // Also true after run ended by itself on a lost device: stop has to be called before another
    // start.
    if (thread_.joinable()) {
        return EBUSY;
    }
    v4l2_requestbuffers request{};
    request.count = kV4l2BufferCount;
    request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    request.memory = V4L2_MEMORY_MMAP;
    if (const int failed = v4l2_xioctl(fd_, VIDIOC_REQBUFS, &request); failed != 0) {
        return failed;
    }
    if (request.count == 0) {
        return ENOMEM;
    }
    for (uint32_t index = 0; index < request.count; ++index) {
        v4l2_buffer buffer{};
        buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buffer.memory = V4L2_MEMORY_MMAP;
        buffer.index = index;
        int failed = v4l2_xioctl(fd_, VIDIOC_QUERYBUF, &buffer);
        if (failed == 0) {
            void* start = v4l2_kernel().mmap(nullptr, buffer.length, PROT_READ | PROT_WRITE, MAP_SHARED, fd_,
                                             static_cast<off_t>(buffer.m.offset));
            if (start == MAP_FAILED) {
                failed = errno != 0 ? errno : ENOMEM;
            } else {
                // Recorded before queueing, so releaseBuffers also unmaps it if VIDIOC_QBUF fails.
                // Pushing in index order makes the position in buffers_ equal the driver's index,
                // which run relies on.
                buffers_.push_back({start, buffer.length});
                failed = v4l2_xioctl(fd_, VIDIOC_QBUF, &buffer);
            }
        }
        if (failed != 0) {
            releaseBuffers();
            return failed;
        }
    }
    v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    // Streaming starts only once all buffers are queued, so the driver has somewhere to write from
    // the first frame.
    if (const int failed = v4l2_xioctl(fd_, VIDIOC_STREAMON, &type); failed != 0) {
        releaseBuffers();
        return failed;
    }
    // The callback and both flags must be set before the thread starts, since run uses them at
    // once. The name is copied because threadName need not outlive this call.
    callback_ = std::move(callback);
    lost_ = false;
    running_ = true;
    thread_ = std::thread([this, name = std::string(threadName != nullptr ? threadName : "")] { run(name); });
    return 0;
}

// Body of the capture thread. The callback runs here, and its data is valid only during the call,
// as the buffer then goes back to the driver. It must not call stop, which would join its own
// thread.
void CaptureDevice::run(std::string threadName) {
    if (!threadName.empty()) {
        set_current_thread_os_name(threadName.c_str());
    }
    while (running_) {
        pollfd ready{fd_, POLLIN, 0};
        const int polled = v4l2_kernel().poll(&ready, 1, kV4l2PollMs);
        if (polled < 0 && errno != EINTR) {
            lost_ = true;
            break;
        }
        // Timed out or interrupted: look at running_ again.
        if (polled <= 0) {
            continue;
        }
        v4l2_buffer buffer{};
        buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buffer.memory = V4L2_MEMORY_MMAP;
        const int failed = v4l2_xioctl(fd_, VIDIOC_DQBUF, &buffer);
        // The descriptor is non-blocking, so a wake-up without a finished frame ends up here and
        // is no error.
        if (failed == EAGAIN) {
            continue;
        }
        if (failed != 0) {
            // Only a vanished device or an error state reported by poll ends the loop; other
            // failures are tried again.
            if (failed == ENODEV || (ready.revents & (POLLERR | POLLHUP)) != 0) {
                lost_ = true;
                break;
            }
            continue;
        }
        // The driver's answer is outside data: a buffer index or a filled size
        // beyond what was mapped is not read.
        if (buffer.index < buffers_.size() && (buffer.flags & V4L2_BUF_FLAG_ERROR) == 0) {
            const MappedBuffer& mapped = buffers_[buffer.index];
            // A reported 5000 bytes in a mapping of 4096 is cut to 4096.
            const size_t used = buffer.bytesused <= mapped.length ? buffer.bytesused : mapped.length;
            if (used <= INT32_MAX && used > 0) {
                callback_(static_cast<const uint8_t*>(mapped.start), static_cast<int32_t>(used));
            }
        }
        // Queued again even when the frame was skipped; otherwise the driver would run out of
        // buffers to fill.
        if (v4l2_xioctl(fd_, VIDIOC_QBUF, &buffer) == ENODEV) {
            lost_ = true;
            break;
        }
    }
}

// Does nothing without a thread, so repeated calls and the destructor are fine. The callback may
// still run until the join returns.
void CaptureDevice::stop() {
    if (!thread_.joinable()) {
        return;
    }
    running_ = false;
    // Must precede the unmapping, since the callback may be reading a mapped buffer.
    thread_.join();
    v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    v4l2_xioctl(fd_, VIDIOC_STREAMOFF, &type);
    releaseBuffers();
    // Drops whatever the callback captured, now that nothing can call it.
    callback_ = nullptr;
}

} // namespace Kavo::platform
