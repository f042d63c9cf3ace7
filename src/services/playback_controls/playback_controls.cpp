/*
 * Gives the engine's calls a locked way into the playback state kept by Impl. Methods that read or
 * change playback hold the lock on impl_->data while they set fields or hand the state to Impl's
 * Locked helpers. update() is what moves things along: looping and extraction advance only when it
 * is called, so startExtraction() just arms the first step.
 */
#include "services/playback_controls/playback_controls.h"
#include "services/playback_controls/playback_controls_impl.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>

#include "utils/chrono.h"
#include "utils/kavo_assert.h"

namespace Kavo {

std::unique_ptr<PlaybackControls> PlaybackControls::create(Clock clock) {
    if (!clock) {
        clock = [] { return time_now_seconds(); };
    }
    return std::unique_ptr<PlaybackControls>(new PlaybackControls(std::make_unique<Impl>(std::move(clock))));
}

PlaybackControls::PlaybackControls(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Only unregisterSource() removes ranges, so one left here means that a reader never unregistered
// while Impl, which its handle points to, is about to be freed.
PlaybackControls::~PlaybackControls() {
    const bool rangesLeft = !impl_->data.lock()->ranges.empty();
    KAVO_ASSERT(!rangesLeft);
}

PlaybackControlsThreadedApi* PlaybackControls::getThreadedApi() { return impl_.get(); }

void PlaybackControls::reset() {
    auto s = impl_->data.lock();
    s->state = PlayState::playing;
    s->loop = true;
    s->pausedPosition = 0;
    s->start = no_range_start;
    s->end = no_range_end;
    // Recorder time 0 plays at this instant, which makes the position 0.
    s->clockStart = impl_->clock_();
}

void PlaybackControls::update(const Config::RawRecordingLoopSettings& loop,
                              const Config::RawRecExtractionSettings& extraction,
                              const std::function<void()>& postExtractEvent) {
    auto s = impl_->data.lock();
    impl_->updateLocked(*s, loop, extraction, postExtractEvent);
}

bool PlaybackControls::isActive() { return impl_->data.lock()->activeSources > 0; }

bool PlaybackControls::isPlaying() {
    auto s = impl_->data.lock();
    return s->activeSources > 0 && s->state == PlayState::playing;
}

bool PlaybackControls::isLooping() { return impl_->data.lock()->loop; }

void PlaybackControls::play() {
    auto s = impl_->data.lock();
    impl_->playLocked(*s);
}

void PlaybackControls::pause() {
    auto s = impl_->data.lock();
    impl_->pauseLocked(*s);
}

void PlaybackControls::setLoop(bool loop) { impl_->data.lock()->loop = loop; }

void PlaybackControls::seek(r64 seconds) {
    auto s = impl_->data.lock();
    // Without a range there is nothing to clamp to, so the call does nothing.
    if (s->hasRange()) {
        impl_->moveToLocked(*s, s->clampToRange(seconds_to_nanos(seconds)));
    }
}

void PlaybackControls::step(r64 seconds) {
    auto s = impl_->data.lock();
    impl_->stepLocked(*s, seconds);
}

PlaybackTimes PlaybackControls::getTimes() {
    auto s = impl_->data.lock();
    // With no range the bounds are the empty markers, about 9.2e9 s for the start and -9.2e9 s for
    // the end.
    return PlaybackTimes{nanos_to_seconds(s->start), nanos_to_seconds(s->end), nanos_to_seconds(impl_->positionOf(*s))};
}

std::string PlaybackControls::getTimeText() {
    // getTimes() takes the lock itself, so none is held here.
    const PlaybackTimes t = getTimes();
    char text[64];
    std::snprintf(text, sizeof(text), "%.02f / %.02f", t.positionSeconds, t.endSeconds);
    return text;
}

void PlaybackControls::startExtraction(i32 frames) {
    auto s = impl_->data.lock();
    s->extraction = ExtractionStep::waiting;
    s->framesLeft = frames;
    // The wait counts from this call, not from the next update().
    s->extractionTimerStart = impl_->clock_();
}

void PlaybackControls::stopExtraction() {
    auto s = impl_->data.lock();
    s->extraction = ExtractionStep::idle;
    s->framesLeft = 0;
}

bool PlaybackControls::isExtracting() { return impl_->data.lock()->extraction != ExtractionStep::idle; }

} // namespace Kavo
