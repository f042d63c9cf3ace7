// A scriptable stand-in of the uEye camera runtime ("uEye_api_64"). It holds a
// list of cameras (serials, models, device ids, in-use flags, sensor sizes),
// opens them, allocates image memory, runs the image queue and fills the
// queued memories with a moving test pattern; parameter calls are answered
// from a small per-camera state. Every call is written to a call log.
//
// Scripted through kavo_fake_ids_control (see README.md for the commands).

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// Exports plain C functions that a test program and the code under test call on one shared state
// behind a single mutex. The control function scripts that state, and the is_ functions read and
// change it. A camera goes from closed to open in is_InitCamera, gets memories through
// is_AllocImageMem and is_AddToSequence, and delivers images from is_WaitForNextImage only after
// both is_InitImageQueue and is_CaptureVideo. Failures set by the control function are mostly
// answered before the handle is looked up, so they reach callers with a closed handle too. extern
// "C" and default visibility keep the symbols findable by their plain names when the library is
// loaded at run time.
#define KAVO_FAKE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// These values are what callers see as return codes. 3 serves both for a refused open and for a
// scripted transfer error, and -1 is also the status a "fail" command gets when it names none.
constexpr int kStatusOk = 0;
constexpr int kStatusNoSuccess = -1;
constexpr int kStatusInvalidHandle = 1;
constexpr int kStatusCantOpen = 3;
constexpr int kStatusTimedOut = 122;
constexpr int kCameraRecordSize = 112;

// Owns the bytes of one image memory; callers hold raw pointers into them. The handle is that of
// the allocating camera, and is_FreeImageMem refuses any other.
struct FakeMemory {
    std::vector<char> bytes;
    uint32_t handle = 0;
};

// One camera, open or closed. Handle 0 means closed. is_InitCamera sets the size, colour mode and
// frame count anew, while exposure, gain, temperature and counters outlive a close and reopen.
struct FakeCamera {
    uint32_t cameraId = 1;
    uint32_t deviceId = 1;
    uint32_t sensorId = 0;
    bool inUse = false;
    std::string serial;
    std::string model;
    std::string fullModel;
    int sensorWidth = 1280;
    int sensorHeight = 1024;
    // Open state.
    uint32_t handle = 0;
    int width = 0;
    int height = 0;
    int colorMode = 0;
    std::vector<int> sequence; // memory ids in ring order
    bool queue = false;
    bool capturing = false;
    // Counts memories handed out and is not itself an index: is_WaitForNextImage takes it modulo
    // the sequence length.
    size_t nextBuffer = 0;
    // Pattern frames drawn since the last open. Time-outs, errors and null images leave it alone,
    // so the pattern has no gaps after them.
    uint64_t frames = 0;
    // Scripted events and parameter state.
    int initFailures = 0;
    // Each of these counts is used up one per matching call; at 0 the camera behaves normally
    // again.
    int timeouts = 0;
    int transferErrors = 0;
    int nullImages = 0;
    double exposureMs = 10.0;
    int gain = 20;
    uint16_t temperatureWord = 0x0280; // 40 degrees
    uint32_t counters[256] = {};
};

// One scripted failure, kept per function name. The skip count runs out before the remaining count
// starts to fall.
struct FakeFailure {
    int status = 0;
    int remaining = 0; // -1: every call
    int skip = 0;      // calls that succeed first
};

// Everything the library remembers. The mutex is not recursive: exported functions lock it, and
// the helpers that take a FakeState expect it to be held already and must not lock it again.
struct FakeState {
    std::mutex mutex;
    std::vector<FakeCamera> cameras;
    std::vector<std::string> log;
    std::map<std::string, FakeFailure> failures;
    // A map rather than a vector, because callers keep pointers into the memories and adding or
    // erasing other entries must not move them.
    std::map<int, FakeMemory> memories;
    // Only ever goes up, even across a "reset", so an id left over from an earlier test cannot
    // match a new memory.
    int nextMemoryId = 1;
    int listLimit = -1; // records is_GetCameraList fills (-1: all)
    double fps = 200.0;
};

// An object, not a pointer to the heap: tests load and unload this library
// many times, and a heap block whose only pointer lies in the unloaded image
// would be a leak.
FakeState& fake_state() {
    static FakeState state;
    return state;
}

