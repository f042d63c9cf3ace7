#pragma once
// IDS uEye resources owned by the IDS capture, each calling the runtime only
// through its function table (camera_sdk_tables.h):
//
//   IdsCamera          one camera opened by serial number, closed at the end
//   IdsImage           one block of image memory of the runtime
//   IdsImageSequence   the ring of image memories a camera fills in turn, with
//                      the camera's image queue
//
// None throws: failures are logged and leave the object empty (isValid
// false). Movable, not copyable; a moved-from object owns nothing. Each is
// used from one capture thread.

#include <string>
#include <vector>

#include "services/camera_sdk/camera_sdk_tables.h"
#include "utils/types.h"

namespace Kavo {

// The runtime's camera list: a u32 count, then records of this size.
constexpr size_t ids_camera_record_bytes = 112;
// More cameras than any machine holds: a larger count is a runtime fault.
constexpr i32 ids_max_cameras = 4096;

// One camera of the runtime's camera list.
struct IdsCameraInfo {
    i32 cameraId = 0;
    i32 deviceId = 0;
    i32 sensorId = 0;
    bool inUse = false;
    std::string serial;
    std::string model;
    std::string fullModelName;
};

// The cameras of a camera list record as the runtime fills it (a u32 count,
// then 112-byte records), for count records; bytes is the record's size.
// Records past the end of bytes are not read.
std::vector<IdsCameraInfo> ids_parse_camera_list(const unsigned char* list, size_t bytes, i32 count);

class IdsCamera {
public:
    IdsCamera() = default;
    ~IdsCamera();
    IdsCamera(IdsCamera&& other) noexcept;
    IdsCamera& operator=(IdsCamera&& other) noexcept;
    IdsCamera(const IdsCamera&) = delete;
    IdsCamera& operator=(const IdsCamera&) = delete;

    // Opens the camera whose serial is exactly serial. Empty with inUse set
    // when another program holds it (not opened). One lookup at a time in the
    // whole process.
    static IdsCamera fromSerial(IdsInterface* table, const std::string& serial);

    bool isValid() const { return handle != 0; }

    IdsInterface* table = nullptr;
    IdsHandle handle = 0;
    bool inUse = false;
};

class IdsImage {
public:
    IdsImage() = default;
    ~IdsImage();
    IdsImage(IdsImage&& other) noexcept;
    IdsImage& operator=(IdsImage&& other) noexcept;
    IdsImage(const IdsImage&) = delete;
    IdsImage& operator=(const IdsImage&) = delete;

    static IdsImage allocate(IdsInterface* table, IdsHandle handle, i32 width, i32 height, i32 bytesPerPixel);

    bool isValid() const { return memory != nullptr; }

    IdsInterface* table = nullptr;
    IdsHandle handle = 0;
    char* memory = nullptr;
    i32 memoryId = 0;

private:
    void release(const char* function);
};

class IdsImageSequence {
public:
    IdsImageSequence() = default;
    ~IdsImageSequence();
    IdsImageSequence(IdsImageSequence&& other) noexcept;
    IdsImageSequence& operator=(IdsImageSequence&& other) noexcept;
    IdsImageSequence(const IdsImageSequence&) = delete;
    IdsImageSequence& operator=(const IdsImageSequence&) = delete;

    // count memories added to the camera's sequence, then the image queue
    // started. Any failure releases what was built and gives an invalid
    // sequence.
    static IdsImageSequence allocate(IdsInterface* table, IdsHandle handle, i32 width, i32 height, i32 bytesPerPixel,
                                     i32 count);

    bool isValid() const { return queueStarted; }

    IdsInterface* table = nullptr;
    IdsHandle handle = 0;
    std::vector<IdsImage> images;
    bool sequenceAdded = false;
    bool queueStarted = false;

private:
    void release(const char* function);
};

} // namespace Kavo
