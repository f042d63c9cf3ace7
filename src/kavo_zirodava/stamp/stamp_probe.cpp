/*
 * Reads the stamp back from each rendered output picture without waiting for the GPU in the same
 * frame, and logs one record per frame. onOutputRendered first finishes the read-back begun one
 * call earlier, then starts one for the current texture, alternating between two slots; a record
 * therefore reaches the log one frame late, and the destructor writes the last. Within a slot the
 * order is fixed: time query, copies into pixel buffers, fence, and only later wait, map and
 * decode. Creation, rendering calls and destruction all need the GL context current.
 */
#include "kavo_zirodava/stamp/stamp_probe.h"

#include <array>
#include <cstdio>
#include <memory>

#include "graphics/gl/gl_api.h"
#include "platform/environment.h"
#include "sync/gl_fence.h"
#include "utils/file.h"
#include "utils/log.h"

namespace Kavo {

namespace {

// 256 * 128 * 4 = 131072 bytes for one area; the slot's buffer holds two.
constexpr i64 kAreaBytes = static_cast<i64>(kStampWidth) * kStampHeight * 4;

// One frame's read-back: the area at the texture's first rows and at its
// last rows (top-first and bottom-up storage), both in one buffer.
struct Slot {
    Pbo pbo{PboKind::Pack, 2 * kAreaBytes};
    GlFence fence;
    // When the GPU finished the frame: a timestamp query behind its drawing,
    // placed on the stamp clock through a pair of readings of both clocks
    // taken as it was issued.
    u32 query = 0;
    i64 gpuIssued = 0;   // GL_TIMESTAMP, ns
    // Goes with gpuIssued: the two are one moment read on two clocks, and finish needs both to
    // convert the GPU's time.
    u64 renderNanos = 0; // stamp clock when the query was issued, then when the GPU passed it
    u64 picturesDecoded = 0;
    // Set by start and cleared by finish, so that a slot yields one record per start and an unused
    // slot yields none.
    bool pending = false;
    // False when the texture is too small for the area at the origin; finish then touches no
    // buffer and logs the frame as out_of_picture.
    bool inPicture = false;
    // The whole picture, for its grid (frame_stamp.h); sized to the texture.
    std::unique_ptr<Pbo> whole;
    // Kept with the read-back because the output may have another size by the time the slot is
    // finished.
    i32 wholeWidth = 0;
    i32 wholeHeight = 0;
};

// The extra %c catches trailing text: "10,20" converts two items and passes, "10,20x" converts
// three and is refused. The outputs are written only on success.
bool parse_origin(const std::string& text, i32* x, i32* y) {
    int a = 0;
    int b = 0;
    char rest = 0;
    if (std::sscanf(text.c_str(), "%d,%d%c", &a, &b, &rest) != 2 || a < 0 || b < 0) {
        return false;
    }
    *x = a;
    *y = b;
    return true;
}

} // namespace

struct StampProbe::Impl {
    File log;
    i32 originX = 0;
    i32 originY = 0;
    std::array<Slot, 2> slots;
    // The slot the next frame will use; the other one then holds the read-back still under way.
    size_t next = 0;
    // The row order the last valid stamp was found in: an unreadable
    // picture's grid is taken in it.
    bool lastBottomUp = false;
    bool wholePicture = false;
    u64 valid = 0;
    u64 unreadable = 0;

    // Counts the record as valid or unreadable and flushes it at once, so a reader of the log does
    // not have to wait for the probe to close.
    void write(const ProbeRecord& record) {
        (record.valid ? valid : unreadable) += 1;
        const std::string line = format_probe_record(record) + "\n";
        std::fwrite(line.data(), 1, line.size(), log.handle());
        std::fflush(log.handle());
    }