// The attribute lets the compiler check each format string against its arguments, including those
// the call macro below pastes together.
void fake_log(FakeState& s, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Appends one line to the call log, cut to 511 characters by the buffer size. The caller must hold
// the state's mutex.
void fake_log(FakeState& s, const char* format, ...) {
    char line[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof(line), format, args);
    va_end(args);
    // Keeps a long capture run from growing the log without end. Dropping the oldest half at once
    // means the costly move of the remaining lines happens once per 100000 calls and not on every
    // call. Counts taken by "calls" fall when this happens.
    if (s.log.size() >= 200000) {
        s.log.erase(s.log.begin(), s.log.begin() + 100000);
    }
    s.log.emplace_back(line);
}

// A scripted failure of function: its status, else 0.
int fake_failure(FakeState& s, const char* function) {
    // Example: "fail function=is_AOI status=5 count=2 after=1" lets the first is_AOI call pass,
    // makes the second and third return 5, and lets the fourth pass. With the default count of -1
    // the remaining number is never lowered, so the failure stays until it is replaced or reset.
    auto it = s.failures.find(function);
    if (it == s.failures.end() || it->second.remaining == 0) {
        return 0;
    }
    if (it->second.skip > 0) {
        --it->second.skip;
        return 0;
    }
    if (it->second.remaining > 0) {
        --it->second.remaining;
    }
    return it->second.status;
}

// Finds the open camera with this handle. The test against 0 keeps a caller's zero handle from
// matching a closed camera. The pointer leads into the camera vector, so it must not be kept after
// the mutex is released: a later "camera" or "reset" command may invalidate it.
FakeCamera* fake_camera(FakeState& s, uint32_t handle) {
    for (FakeCamera& camera : s.cameras) {
        if (camera.handle != 0 && camera.handle == handle) {
            return &camera;
        }
    }
    return nullptr;
}

// Finds a camera whether open or closed. If two share a serial, the one added first is returned.
FakeCamera* fake_camera_by_serial(FakeState& s, const std::string& serial) {
    for (FakeCamera& camera : s.cameras) {
        if (camera.serial == serial) {
            return &camera;
        }
    }
    return nullptr;
}

// The pointed-to parameter as text for the call log.
std::string fake_param_text(const char* function, const void* param, uint32_t size) {
    // The size alone decides how the bytes are read, except at 16 bytes, where the function name
    // matters too. Text is made before the call fills its parameter, so for a reading command the
    // log shows what the caller's buffer held on entry, and that buffer must be readable for the
    // full size.
    if (param == nullptr) {
        return "null";
    }
    char text[128];
    if (size == 4) {
        // The values are copied out with memcpy since the void pointer promises neither the
        // alignment nor the type.
        int32_t v;
        std::memcpy(&v, param, 4);
        std::snprintf(text, sizeof(text), "%d", v);
    } else if (size == 8) {
        double v;
        std::memcpy(&v, param, 8);
        std::snprintf(text, sizeof(text), "%g", v);
    } else if (size == 12) {
        uint32_t v[3];
        std::memcpy(v, param, 12);
        // Sixteen bytes are two doubles for is_IO but four integers elsewhere, such as the
        // rectangle of is_AOI. Read the wrong way, the log line would be meaningless, so a new
        // call with a 16-byte parameter needs its case chosen here.
        std::snprintf(text, sizeof(text), "{%u %u %u}", v[0], v[1], v[2]);
    } else if (size == 16 && std::strcmp(function, "is_IO") == 0) {
        double v[2];
        std::memcpy(v, param, 16);
        std::snprintf(text, sizeof(text), "{%g %g}", v[0], v[1]);
    } else if (size == 16) {
        int32_t v[4];
        std::memcpy(v, param, 16);
        std::snprintf(text, sizeof(text), "{%d %d %d %d}", v[0], v[1], v[2], v[3]);
    } else {
        std::snprintf(text, sizeof(text), "<%u bytes>", size);
    }
    return text;
}

// Only mode 129 takes three bytes; every other mode, known or not, is drawn as one byte per pixel.
int fake_bytes_per_pixel(const FakeCamera& camera) {
    return camera.colorMode == 129 ? 3 : 1;
}

// The moving test pattern: one byte per pixel (colour mode 11) is
// (x + 2y + 3frame) & 255; three bytes per pixel (colour mode 129) are, in
// memory order, (x + frame) & 255, (y + frame) & 255, (x + y) & 255.
void fake_draw(const FakeCamera& camera, char* memory, size_t size) {
    // Example in mode 11: pixel x = 10, y = 100 of frame 1 is 10 + 200 + 3 = 213. The frame number
    // is the camera's count before it is raised, so the first image after opening is frame 0.
    const int bpp = fake_bytes_per_pixel(camera);
    const size_t rowBytes = static_cast<size_t>(camera.width) * static_cast<size_t>(bpp);
    const uint64_t k = camera.frames;
    for (int y = 0; y < camera.height; ++y) {
        // Stops before the first row that would run past the memory, since the picture size and
        // colour mode can change after the memory was allocated. Example: 1280 x 1024 in mode 129
        // needs 3840 bytes a row, so a memory allocated for 8 bits (1310720 bytes) gets 341 rows
        // and the rest keeps its old bytes.
        if (static_cast<size_t>(y + 1) * rowBytes > size) {
            return;
        }
        unsigned char* row = reinterpret_cast<unsigned char*>(memory) + static_cast<size_t>(y) * rowBytes;
        for (int x = 0; x < camera.width; ++x) {
            if (bpp == 1) {
                row[x] = static_cast<unsigned char>((x + 2 * y + 3 * k) & 255);
            } else {
                row[3 * x + 0] = static_cast<unsigned char>((x + k) & 255);
                row[3 * x + 1] = static_cast<unsigned char>((y + k) & 255);
                row[3 * x + 2] = static_cast<unsigned char>((x + y) & 255);
            }
        }
    }
}

// Splits a command at white space, so a value cannot contain a space. Words without "=" are
// dropped, a repeated key keeps its last value, and an empty command leaves the verb empty, which
// the control function answers with -1.
std::map<std::string, std::string> fake_parse(const std::string& command, std::string* verb) {
    std::map<std::string, std::string> values;
    std::istringstream in(command);
    in >> *verb;
    std::string token;
    while (in >> token) {
        const size_t eq = token.find('=');
        if (eq != std::string::npos) {
            // Cuts at the first "=", so a value may itself contain further ones.
            values[token.substr(0, eq)] = token.substr(eq + 1);
        }
    }
    return values;
}

long long fake_number(const std::map<std::string, std::string>& values, const char* key, long long fallback) {
    auto it = values.find(key);
    // Base 0 accepts decimal, 0x hexadecimal and leading-zero octal, so "temperature=0x0280" works
    // but "010" reads as 8. The fallback is for a missing key only; text that is no number gives
    // 0.
    return it == values.end() ? fallback : std::strtoll(it->second.c_str(), nullptr, 0);
}

std::string fake_text(const std::map<std::string, std::string>& values, const char* key, const char* fallback) {
    auto it = values.find(key);
    return it == values.end() ? std::string(fallback) : it->second;
}

// Returns the full length of the text even when it was cut, so a caller can ask with a null buffer
// first and then pass length + 1 bytes. Example: 10 characters into a buffer of 5 write 4
// characters and the terminator, and return 10.
long long fake_write_out(const std::string& text, char* out, long long outSize) {
    if (out != nullptr && outSize > 0) {
        const size_t n = std::min(text.size(), static_cast<size_t>(outSize - 1));
        std::memcpy(out, text.data(), n);
        out[n] = '\0';
    }
    return static_cast<long long>(text.size());
}

} // namespace

