#include "audio/audio_format.h"

#include "utils/kavo_assert.h"

namespace Kavo {

i32 soundio_to_av_sample_format(i32 soundioFormat) {
    // libsoundio: SoundIoFormatS16LE = 3, SoundIoFormatFloat32LE = 15.
    // FFmpeg: AV_SAMPLE_FMT_S16 = 1, AV_SAMPLE_FMT_FLT = 3.
    switch (soundioFormat) {
    case 3:
        return 1;
    case 15:
        return 3;
    default:
        dump_core_and_abort("Invalid sound format");
    }
}

} // namespace Kavo