    void finish(Slot& slot) {
        if (!slot.pending) {
            return;
        }
        slot.pending = false;
        ProbeRecord record;
        record.renderNanos = slot.renderNanos;
        record.decoded = slot.picturesDecoded;
        if (slot.query != 0) {
            GLuint64 finished = 0;
            // Asking for the result waits until the GPU has passed the query; by the next frame
            // this has often happened already.
            glGetQueryObjectui64v(slot.query, GL_QUERY_RESULT, &finished);
            // Signed, since the GPU may pass the query before its clock was read in start. With
            // gpuIssued 500, finished 2500 and a stamp clock of 9000 at issue, the frame is dated
            // 9000 + 2000 = 11000.
            const i64 afterIssue = static_cast<i64>(finished) - slot.gpuIssued;
            record.renderNanos = static_cast<u64>(static_cast<i64>(slot.renderNanos) + afterIssue);
        }
        record.status = StampStatus::OutOfPicture;
        bool bottomUpStamp = false;
        if (slot.inPicture) {
            // Mapping comes after the fence, so the copies are complete when the bytes are read.
            slot.fence.clientWait();
            slot.fence.reset();
            slot.pbo.bind();
            const u8* bytes = static_cast<const u8*>(slot.pbo.map(BufferAccess::Read));
            if (bytes != nullptr) {
                // First half: the texture's first rows, read as a picture
                // stored top row first; second half: its last rows, in GL's
                // bottom-up order.
                const RgbaView topFirst{bytes, kStampWidth, kStampHeight, kStampWidth * 4, false};
                const RgbaView bottomUp{bytes + kAreaBytes, kStampWidth, kStampHeight, kStampWidth * 4, true};
                StampReading reading = read_frame_stamp(topFirst);
                if (!reading.valid()) {
                    // The probe is not told the row order of the texture, so it tries the other
                    // one when the first gives no valid stamp. If both fail, the status of the
                    // first is the one logged.
                    const StampReading other = read_frame_stamp(bottomUp);
                    if (other.valid() || reading.status == StampStatus::OutOfPicture) {
                        reading = other;
                    }
                }
                record.valid = reading.valid();
                record.stamp = reading.stamp;
                record.status = reading.status;
                // A valid reading that the top-first view does not give must have come from the
                // bottom-up view.
                bottomUpStamp = reading.valid() && !read_frame_stamp(topFirst).valid();
            }
            slot.pbo.unmap();
            slot.pbo.unbind();
            if (record.valid) {
                lastBottomUp = bottomUpStamp;
            }
            // No second wait: start places the fence after this copy as well, so the wait above
            // covers both buffers.
            if (slot.whole) {
                slot.whole->bind();
                const u8* all = static_cast<const u8*>(slot.whole->map(BufferAccess::Read));
                if (all != nullptr) {
                    // The grid follows the order of this frame's stamp, or of the last valid one
                    // if this stamp is damaged; otherwise a damaged picture could be summed upside
                    // down.
                    record.grid = picture_grid(RgbaView{all, slot.wholeWidth, slot.wholeHeight,
                                                        static_cast<i64>(slot.wholeWidth) * 4,
                                                        record.valid ? bottomUpStamp : lastBottomUp});
                }
                slot.whole->unmap();
                slot.whole->unbind();
            }
        }
        write(record);
    }