// Commands (words "key=value" after a verb):
//   reset                            no cameras, no failures, empty log
//   camera serial= model= full= camera_id= device= sensor= width= height= in_use=
//                                    adds a camera (sensor size width x height)
//   set serial= [in_use=] [init_failures=] [timeouts=] [transfer_errors=]
//       [null_images=] [temperature=] [counter=<index> value=]
//   fail function= status= [count=] [after=]
//                                    after calls that succeed, the next count
//                                    calls (default every call) return status
//   list_limit value=                is_GetCameraList fills at most value records (-1: all)
//   fps value=                       pace of new images
//   log                              the call log, one call a line, into out
//   clear_log
//   calls function=                  how many times function was called
//   frames serial=                   images handed out by that camera
//   open serial=                     1 when that camera is open
//   memories                         image memories allocated and not freed
// Answers -1 to an unknown command or camera.
KAVO_FAKE_EXPORT long long kavo_fake_ids_control(const char* command, char* out, long long outSize) {
    FakeState& s = fake_state();
    // Held for the whole command, so a test can script changes while another thread captures and
    // no call sees a half-applied command.
    std::lock_guard<std::mutex> lock(s.mutex);
    std::string verb;
    const auto values = fake_parse(command != nullptr ? command : "", &verb);
    if (verb == "reset") {
        s.cameras.clear();
        s.log.clear();
        s.failures.clear();
        // Frees every image memory, so pointers handed out earlier are dead after a reset. Code
        // under test must have stopped using them first.
        s.memories.clear();
        s.listLimit = -1;
        s.fps = 200.0;
        return 0;
    }
    if (verb == "camera") {
        FakeCamera camera;
        camera.serial = fake_text(values, "serial", "");
        camera.model = fake_text(values, "model", "UI-0000");
        camera.fullModel = fake_text(values, "full", camera.model.c_str());
        // Ids default to the position counted from 1: the second camera added gets camera id 2 and
        // device id 2 unless the command says otherwise.
        camera.cameraId = static_cast<uint32_t>(fake_number(values, "camera_id", static_cast<long long>(s.cameras.size() + 1)));
        camera.deviceId = static_cast<uint32_t>(fake_number(values, "device", static_cast<long long>(s.cameras.size() + 1)));
        camera.sensorId = static_cast<uint32_t>(fake_number(values, "sensor", 0));
        camera.sensorWidth = static_cast<int>(fake_number(values, "width", 1280));
        camera.sensorHeight = static_cast<int>(fake_number(values, "height", 1024));
        camera.inUse = fake_number(values, "in_use", 0) != 0;
        s.cameras.push_back(camera);
        // Answers with the camera's index, so the first one gives 0, which is not a failure.
        return static_cast<long long>(s.cameras.size() - 1);
    }
    if (verb == "set") {
        FakeCamera* camera = fake_camera_by_serial(s, fake_text(values, "serial", ""));
        if (camera == nullptr) {
            return -1;
        }
        // Each fallback is the present value, so keys left out of the command change nothing.
        camera->inUse = fake_number(values, "in_use", camera->inUse ? 1 : 0) != 0;
        camera->initFailures = static_cast<int>(fake_number(values, "init_failures", camera->initFailures));
        camera->timeouts = static_cast<int>(fake_number(values, "timeouts", camera->timeouts));
        camera->transferErrors = static_cast<int>(fake_number(values, "transfer_errors", camera->transferErrors));
        camera->nullImages = static_cast<int>(fake_number(values, "null_images", camera->nullImages));
        camera->temperatureWord = static_cast<uint16_t>(fake_number(values, "temperature", camera->temperatureWord));
        // -1 marks a missing index. The bounds test keeps a mistyped index from writing outside
        // the 256 counters; such an index is ignored and the command still answers 0.
        const long long counter = fake_number(values, "counter", -1);
        if (counter >= 0 && counter < 256) {
            camera->counters[counter] = static_cast<uint32_t>(fake_number(values, "value", 0));
        }
        return 0;
    }
    if (verb == "fail") {
        FakeFailure failure;
        failure.status = static_cast<int>(fake_number(values, "status", kStatusNoSuccess));
        failure.remaining = static_cast<int>(fake_number(values, "count", -1));
        failure.skip = static_cast<int>(fake_number(values, "after", 0));
        // Replaces any earlier failure of the same function along with its progress. A count of 0
        // therefore switches a failure off.
        s.failures[fake_text(values, "function", "")] = failure;
        return 0;
    }
    if (verb == "list_limit") {
        s.listLimit = static_cast<int>(fake_number(values, "value", -1));
        return 0;
    }
    if (verb == "fps") {
        // The floor of 1 keeps the division in is_WaitForNextImage away from zero and its sleep at
        // one second or less. Values are whole numbers, so "0.5" reads as 0 and becomes 1.
        s.fps = std::max(1.0, static_cast<double>(fake_number(values, "value", 200)));
        return 0;
    }
    if (verb == "log") {
        std::string text;
        for (const std::string& line : s.log) {
            text += line;
            text += '\n';
        }
        return fake_write_out(text, out, outSize);
    }
    if (verb == "clear_log") {
        s.log.clear();
        return 0;
    }
    if (verb == "calls") {
        // The bracket ends the name, so that a name which is the beginning of another does not
        // count the other's calls as well. Only lines still in the log count, so "clear_log"
        // starts the numbers afresh.
        const std::string prefix = fake_text(values, "function", "") + "(";
        return std::count_if(s.log.begin(), s.log.end(),
                             [&](const std::string& line) { return line.compare(0, prefix.size(), prefix) == 0; });
    }
    if (verb == "frames" || verb == "open") {
        FakeCamera* camera = fake_camera_by_serial(s, fake_text(values, "serial", ""));
        if (camera == nullptr) {
            return -1;
        }
        // The frame count can still be read after the camera was closed, because only opening it
        // sets the count back to 0.
        return verb == "frames" ? static_cast<long long>(camera->frames) : (camera->handle != 0 ? 1 : 0);
    }
    if (verb == "memories") {
        return static_cast<long long>(s.memories.size());
    }
    return -1;
}

