/*
 * Finds a camera by serial number, opens it, and builds the queue of image memories it records
 * into. IdsCamera::fromSerial yields the handle; IdsImageSequence::allocate takes it, makes the
 * IdsImage blocks and registers them with the camera. Images and sequences hold a plain copy of
 * that handle, so the camera object has to outlive them. Ownership is marked by a nonzero handle,
 * a non-null memory or the sequence flags, and a move clears the mark in its source so that
 * teardown runs once.
 */
#include "modules/video_capture/ids_camera.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <utility>

#include "services/camera_sdk/camera_sdk_errors.h"
#include "utils/log.h"

namespace Kavo {

namespace {

// Flag bits joined to the device id in the handle given to is_InitCamera: device 5 goes in as
// 0x8005, and as 0x18005 on the firmware try.
constexpr u32 kIdsOpenByDeviceId = 0x8000;
constexpr u32 kIdsOpenUpdatingFirmware = 0x10000;

std::mutex& ids_lookup_mutex() {
    // One IdsCamera::fromSerial at a time: the camera list is read and the chosen camera opened under it.
    static std::mutex mutex;
    return mutex;
}

// The field may fill its whole width with no terminator, so the length is capped: 16 nonzero bytes
// give a 16-character string.
std::string ids_list_text(const unsigned char* at, size_t width) {
    const char* text = reinterpret_cast<const char*>(at);
    return std::string(text, strnlen(text, width));
}

// Copied bytewise because the pointer into the byte buffer carries no alignment promise for a u32.
// Four bytes must be readable at it.
i32 ids_list_id(const unsigned char* at) {
    u32 value;
    std::memcpy(&value, at, sizeof(value));
    // Ids above the i32 range keep their low bits, as the runtime's own i32 fields do.
    return static_cast<i32>(value);
}

} // namespace

std::vector<IdsCameraInfo> ids_parse_camera_list(const unsigned char* list, size_t bytes, i32 count) {
    std::vector<IdsCameraInfo> cameras;
    for (i32 i = 0; i < count; ++i) {
        // Records follow the 4-byte count: record 2 starts at 4 + 2 * 112 = 228.
        const size_t offset = 4 + static_cast<size_t>(i) * ids_camera_record_bytes;
        // A record must fit whole. With 228 bytes, records 0 and 1 are read and a third ends the
        // loop, whatever count says.
        if (list == nullptr || offset + ids_camera_record_bytes > bytes) {
            break;
        }
        const unsigned char* record = list + offset;
        IdsCameraInfo info;
        info.cameraId = ids_list_id(record + 0);
        info.deviceId = ids_list_id(record + 4);
        info.sensorId = ids_list_id(record + 8);
        info.inUse = ids_list_id(record + 12) != 0;
        info.serial = ids_list_text(record + 16, 16);
        info.model = ids_list_text(record + 32, 16);
        info.fullModelName = ids_list_text(record + 48, 32);
        cameras.push_back(std::move(info));
    }
    return cameras;
}

// --- IdsCamera ------------------------------------------------------------------------

IdsCamera::~IdsCamera() {
    // Handle 0 covers the failed, in-use and moved-from cases, where there is nothing to close.
    if (handle != 0 && table != nullptr) {
        table->is_ExitCamera(handle);
    }
}

IdsCamera::IdsCamera(IdsCamera&& other) noexcept
    : table(other.table), handle(std::exchange(other.handle, 0)), inUse(std::exchange(other.inUse, false)) {}

IdsCamera& IdsCamera::operator=(IdsCamera&& other) noexcept {
    if (this != &other) {
        // The camera held so far is closed through its own table, so this comes before table and
        // handle are overwritten.
        if (handle != 0 && table != nullptr) {
            table->is_ExitCamera(handle);
        }
        table = other.table;
        handle = std::exchange(other.handle, 0);
        inUse = std::exchange(other.inUse, false);
    }
    return *this;
}

// Asks for the number of cameras, reads the list, matches the serial and opens by device id. An
// early return carries the table but handle 0, so isValid tells success from failure.
IdsCamera IdsCamera::fromSerial(IdsInterface* table, const std::string& serial) {
    std::lock_guard<std::mutex> lock(ids_lookup_mutex());
    IdsCamera camera;
    camera.table = table;
    if (table == nullptr) {
        return camera;
    }
    i32 count = 0;
    i32 status = table->is_GetNumberOfCameras(&count);
    if (status != 0) {
        KAVO_LOG_ERROR("Failed to get the number of cameras: %s", ids_error_text(status).c_str());
        return camera;
    }
    // Bounds the buffer below: at the limit of 4096 it takes 4 + 4096 * 112 = 458756 bytes. A
    // negative count would turn into a huge size_t.
    if (count < 0 || count > ids_max_cameras) {
        KAVO_LOG_ERROR("Failed to get the number of cameras: %s", "count out of range");
        return camera;
    }
    std::vector<unsigned char> list(4 + static_cast<size_t>(count) * ids_camera_record_bytes, 0);
    // The runtime takes from the leading count how many records the buffer has room for, so it is
    // written before the call.
    const u32 capacity = static_cast<u32>(count);
    std::memcpy(list.data(), &capacity, sizeof(capacity));
    status = table->is_GetCameraList(list.data());
    if (status != 0) {
        KAVO_LOG_ERROR("Failed to get camera list: %s", ids_error_text(status).c_str());
        return camera;
    }
    const std::vector<IdsCameraInfo> cameras = ids_parse_camera_list(list.data(), list.size(), count);
    const auto match = std::find_if(cameras.begin(), cameras.end(),
                                    [&](const IdsCameraInfo& info) { return info.serial == serial; });
    // The buffer starts zeroed, so a record the runtime left unfilled has device id 0 and is
    // treated as not found.
    if (match == cameras.end() || match->deviceId == 0) {
        KAVO_LOG_ERROR("Can't find camera with serial no: %s", serial.c_str());
        return camera;
    }
    // Returned unopened; inUse lets the caller tell a busy camera from a missing one.
    if (match->inUse) {
        camera.inUse = true;
        return camera;
    }
    const u32 deviceId = static_cast<u32>(match->deviceId);
    IdsHandle handle = deviceId | kIdsOpenByDeviceId;
    status = table->is_InitCamera(&handle, nullptr);
    if (status != 0) {
        KAVO_LOG_INFO("Updating camera firmware");
        // is_InitCamera uses the handle for input and output, so it is built again from the device
        // id instead of reusing what the first call left.
        handle = deviceId | kIdsOpenByDeviceId | kIdsOpenUpdatingFirmware;
        status = table->is_InitCamera(&handle, nullptr);
        if (status != 0) {
            // The variable may still hold the id and flag bits, which isValid would take for an
            // open camera and the destructor would try to close.
            handle = 0;
            KAVO_LOG_ERROR("Failed to init camera %s: %s", serial.c_str(), ids_error_text(status).c_str());
        }
    }
    camera.handle = handle;
    return camera;
}

// --- IdsImage -------------------------------------------------------------------------

IdsImage::~IdsImage() {
    release("~IdsImage");
}

IdsImage::IdsImage(IdsImage&& other) noexcept
    : table(other.table), handle(std::exchange(other.handle, 0)), memory(std::exchange(other.memory, nullptr)),
      memoryId(std::exchange(other.memoryId, 0)) {}

IdsImage& IdsImage::operator=(IdsImage&& other) noexcept {
    if (this != &other) {
        // Frees the old block while its table, handle and id are still in place.
        release("operator =");
        table = other.table;
        handle = std::exchange(other.handle, 0);
        memory = std::exchange(other.memory, nullptr);
        memoryId = std::exchange(other.memoryId, 0);
    }
    return *this;
}

// Does nothing without a memory, so a second call is harmless. The block is forgotten even when
// freeing fails, and the failure is only logged.
void IdsImage::release(const char* function) {
    if (memory == nullptr || table == nullptr) {
        return;
    }
    const i32 status = table->is_FreeImageMem(handle, memory, memoryId);
    if (status != 0) {
        log_error(__FILE__, function, __LINE__, "Failed to free camera memory");
    }
    memory = nullptr;
    memoryId = 0;
}

IdsImage IdsImage::allocate(IdsInterface* table, IdsHandle handle, i32 width, i32 height, i32 bytesPerPixel) {
    IdsImage image;
    image.table = table;
    image.handle = handle;
    if (table == nullptr) {
        return image;
    }
    char* memory = nullptr;
    i32 memoryId = 0;
    // The runtime wants bits per pixel: 3 bytes become 24. The results land in locals and are
    // stored on success only, so a failed call leaves the image invalid.
    const i32 status = table->is_AllocImageMem(handle, width, height, bytesPerPixel * 8, &memory, &memoryId);
    if (status != 0) {
        log_error(__FILE__, "allocate", __LINE__, "Failed to allocate image memory");
        return image;
    }
    image.memory = memory;
    image.memoryId = memoryId;
    return image;
}

// --- IdsImageSequence -----------------------------------------------------------------

IdsImageSequence::~IdsImageSequence() {
    release("~IdsImageSequence");
}

IdsImageSequence::IdsImageSequence(IdsImageSequence&& other) noexcept
    : table(other.table), handle(std::exchange(other.handle, 0)), images(std::move(other.images)),
      sequenceAdded(std::exchange(other.sequenceAdded, false)), queueStarted(std::exchange(other.queueStarted, false)) {
    other.images.clear();
}

IdsImageSequence& IdsImageSequence::operator=(IdsImageSequence&& other) noexcept {
    if (this != &other) {
        // Has to precede the move of images: replacing the vector frees the old memories, which
        // the old queue and sequence still refer to.
        release("operator =");
        images = std::move(other.images);
        // Move assignment leaves the source vector in an unspecified state; clearing makes it
        // surely empty.
        other.images.clear();
        table = other.table;
        handle = std::exchange(other.handle, 0);
        sequenceAdded = std::exchange(other.sequenceAdded, false);
        queueStarted = std::exchange(other.queueStarted, false);
    }
    return *this;
}

// Undoes allocate in reverse: queue, then sequence, then memories. The flags limit the runtime
// calls to steps that were completed, and a failed call does not stop the later ones.
void IdsImageSequence::release(const char* function) {
    if (table != nullptr) {
        if (queueStarted && table->is_ExitImageQueue(handle) != 0) {
            log_error(__FILE__, function, __LINE__, "Failed to exit image queue");
        }
        if (sequenceAdded && table->is_ClearSequence(handle) != 0) {
            log_error(__FILE__, function, __LINE__, "Failed to clear sequence");
        }
    }
    queueStarted = false;
    sequenceAdded = false;
    images.clear(); // frees each memory, in order
}

IdsImageSequence IdsImageSequence::allocate(IdsInterface* table, IdsHandle handle, i32 width, i32 height,
                                            i32 bytesPerPixel, i32 count) {
    IdsImageSequence sequence;
    sequence.table = table;
    sequence.handle = handle;
    if (table == nullptr) {
        return sequence;
    }
    bool complete = true;
    for (i32 i = 0; i < count; ++i) {
        // When the vector grows, its images are moved and their memory pointers stay the same, so
        // blocks already added to the sequence remain valid.
        sequence.images.push_back(IdsImage::allocate(table, handle, width, height, bytesPerPixel));
        IdsImage& image = sequence.images.back();
        if (!image.isValid()) {
            complete = false;
            break;
        }
        if (table->is_AddToSequence(handle, image.memory, image.memoryId) != 0) {
            log_error(__FILE__, "allocate", __LINE__, "Failed to add image to sequence");
            complete = false;
            break;
        }
    }
    if (complete) {
        sequence.sequenceAdded = true;
        if (table->is_InitImageQueue(handle, 0) != 0) {
            log_error(__FILE__, "allocate", __LINE__, "Failed to start image queue");
        } else {
            // Set last, since isValid reads this flag: a sequence counts as usable only with its
            // queue running.
            sequence.queueStarted = true;
            return sequence;
        }
    }
    sequence.release("allocate");
    IdsImageSequence empty;
    empty.table = table;
    empty.handle = handle;
    return empty;
}

} // namespace Kavo