    // Expects a slot that finish has already emptied, which onOutputRendered guarantees by
    // finishing each slot one call before it is used again.
    void start(Slot& slot, Texture texture, u64 picturesDecoded) {
        slot.pending = true;
        slot.picturesDecoded = picturesDecoded;
        if (slot.query == 0) {
            glCreateQueries(GL_TIMESTAMP, 1, &slot.query);
        }
        // Queued behind the frame's drawing, so it records when the GPU completes that work, not
        // when this line runs.
        glQueryCounter(slot.query, GL_TIMESTAMP);
        GLint64 gpuNow = 0;
        // The two clocks are read one right after the other; time passing between the readings
        // goes straight into the error of the logged render time.
        glGetInteger64v(GL_TIMESTAMP, &gpuNow);
        slot.renderNanos = stamp_clock_nanos();
        slot.gpuIssued = gpuNow;
        const Vec2i size = texture_size(texture);
        slot.inPicture = size.x >= originX + kStampWidth && size.y >= originY + kStampHeight;
        // pending stays true, so the frame still gets its line in the log.
        if (!slot.inPicture) {
            return;
        }
        const u32 name = texture.getGlName();
        slot.pbo.bind();
        // Alignment 4 and row length 0 pack the rows without gaps, which the strides used in
        // finish rely on.
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        glPixelStorei(GL_PACK_ROW_LENGTH, 0);
        // Rows originY.. from the first row, and the same rows counted from the last.
        glGetTextureSubImage(name, 0, originX, originY, 0, kStampWidth, kStampHeight, 1, GL_RGBA,
                             GL_UNSIGNED_BYTE, static_cast<GLsizei>(kAreaBytes), nullptr);
        // Counts the origin from the texture's last row: with height 1080 and originY 0 the copy
        // starts at row 952. The last argument is an offset into the bound buffer, here the start
        // of its second half.
        glGetTextureSubImage(name, 0, originX, size.y - originY - kStampHeight, 0, kStampWidth, kStampHeight, 1,
                             GL_RGBA, GL_UNSIGNED_BYTE, static_cast<GLsizei>(kAreaBytes),
                             reinterpret_cast<void*>(static_cast<intptr_t>(kAreaBytes)));
        slot.pbo.unbind();
        if (!wholePicture) {
            slot.fence = GlFence::create();
            return;
        }
        const i64 wholeBytes = static_cast<i64>(size.x) * size.y * 4;
        // The buffer is reused while the byte count stays the same. 1280 x 720 and 720 x 1280 need
        // equally many bytes, so width and height are stored anew for each frame.
        if (!slot.whole || slot.whole->size() != wholeBytes) {
            slot.whole = std::make_unique<Pbo>(PboKind::Pack, wholeBytes);
        }
        slot.wholeWidth = size.x;
        slot.wholeHeight = size.y;
        slot.whole->bind();
        glGetTextureSubImage(name, 0, 0, 0, 0, size.x, size.y, 1, GL_RGBA, GL_UNSIGNED_BYTE,
                             static_cast<GLsizei>(wholeBytes), nullptr);
        slot.whole->unbind();
        // Must follow the last copy; a fence placed earlier would let finish map the whole picture
        // too soon.
        slot.fence = GlFence::create();
    }
};

StampProbe::StampProbe(std::unique_ptr<Impl> i) : impl(std::move(i)) {}

StampProbe::~StampProbe() {
    // Writes what is still pending before the queries are deleted, since finish reads their
    // results.
    if (!impl) {
        return;
    }
    // The older read-back first, so the log stays in frame order.
    for (size_t k = 0; k < impl->slots.size(); ++k) {
        impl->finish(impl->slots[(impl->next + k) % impl->slots.size()]);
    }
    for (Slot& slot : impl->slots) {
        if (slot.query != 0) {
            glDeleteQueries(1, &slot.query);
        }
    }
    KAVO_LOG_INFO("Stamp probe: %llu frames with a valid stamp, %llu without",
                  static_cast<unsigned long long>(impl->valid), static_cast<unsigned long long>(impl->unreadable));
}

std::unique_ptr<StampProbe> StampProbe::New::create(const std::string& logPath, i32 originX, i32 originY,
                                                    bool wholePicture) {
    auto impl = std::make_unique<Impl>();
    // Opened for appending, so lines already in the file are kept. If it cannot be opened the
    // result is null and no probe exists.
    if (impl->log.open(logPath, "ab") == nullptr) {
        KAVO_LOG_ERROR("Stamp probe: cannot open its log \"%s\"", logPath.c_str());
        return nullptr;
    }
    impl->originX = originX;
    impl->originY = originY;
    impl->wholePicture = wholePicture;
    KAVO_LOG_INFO("Stamp probe on: stamps at (%d, %d)%s logged to \"%s\"", originX, originY,
                  wholePicture ? " and the whole picture's grid" : "", logPath.c_str());
    return std::unique_ptr<StampProbe>(new StampProbe(std::move(impl)));
}

// Without a log path, or with an empty one, the probe is off and nothing is logged. The origin
// defaults to (0, 0), but a malformed one turns the probe off instead of reading the wrong place.
// Only the exact value "1" turns the grid on.
std::unique_ptr<StampProbe> StampProbe::New::fromEnvironment() {
    std::string path;
    if (!platform::environment_lookup(kStampProbeLogVariable, &path) || path.empty()) {
        return nullptr;
    }
    i32 x = 0;
    i32 y = 0;
    std::string origin;
    if (platform::environment_lookup(kStampProbeOriginVariable, &origin) && !parse_origin(origin, &x, &y)) {
        KAVO_LOG_ERROR("Stamp probe: %s=\"%s\" is not \"x,y\"; the probe stays off", kStampProbeOriginVariable,
                       origin.c_str());
        return nullptr;
    }
    std::string grid;
    return create(path, x, y, platform::environment_lookup(kStampProbeGridVariable, &grid) && grid == "1");
}

// With two slots, next + 1 is the slot of the previous call. The first call finds it not pending
// and writes nothing.
void StampProbe::onOutputRendered(Texture outputTexture, u64 picturesDecoded) {
    Slot& slot = impl->slots[impl->next];
    Slot& previous = impl->slots[(impl->next + 1) % impl->slots.size()];
    impl->finish(previous);
    impl->start(slot, std::move(outputTexture), picturesDecoded);
    impl->next = (impl->next + 1) % impl->slots.size();
}

// Lags by a frame, like the log: the latest picture is counted when the following one arrives.
u64 StampProbe::validCount() const {
    return impl->valid;
}

u64 StampProbe::unreadableCount() const {
    return impl->unreadable;
}

} // namespace Kavo