// --- Cameras --------------------------------------------------------------------------

KAVO_FAKE_EXPORT int is_GetNumberOfCameras(int32_t* count) {
    FakeState& s = fake_state();
    std::lock_guard<std::mutex> lock(s.mutex);
    // Logged before the failure check, so failed calls show up in the log and in "calls" too.
    fake_log(s, "is_GetNumberOfCameras()");
    if (const int status = fake_failure(s, "is_GetNumberOfCameras")) {
        return status;
    }
    // The count covers cameras in use as well and ignores list_limit, so a test can make this
    // number and the list disagree.
    if (count == nullptr) {
        return kStatusNoSuccess;
    }
    *count = static_cast<int32_t>(s.cameras.size());
    return kStatusOk;
}

KAVO_FAKE_EXPORT int is_GetCameraList(void* list) {
    FakeState& s = fake_state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (list == nullptr) {
        fake_log(s, "is_GetCameraList(null)");
        return kStatusNoSuccess;
    }
    // The buffer starts with a 4-byte record count given by the caller, followed by the records.
    // The count is read as the capacity and not written back.
    uint32_t capacity;
    std::memcpy(&capacity, list, 4);
    fake_log(s, "is_GetCameraList(%u)", capacity);
    if (const int status = fake_failure(s, "is_GetCameraList")) {
        return status;
    }
    // Example: room for 4 records, 3 cameras and a list_limit of 2 fill 2 records. Those after
    // them keep whatever the caller put there.
    size_t filled = std::min<size_t>(capacity, s.cameras.size());
    if (s.listLimit >= 0) {
        filled = std::min<size_t>(filled, static_cast<size_t>(s.listLimit));
    }
    unsigned char* records = static_cast<unsigned char*>(list) + 4;
    for (size_t i = 0; i < filled; ++i) {
        const FakeCamera& camera = s.cameras[i];
        // Records lie 112 bytes apart after the 4-byte count, so the second one starts at byte
        // 116.
        unsigned char* r = records + i * kCameraRecordSize;
        // A camera opened through this library reports itself in use just like one scripted with
        // in_use=1.
        const uint32_t inUse = camera.inUse || camera.handle != 0 ? 1 : 0;
        std::memcpy(r + 0, &camera.cameraId, 4);
        std::memcpy(r + 4, &camera.deviceId, 4);
        std::memcpy(r + 8, &camera.sensorId, 4);
        std::memcpy(r + 12, &inUse, 4);
        // Copies at most the width of each text field and adds no terminator or padding, so the
        // caller must hand in a zeroed buffer for shorter texts to end properly. Bytes 80 to 111
        // of a record are not written.
        std::memcpy(r + 16, camera.serial.data(), std::min<size_t>(camera.serial.size(), 16));
        std::memcpy(r + 32, camera.model.data(), std::min<size_t>(camera.model.size(), 16));
        std::memcpy(r + 48, camera.fullModel.data(), std::min<size_t>(camera.fullModel.size(), 32));
    }
    return kStatusOk;
}

KAVO_FAKE_EXPORT int is_InitCamera(uint32_t* handle, void* window) {
    FakeState& s = fake_state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (handle == nullptr) {
        fake_log(s, "is_InitCamera(null)");
        return kStatusNoSuccess;
    }
    fake_log(s, "is_InitCamera(0x%x, %s)", *handle, window == nullptr ? "null" : "window");
    if (const int status = fake_failure(s, "is_InitCamera")) {
        return status;
    }
    // The handle is also an input: bit 0x8000 says that the low 15 bits are a device id. Example:
    // 0x8002 opens the camera with device id 2. Without that bit the open is refused, even for
    // handle 0.
    if ((*handle & 0x8000u) == 0) {
        return kStatusCantOpen;
    }
    const uint32_t deviceId = *handle & 0x7fffu;
    for (size_t i = 0; i < s.cameras.size(); ++i) {
        FakeCamera& camera = s.cameras[i];
        if (camera.deviceId != deviceId) {
            continue;
        }
        // Checked before the scripted failures, so an attempt on a busy camera does not use one of
        // them up.
        if (camera.inUse || camera.handle != 0) {
            return kStatusCantOpen;
        }
        if (camera.initFailures > 0) {
            --camera.initFailures;
            return kStatusCantOpen;
        }
        // The index plus one, so an open camera never has the handle 0 that means closed, and no
        // two open cameras share a handle.
        camera.handle = static_cast<uint32_t>(i + 1);
        // Opening restores the full sensor size and one byte per pixel, so an area or colour mode
        // set in an earlier session does not carry over.
        camera.width = camera.sensorWidth;
        camera.height = camera.sensorHeight;
        camera.colorMode = 11;
        camera.frames = 0;
        *handle = camera.handle;
        return kStatusOk;
    }
    return kStatusCantOpen;
}

