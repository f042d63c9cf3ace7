#include "modules/realtime_output/start_point_schedule.h"

#include "math/modulo.h"

namespace Kavo {

void StartPointSchedule::request(u16 lostFrame) {
    if (lastStartPoint_ && seq16_is_newer(*lastStartPoint_, lostFrame)) {
        return; // a start point after the lost frame is on its way
    }
    wanted_ = lostFrame;
}

bool StartPointSchedule::startPointDue() {
    return wanted_.has_value() && framesSinceStartPoint_ >= kMinFramesBetween;
}

void StartPointSchedule::sent(u16 frameNo, bool startPoint) {
    if (!startPoint) {
        ++framesSinceStartPoint_;
        return;
    }
    lastStartPoint_ = frameNo;
    framesSinceStartPoint_ = 1;
    if (wanted_) {
        ++startPointsSent_;
    }
    // Answers every request so far (one naming a frame not sent yet names none).
    wanted_.reset();
}

} // namespace Kavo