// Closes the camera but does not free its image memories. They stay counted by "memories" until
// is_FreeImageMem is called, which lets a test notice memories that were left behind.
KAVO_FAKE_EXPORT int is_ExitCamera(uint32_t handle) {
    FakeState& s = fake_state();
    std::lock_guard<std::mutex> lock(s.mutex);
    fake_log(s, "is_ExitCamera(%u)", handle);
    FakeCamera* camera = fake_camera(s, handle);
    if (camera == nullptr) {
        return kStatusInvalidHandle;
    }
    camera->handle = 0;
    camera->queue = false;
    camera->capturing = false;
    camera->sequence.clear();
    return kStatusOk;
}

// --- Configuration ----------------------------------------------------------------------

KAVO_FAKE_EXPORT int is_Configuration(uint32_t command, void* param, uint32_t size) {
    FakeState& s = fake_state();
    std::lock_guard<std::mutex> lock(s.mutex);
    fake_log(s, "is_Configuration(%u, %s, %u)", command, fake_param_text("is_Configuration", param, size).c_str(), size);
    // There is no handle here, so the call works with no camera open. The 0 that means no scripted
    // failure is also the success status.
    return fake_failure(s, "is_Configuration");
}

// Calls that only set a value of an open camera: logged, scripted failures.
#define KAVO_FAKE_SIMPLE_CALL(name, format, ...)                                                               \
    FakeState& s = fake_state();                                                                                \
    std::lock_guard<std::mutex> lock(s.mutex);                                                                  \
    fake_log(s, #name "(" format ")", __VA_ARGS__);                                                             \
    if (const int status = fake_failure(s, #name)) {                                                            \
        return status;                                                                                          \
    }                                                                                                           \
    FakeCamera* camera = fake_camera(s, handle);                                                                \
    if (camera == nullptr) {                                                                                    \
        return kStatusInvalidHandle;                                                                            \
    }

// The macro declares the state, the lock and the camera in the function's own scope, so the mutex
// stays held until the function returns. It logs first, then answers a scripted failure, and only
// then checks the handle.
KAVO_FAKE_EXPORT int is_ResetToDefault(uint32_t handle) {
    KAVO_FAKE_SIMPLE_CALL(is_ResetToDefault, "%u", handle);
    (void)camera;
    return kStatusOk;
}

KAVO_FAKE_EXPORT int is_SetDisplayMode(uint32_t handle, int32_t mode) {
    KAVO_FAKE_SIMPLE_CALL(is_SetDisplayMode, "%u, %d", handle, mode);
    (void)camera;
    return kStatusOk;
}

KAVO_FAKE_EXPORT int is_SetColorMode(uint32_t handle, int32_t mode) {
    KAVO_FAKE_SIMPLE_CALL(is_SetColorMode, "%u, %d", handle, mode);
    // Any mode is accepted and takes effect with the next image. Memories already allocated keep
    // their size.
    camera->colorMode = mode;
    return kStatusOk;
}

KAVO_FAKE_EXPORT int is_GetSensorInfo(uint32_t handle, void* info) {
    KAVO_FAKE_SIMPLE_CALL(is_GetSensorInfo, "%u", handle);
    if (info == nullptr) {
        return kStatusNoSuccess;
    }
    const uint32_t w = static_cast<uint32_t>(camera->sensorWidth);
    const uint32_t h = static_cast<uint32_t>(camera->sensorHeight);
    // Writes only bytes 36 to 43. No size is passed, so the caller's structure must be at least 44
    // bytes long.
    std::memcpy(static_cast<char*>(info) + 36, &w, 4);
    std::memcpy(static_cast<char*>(info) + 40, &h, 4);
    return kStatusOk;
}

KAVO_FAKE_EXPORT int is_AOI(uint32_t handle, uint32_t command, void* param, uint32_t size) {
    KAVO_FAKE_SIMPLE_CALL(is_AOI, "%u, %u, %s", handle, command, fake_param_text("is_AOI", param, size).c_str());
    if (command == 1 && param != nullptr && size == 16) {
        int32_t rect[4];
        std::memcpy(rect, param, 16);
        // The rectangle is x, y, width, height and must lie wholly on the sensor. On a 1280-wide
        // sensor, x = 640 with width 640 just fits, while x = 641 is refused. A refused rectangle
        // leaves the old size in force.
        if (rect[2] <= 0 || rect[3] <= 0 || rect[0] < 0 || rect[1] < 0 || rect[0] + rect[2] > camera->sensorWidth ||
            rect[1] + rect[3] > camera->sensorHeight) {
            return kStatusNoSuccess;
        }
        // Only the size is kept. The position is checked but does not shift the pattern, which
        // starts at x = 0, y = 0 for any area.
        camera->width = rect[2];
        camera->height = rect[3];
    }
    return kStatusOk;
}

KAVO_FAKE_EXPORT int is_PixelClock(uint32_t handle, uint32_t command, void* param, uint32_t size) {
    KAVO_FAKE_SIMPLE_CALL(is_PixelClock, "%u, %u, %s", handle, command,
                          fake_param_text("is_PixelClock", param, size).c_str());
    (void)camera;
    // Only this command with a 12-byte parameter is answered with data. Other commands succeed and
    // leave the parameter untouched.
    if (command == 3 && param != nullptr && size == 12) {
        const uint32_t range[3] = {10, 86, 1};
        std::memcpy(param, range, 12);
    }
    return kStatusOk;
}

KAVO_FAKE_EXPORT int is_GetFrameTimeRange(uint32_t handle, double* minimum, double* maximum, double* interval) {
    KAVO_FAKE_SIMPLE_CALL(is_GetFrameTimeRange, "%u", handle);
    (void)camera;
    // Each output may be null on its own. The values are fixed and depend on neither area nor
    // exposure; the minimum is the reciprocal of the 60.0 limit in is_SetFrameRate, so change the
    // two together.
    if (minimum != nullptr) {
        *minimum = 1.0 / 60.0;
    }
    if (maximum != nullptr) {
        *maximum = 1.0;
    }
    if (interval != nullptr) {
        *interval = 0.0001;
    }
    return kStatusOk;
}

KAVO_FAKE_EXPORT int is_SetAutoParameter(uint32_t handle, int32_t parameter, double* value1, double* value2) {
    // A null first value is logged as -1, which looks the same in the log as a real -1.
    KAVO_FAKE_SIMPLE_CALL(is_SetAutoParameter, "%u, 0x%x, %g, %s", handle, static_cast<unsigned>(parameter),
                          value1 != nullptr ? *value1 : -1.0, value2 == nullptr ? "null" : "value");
    (void)camera;
    return kStatusOk;
}

KAVO_FAKE_EXPORT int is_Exposure(uint32_t handle, uint32_t command, void* param, uint32_t size) {
    KAVO_FAKE_SIMPLE_CALL(is_Exposure, "%u, %u, %s", handle, command, fake_param_text("is_Exposure", param, size).c_str());
    // Applies to every command, so even one that is otherwise ignored needs an 8-byte parameter.
    if (param == nullptr || size != 8) {
        return kStatusNoSuccess;
    }
    // Command 12 stores the value exactly as given, with no range or step applied, and command 7
    // reads it back. Before any store the answer is 10.0.
    if (command == 12) {
        std::memcpy(&camera->exposureMs, param, 8);
    } else if (command == 7) {
        std::memcpy(param, &camera->exposureMs, 8);
    }
    return kStatusOk;
}

KAVO_FAKE_EXPORT int is_SetHardwareGain(uint32_t handle, int32_t master, int32_t red, int32_t green, int32_t blue) {
    KAVO_FAKE_SIMPLE_CALL(is_SetHardwareGain, "%u, %d, %d, %d, %d", handle, master, red, green, blue);
    // With this master value the return code carries the gain instead of a status: a new camera
    // answers 20, which a caller must not take for an error. Nothing is changed by the query.
    if (master == 0x8000) {
        return camera->gain;
    }
    // Only the master gain is remembered; red, green and blue can be checked in the log alone.
    camera->gain = master;
    return kStatusOk;
}

KAVO_FAKE_EXPORT int is_Gamma(uint32_t handle, uint32_t command, void* param, uint32_t size) {
    KAVO_FAKE_SIMPLE_CALL(is_Gamma, "%u, %u, %s", handle, command, fake_param_text("is_Gamma", param, size).c_str());
    (void)camera;
    return kStatusOk;
}

KAVO_FAKE_EXPORT int is_ColorTemperature(uint32_t handle, uint32_t command, void* param, uint32_t size) {
    KAVO_FAKE_SIMPLE_CALL(is_ColorTemperature, "%u, %u, %s", handle, command,
                          fake_param_text("is_ColorTemperature", param, size).c_str());
    (void)camera;
    if (param != nullptr && size == 4 && (command == 5 || command == 6)) {
        // Fixed answers, 2500 for command 5 and 9000 for command 6. Other commands succeed without
        // writing.
        const uint32_t value = command == 5 ? 2500u : 9000u;
        std::memcpy(param, &value, 4);
    }
    return kStatusOk;
}

KAVO_FAKE_EXPORT int is_IO(uint32_t handle, uint32_t command, void* param, uint32_t size) {
    KAVO_FAKE_SIMPLE_CALL(is_IO, "%u, %u, %s", handle, command, fake_param_text("is_IO", param, size).c_str());
    (void)camera;
    return kStatusOk;
}

KAVO_FAKE_EXPORT int is_SetExternalTrigger(uint32_t handle, int32_t mode) {
    KAVO_FAKE_SIMPLE_CALL(is_SetExternalTrigger, "%u, 0x%x", handle, static_cast<unsigned>(mode));
    (void)camera;
    return kStatusOk;
}

KAVO_FAKE_EXPORT int is_SetTriggerDelay(uint32_t handle, int32_t delay) {
    KAVO_FAKE_SIMPLE_CALL(is_SetTriggerDelay, "%u, 0x%x", handle, static_cast<unsigned>(delay));
    (void)camera;
    // For 0x8001 the return value is data, a fixed 15, and not a status. Other delays are logged
    // but not stored, so they never change this answer.
    return delay == 0x8001 ? 15 : kStatusOk;
}

KAVO_FAKE_EXPORT int is_TriggerDebounce(uint32_t handle, uint32_t command, void* param, uint32_t size) {
    KAVO_FAKE_SIMPLE_CALL(is_TriggerDebounce, "%u, %u, %s", handle, command,
                          fake_param_text("is_TriggerDebounce", param, size).c_str());
    (void)camera;
    return kStatusOk;
}

KAVO_FAKE_EXPORT int is_SetTimeout(uint32_t handle, uint32_t mode, uint32_t timeout) {
    KAVO_FAKE_SIMPLE_CALL(is_SetTimeout, "%u, %u, %u", handle, mode, timeout);
    (void)camera;
    return kStatusOk;
}

KAVO_FAKE_EXPORT int is_SetFrameRate(uint32_t handle, double fps, double* newFps) {
    KAVO_FAKE_SIMPLE_CALL(is_SetFrameRate, "%u, %g", handle, fps);
    (void)camera;
    // Example: 100 is answered with 60 and 25 with 25. This does not alter the pace of images,
    // which only the "fps" command sets.
    if (newFps != nullptr) {
        *newFps = std::min(fps, 60.0);
    }
    return kStatusOk;
}

KAVO_FAKE_EXPORT int is_Transfer(uint32_t handle, uint32_t command, void* param, uint32_t size) {
    KAVO_FAKE_SIMPLE_CALL(is_Transfer, "%u, %u, %s", handle, command, fake_param_text("is_Transfer", param, size).c_str());
    (void)camera;
    return kStatusOk;
}

KAVO_FAKE_EXPORT int is_AutoParameter(uint32_t handle, uint32_t command, void* param, uint32_t size) {
    KAVO_FAKE_SIMPLE_CALL(is_AutoParameter, "%u, %u, %s", handle, command,
                          fake_param_text("is_AutoParameter", param, size).c_str());
    (void)camera;
    return kStatusOk;
}

KAVO_FAKE_EXPORT int is_DeviceInfo(uint32_t handle, uint32_t command, void* param, uint32_t size) {
    KAVO_FAKE_SIMPLE_CALL(is_DeviceInfo, "%u, 0x%x, %u", handle, command, size);
    // 38 bytes are the least that hold the 2-byte temperature word at offset 36. The other bytes
    // of the structure are left as they were.
    if (param == nullptr || size < 38 || command != 0x02010001u) {
        return kStatusNoSuccess;
    }
    std::memcpy(static_cast<char*>(param) + 36, &camera->temperatureWord, 2);
    return kStatusOk;
}

KAVO_FAKE_EXPORT int is_CaptureStatus(uint32_t handle, uint32_t command, void* param, uint32_t size) {
    KAVO_FAKE_SIMPLE_CALL(is_CaptureStatus, "%u, %u, %u", handle, command, size);
    // The counters start at byte 64 and fill 1024 bytes, so 1088 is the smallest size accepted.
    // Counter n lies at 64 + 4n; counter 3, for instance, at byte 76.
    if (param == nullptr || size < 64 + 4 * 256 || command != 2) {
        return kStatusNoSuccess;
    }
    std::memcpy(static_cast<char*>(param) + 64, camera->counters, sizeof(camera->counters));
    return kStatusOk;
}

// --- Image memory and the image queue ---------------------------------------------------

KAVO_FAKE_EXPORT int is_AllocImageMem(uint32_t handle, int32_t width, int32_t height, int32_t bits, char** memory,
                                      int32_t* memoryId) {
    KAVO_FAKE_SIMPLE_CALL(is_AllocImageMem, "%u, %d, %d, %d", handle, width, height, bits);
    (void)camera;
    // Accepts whole bytes per pixel only and at most 1 GiB, worked out in 64 bits so that large
    // sizes do not wrap in int. Example: 1280 x 1024 at 24 bits gives 3932160 bytes. The size need
    // not match the camera's current area.
    if (memory == nullptr || memoryId == nullptr || width <= 0 || height <= 0 || bits <= 0 || bits % 8 != 0 ||
        static_cast<long long>(width) * height * (bits / 8) > (1ll << 30)) {
        return kStatusNoSuccess;
    }
    FakeMemory block;
    block.bytes.assign(static_cast<size_t>(width) * static_cast<size_t>(height) * static_cast<size_t>(bits / 8), 0);
    block.handle = handle;
    const int id = s.nextMemoryId++;
    // The pointer is taken from the stored entry after the move, and it stays valid until
    // is_FreeImageMem or a reset removes that entry.
    s.memories[id] = std::move(block);
    *memory = s.memories[id].bytes.data();
    *memoryId = id;
    return kStatusOk;
}

// Does without the call macro because no open camera is needed: memories may be freed after
// is_ExitCamera, given the handle they were allocated with.
KAVO_FAKE_EXPORT int is_FreeImageMem(uint32_t handle, char* memory, int32_t memoryId) {
    FakeState& s = fake_state();
    std::lock_guard<std::mutex> lock(s.mutex);
    fake_log(s, "is_FreeImageMem(%u, %d)", handle, memoryId);
    if (const int status = fake_failure(s, "is_FreeImageMem")) {
        return status;
    }
    auto it = s.memories.find(memoryId);
    // Id, pointer and handle must all match, so a second free or a mixed-up pair gets -1 and
    // removes nothing.
    if (it == s.memories.end() || it->second.bytes.data() != memory || it->second.handle != handle) {
        return kStatusNoSuccess;
    }
    s.memories.erase(it);
    return kStatusOk;
}

KAVO_FAKE_EXPORT int is_AddToSequence(uint32_t handle, char* memory, int32_t memoryId) {
    KAVO_FAKE_SIMPLE_CALL(is_AddToSequence, "%u, %d", handle, memoryId);
    auto it = s.memories.find(memoryId);
    if (it == s.memories.end() || it->second.bytes.data() != memory) {
        return kStatusNoSuccess;
    }
    // Images are handed out in the order of these calls. The same memory may be added twice and
    // then has two turns in the ring.
    camera->sequence.push_back(memoryId);
    return kStatusOk;
}

KAVO_FAKE_EXPORT int is_ClearSequence(uint32_t handle) {
    KAVO_FAKE_SIMPLE_CALL(is_ClearSequence, "%u", handle);
    camera->sequence.clear();
    return kStatusOk;
}

KAVO_FAKE_EXPORT int is_InitImageQueue(uint32_t handle, int32_t mode) {
    KAVO_FAKE_SIMPLE_CALL(is_InitImageQueue, "%u, %d", handle, mode);
    // At least one memory must have been added before, so is_AddToSequence comes ahead of this
    // call.
    if (camera->sequence.empty()) {
        return kStatusNoSuccess;
    }
    camera->queue = true;
    return kStatusOk;
}

KAVO_FAKE_EXPORT int is_ExitImageQueue(uint32_t handle) {
    KAVO_FAKE_SIMPLE_CALL(is_ExitImageQueue, "%u", handle);
    // Only the queue stops. Capturing stays on until is_ExitCamera, so starting the queue again
    // brings images back without another is_CaptureVideo.
    camera->queue = false;
    return kStatusOk;
}

KAVO_FAKE_EXPORT int is_CaptureVideo(uint32_t handle, int32_t wait) {
    KAVO_FAKE_SIMPLE_CALL(is_CaptureVideo, "%u, %d", handle, wait);
    // Succeeds without a queue as well, but images come only once the queue runs too.
    camera->capturing = true;
    return kStatusOk;
}

// Hands out the next queued memory filled with the next pattern frame; scripted
// time-outs (122), transfer errors (3) and empty images come first. Paced to
// the fake's frame rate, waiting at most timeoutMs.
KAVO_FAKE_EXPORT int is_WaitForNextImage(uint32_t handle, uint32_t timeoutMs, char** memory, int32_t* imageId) {
    // The frame rate is copied under a short lock of its own so that the sleep below runs without
    // the mutex. Sleeping with it held would block every other call, including the control
    // function, for a whole frame.
    double fps = 200.0;
    {
        FakeState& s = fake_state();
        std::lock_guard<std::mutex> lock(s.mutex);
        fps = s.fps;
    }
    // Example: at 200 frames a second the wait is 5 ms; with a time-out of 2 ms it is 2 ms. A
    // short time-out only shortens the sleep and does not by itself lead to the time-out status.
    const double waitMs = std::min(1000.0 / fps, static_cast<double>(timeoutMs));
    std::this_thread::sleep_for(std::chrono::microseconds(static_cast<long long>(waitMs * 1000.0)));
    FakeState& s = fake_state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (const int status = fake_failure(s, "is_WaitForNextImage")) {
        return status;
    }
    // The camera is looked up after the sleep, so one that another thread closed meanwhile is
    // answered as an invalid handle.
    FakeCamera* camera = fake_camera(s, handle);
    if (camera == nullptr || memory == nullptr || imageId == nullptr) {
        return kStatusInvalidHandle;
    }
    // Scripted time-outs run out before transfer errors, and both are used up even when the camera
    // is not capturing. With timeouts=2 and transfer_errors=1, three calls return 122, 122 and 3
    // before the first image.
    if (camera->timeouts > 0) {
        --camera->timeouts;
        return kStatusTimedOut;
    }
    if (camera->transferErrors > 0) {
        --camera->transferErrors;
        return kStatusCantOpen;
    }
    // A camera that is not ready looks like one that sends nothing: the caller gets a time-out and
    // may simply try again.
    if (!camera->queue || !camera->capturing || camera->sequence.empty()) {
        return kStatusTimedOut;
    }
    // Success with a null pointer and id 0. It comes after the readiness check, so it is used up
    // only while capturing, and the ring and the pattern do not move on.
    if (camera->nullImages > 0) {
        --camera->nullImages;
        *memory = nullptr;
        *imageId = 0;
        return kStatusOk;
    }
    // Example: with ids 3, 4, 5 in the ring and a count of 4, 4 % 3 = 1 picks id 4. The sequence
    // was found non-empty above, so the modulo never divides by zero, and it stays in range if the
    // sequence has become shorter.
    const int id = camera->sequence[camera->nextBuffer % camera->sequence.size()];
    ++camera->nextBuffer;
    // Relies on queued ids still being allocated, so a caller clears the sequence before freeing
    // its memories.
    FakeMemory& block = s.memories[id];
    // Draws before the count goes up, so "frames" tells how many images were handed out while the
    // newest one shows that number less one.
    fake_draw(*camera, block.bytes.data(), block.bytes.size());
    ++camera->frames;
    *memory = block.bytes.data();
    *imageId = id;
    return kStatusOk;
}

KAVO_FAKE_EXPORT int is_UnlockSeqBuf(uint32_t handle, int32_t number, char* memory) {
    // Only the call is recorded. No memory is marked as locked, so the ring reuses each one in its
    // turn whether or not it was given back; a test checks the unlocking through the log.
    KAVO_FAKE_SIMPLE_CALL(is_UnlockSeqBuf, "%u, %d, %s", handle, number, memory == nullptr ? "null" : "image");
    (void)camera;
    return kStatusOk;
}
