/*
 * Carries microphone audio out and received audio in as Opus datagrams, with one thread for each
 * direction. The send thread reads a period, optionally processes it, encodes it and passes it to
 * the network. The receive thread takes datagrams from the network or from a recording's queue,
 * records them, puts them in order, decodes and plays them. The owner steers both through shared
 * flags: keepRunning asks a thread to end, active says one is in charge, running that it is
 * working. The wanted flags outlive a failed thread, and update() uses them to start it again.
 */
#include "modules/realtime_audio/realtime_audio_link.h"

#include <opus/opus.h>
#include <opus/opus_custom.h>

#include <chrono>
#include <cmath>
#include <vector>

#include "utils/checked_cast.h"
#include "modules/audio_output/audio_output.h"
#include "modules/realtime_audio/realtime_audio_link_impl.h"
#include "network/network_manager_threaded_api.h"
#include "utils/kavo_assert.h"
#include "utils/log.h"
#include "utils/thread.h"
#include "utils/timer.h"

namespace Kavo {

namespace {

constexpr i32 audio_packet_type = 1;
// Longest stay in one network receive; after it the receive thread looks at keepRunning and at its
// output again.
constexpr i32 receive_timeout_ms = 143;
constexpr i32 playback_wait_ms = 89;
// Compared with "greater than" before a record is added, so the queue can reach 301 records.
constexpr size_t playback_queue_limit = 300;
// Room for decode_max_frames of two channels: 8000 * 2 = 16000 samples. The two constants have to
// change together.
constexpr i32 decode_buffer_samples = 16000;
constexpr i32 decode_max_frames = 8000;
// The audio processor is used for periods of this length alone, 10 ms at 48 kHz; others pass
// through unprocessed.
constexpr i32 processing_period = 480;

// Opus custom mode with its encoder or decoder, released together.
struct OpusCodec {
    OpusCustomMode* mode = nullptr;
    OpusCustomEncoder* encoder = nullptr;
    OpusCustomDecoder* decoder = nullptr;
    ~OpusCodec() { reset(); }
    // Encoder and decoder refer to the mode, so the mode goes last. Clearing the pointers makes a
    // second call, such as the destructor's after an explicit reset, do nothing.
    void reset() {
        if (encoder) {
            opus_custom_encoder_destroy(encoder);
        }
        if (decoder) {
            opus_custom_decoder_destroy(decoder);
        }
        if (mode) {
            opus_custom_mode_destroy(mode);
        }
        encoder = nullptr;
        decoder = nullptr;
        mode = nullptr;
    }
};

// A 2-channel decoder for the period; false with the reason logged.
bool reinit_opus_decoder(OpusCodec& codec, i32 period, int* error) {
    // A mode is tied to one period, so everything is rebuilt. After a failure codec.decoder is
    // null, and a mode may remain until the next reset.
    codec.reset();
    codec.mode = opus_custom_mode_create(audio_sample_rate, period, error);
    if (!codec.mode) {
        KAVO_LOG_ERROR("Failed to create Opus Custom Mode (%d)", *error);
        return false;
    }
    codec.decoder = opus_custom_decoder_create(codec.mode, audio_channels, error);
    if (!codec.decoder) {
        KAVO_LOG_ERROR("Failed to create Opus decoder (%d)", *error);
        return false;
    }
    return true;
}

// Example: 240 bytes for 480 frames are 1.92 kbit in 0.01 s, thus 192 kbit/s. frames must not be
// 0.
float kbps_of(i32 bytes, i32 frames) {
    return KAVO_CAST(r32, static_cast<r64>(bytes) / 1000.0 * 8.0 / (static_cast<r64>(frames) / audio_sample_rate));
}

} // namespace

RealtimeAudioLink::Impl::Impl(const RealtimeAudioLinkServices& s, const Config::RealtimeAudioSettings& settings,
                              RealtimeAudioLinkMode m)
    : audio(s.audio), network(s.network), recorder(s.recorder), mode(m), clock(s.clock), sendRetry(s.clock),
      receiveRetry(s.clock) {
    // The settings go into the locked copy, from which later changes are applied, and directly
    // into the new processor.
    audioProcessorConfig.set(settings.audio_processor_settings);
    processor = AudioProcessor::create(audio_channels, audio_channels, settings.audio_processor_settings);
}

// Both threads work on this object by reference, so they must have been joined; the link stops
// them before it lets go of the Impl.
RealtimeAudioLink::Impl::~Impl() {
    KAVO_ASSERT(!sendThreadHandle.joinable() && !receiveThreadHandle.joinable());
}

// A device that is not in the current list comes back with an empty id, which the callers take as
// "not there". In use-default mode the saved device is not looked at.
Config::RealtimeAudioDevice RealtimeAudioLink::Impl::resolveCaptureDevice(
    const Config::RealtimeAudioSettings& settings) {
    if (settings.use_default_capture_device) {
        return audio->getDefaultCaptureDevice();
    }
    for (const auto& device : audio->getCaptureDevices()) {
        if (device.id == settings.device.id) {
            return device;
        }
    }
    return Config::RealtimeAudioDevice{};
}

// Called by the send and the receive thread right before they process a frame, so a new
// configuration takes effect between frames. The flag is cleared while the configuration is still
// locked.
void RealtimeAudioLink::Impl::applyProcessorConfigIfChanged() {
    if (processorConfigChanged) {
        auto config = audioProcessorConfig.lock();
        processor.setConfig(*config);
        processorConfigChanged = false;
    }
}

// Body of the send thread. The arguments are copies, so a change of device, period or encoder mode
// needs a restart, while the bitrate is read again for each period. Any way out runs finish(), and
// sendWanted stays as it was, which lets update() try again.
void RealtimeAudioLink::Impl::sendThread(Config::RealtimeAudioEncoderSettings encoder, i32 periodFrames,
                                         bool useDefault, Config::RealtimeAudioDevice device) {
    set_thread_info("Realtime Audio Send Thread", thread_role_other);
    std::vector<float> buffer(static_cast<size_t>(periodFrames) * audio_channels);
    std::vector<u8> datagram(static_cast<size_t>(audio_max_datagram_bytes));
    // Set five seconds back so that the first pass announces the period at once: a receiver drops
    // audio frames until it has a decoder for the period.
    Timer announceTimer(time_now_seconds() - 5.0);
    const u16 period = KAVO_CAST(u16, periodFrames);
    u16 sequence = audio_first_sequence;
    std::unique_ptr<RealtimeAudioCapture> capture = RealtimeAudioCapture::create(audio, device, useDefault, periodFrames);
    OpusCodec codec;
    // The shared pointer is cleared under its mutex before the capture is destroyed, so stopSend()
    // cannot interrupt a dead object. active may drop before the device is closed, because a
    // restart joins this thread first.
    auto finish = [&] {
        codec.reset();
        {
            std::lock_guard<std::mutex> guard(send.captureMutex);
            send.capture = nullptr;
        }
        send.running = false;
        send.active = false;
        capture.reset();
    };
    if (!capture) {
        KAVO_LOG_ERROR("Failed to initialize audio capture when trying to start sending audio. Please check that a "
                       "valid audio capture device is connected.");
        finish();
        return;
    }
    {
        // stopSend() clears keepRunning before it takes this mutex. So either it finds the capture
        // and interrupts it, or the check below sees the stop; no order of the two loses it.
        std::lock_guard<std::mutex> guard(send.captureMutex);
        send.capture = capture.get();
        if (!send.keepRunning) {
            capture->interrupt(); // a stop came while the device was opening
        }
    }
    if (!audio_period_is_decodable(periodFrames)) {
        KAVO_LOG_ERROR("The Opus library cannot decode periods of %d frames: choose 120, 240, 480 or 960 frames",
                       periodFrames);
        finish();
        return;
    }
    int error = 0;
    codec.mode = opus_custom_mode_create(audio_sample_rate, periodFrames, &error);
    if (!codec.mode) {
        KAVO_LOG_ERROR("Failed to create Opus Custom Mode (%d)", error);
        finish();
        return;
    }
    codec.encoder = opus_custom_encoder_create(codec.mode, audio_channels, &error);
    if (!codec.encoder) {
        KAVO_LOG_ERROR("Failed to create Opus encoder (%d)", error);
        finish();
        return;
    }
    // Any other mode leaves the encoder at the library's default.
    if (encoder.mode == Config::AudioEncodeMode::c_b_r) {
        opus_custom_encoder_ctl(codec.encoder, OPUS_SET_VBR(0));
    } else if (encoder.mode == Config::AudioEncodeMode::v_b_r) {
        opus_custom_encoder_ctl(codec.encoder, OPUS_SET_VBR(1));
    }
    send.running = true;
    while (send.keepRunning) {
        if (!audio->isInitialized()) {
            break;
        }
        // Set on every pass, so a new bitrate takes effect with the next period and without a
        // restart.
        opus_custom_encoder_ctl(codec.encoder, OPUS_SET_BITRATE(send.bitrate.load()));
        // Placed before the read, so announcements go on while the microphone delivers nothing: a
        // read timeout comes back here through continue.
        if (announceTimer.elapsedSeconds() > 1.0) {
            u8 announcement[audio_header_bytes];
            write_audio_announcement(announcement, period);
            network->sendData(announcement, audio_header_bytes, audio_packet_type);
            announceTimer.start();
        }
        const i32 read = capture->readPeriod(buffer.data());
        if (read == RealtimeAudioCapture::read_lost) {
            break;
        }
        if (read == RealtimeAudioCapture::read_timeout) {
            continue;
        }
        if (processingEnabled && periodFrames == processing_period && processor.isValid()) {
            applyProcessorConfigIfChanged();
            processor.processCaptureFrame(buffer.data(), processing_period * audio_channels);
        }
        Timer encodeTimer;
        // The Opus frame is written behind the space for the header, which is filled in
        // afterwards. With at most 1400 bytes of payload the datagram stays within its 1404 byte
        // buffer.
        const int n = opus_custom_encode_float(codec.encoder, buffer.data(), periodFrames,
                                               datagram.data() + audio_header_bytes, audio_max_payload_bytes);
        const r64 encodeUs = encodeTimer.elapsedSeconds() * 1e6;
        if (n < 0) {
            KAVO_LOG_ERROR("Opus encode: %s", opus_strerror(n));
            break;
        }
        // The receiver refuses payloads below 3 bytes. As no number is used up, its reorder buffer
        // sees no gap.
        if (n <= 2) {
            continue; // nothing worth sending; the sequence number is kept
        }
        write_audio_frame_header(datagram.data(), sequence);
        network->sendData(datagram.data(), n + audio_header_bytes, audio_packet_type);
        // The cast wraps the number: 65535 is followed by 0.
        sequence = static_cast<u16>(sequence + 1);
        if (send.showStatistics) {
            auto stats = send.stats.lock();
            stats->timeUs.pushBack(KAVO_CAST(r32, encodeUs));
            stats->kbps.pushBack(kbps_of(n, periodFrames));
        }
        send.deviceLatencyNs = capture->getLatencyNs();
    }
    finish();
}

namespace {

// The receive thread's output: opened when the audio system has a default
// output device, dropped when it is lost, and opened again when one is there
// (at once after a loss, then every kOutputRetrySeconds). Everything received
// is received, recorded and decoded whether it is there or not.
class ReceiveOutput {
public:
    ReceiveOutput(AudioSystemThreadedApi* audio, ReceiveThreadShared& shared, AudioClock clock)
        : audio_(audio), shared_(shared), clock_(std::move(clock)) {}

    // Opens the output when it is missing and an attempt is due.
    void upkeep() {
        // clock_ is injected through the link's services, so the retry times follow that clock and
        // not the system's directly.
        if (output_ != nullptr || clock_() < nextAttempt_) {
            return;
        }
        // Set before the attempt, so a failed one also waits: after a failure at 10.0 the next try
        // comes at 12.0.
        nextAttempt_ = clock_() + kOutputRetrySeconds;
        if (!audio_->isInitialized() || audio_->getDefaultOutputDevice().id.empty()) {
            return; // the audio system names what is missing, and what comes back
        }
        output_ = AudioOutput::create(audio_, 0);
        if (output_ == nullptr) {
            return; // the reason is logged by the output
        }
        appliedVolume_ = shared_.outputVolume;
        output_->setVolume(appliedVolume_);
        // True only after an output was lost, so the first opening is not announced as a return.
        if (lost_) {
            KAVO_LOG_INFO("Realtime audio: playing the received audio again on the audio output");
            lost_ = false;
        }
        shared_.playing = true;
    }
    void applyVolume() {
        if (output_ == nullptr) {
            return;
        }
        const float wanted = shared_.outputVolume;
        // Differences below 0.01 are not passed on: with 0.50 applied, a wish for 0.505 changes
        // nothing.
        if (std::fabs(wanted - appliedVolume_) >= 0.01f) {
            output_->setVolume(wanted);
            appliedVolume_ = wanted;
        }
        // Writes back the volume the output really has. It is the wanted value of the next call,
        // unless update() has stored the one from the settings by then.
        shared_.outputVolume = output_->getVolume();
    }
    // Plays decoded frames; a lost output is dropped (and opened again later).
    void play(const float* samples, i32 frames) {
        if (output_ == nullptr) {
            return;
        }
        // A result of 2 is treated as the loss of the output; with any other the frames count as
        // played.
        if (output_->write(samples, frames, shared_.bufferLimitMs) != 2) {
            shared_.playedFrames.fetch_add(static_cast<u64>(frames), std::memory_order_relaxed);
            return;
        }
        output_.reset();
        shared_.playing = false;
        if (!lost_) {
            KAVO_LOG_WARN("Realtime audio: the audio output went away: the received audio is still received and "
                          "recorded, and plays again when an output is there");
            lost_ = true;
        }
        // Makes the next upkeep() try at once; should that fail, the two-second spacing applies
        // again.
        nextAttempt_ = clock_();
    }

private:
    static constexpr r64 kOutputRetrySeconds = 2.0;
    AudioSystemThreadedApi* audio_;
    ReceiveThreadShared& shared_;
    AudioClock clock_;
    std::unique_ptr<AudioOutput> output_;
    // Far in the past, so the first upkeep() opens the output without waiting.
    r64 nextAttempt_ = -1.0e300;
    float appliedVolume_ = 1.0f;
    bool lost_ = false;
};

} // namespace

// Body of the receive thread. Datagrams from both sources take the same path from the parser on,
// so a recording plays back with the same ordering and decoding as live audio. Only a failure to
// create the decoder or a stop ends the loop; bad datagrams and a missing output do not.
void RealtimeAudioLink::Impl::receiveThread() {
    set_thread_info("Realtime Audio Receive Thread", thread_role_other);
    std::vector<float> decoded(decode_buffer_samples);
    AudioReceiveOrder order(receive.reorderPackets.load());
    OpusCodec codec;
    // Equal to no announced period, so the first decodable announcement creates the decoder.
    i32 lastPeriod = -1;
    ReceiveOutput output(audio, receive, clock);
    receive.running = true;
    // Datagrams of up to 1404 bytes (4 header bytes and 1400 of Opus) arrive whole.
    AudioQueueRecord record;
    while (receive.keepRunning) {
        output.upkeep();
        if (mode == RealtimeAudioLinkMode::network) {
            const i32 n = network->receiveData(record.data, audio_max_datagram_bytes, audio_packet_type,
                                               receive_timeout_ms);
            // Covers a receive that ended without a datagram as well as one too short for the
            // header; either way keepRunning is looked at again.
            if (n < audio_header_bytes) {
                continue;
            }
            record.length = n;
        } else if (mode == RealtimeAudioLinkMode::recording_playback) {
            std::unique_lock<std::mutex> lock(recording.mutex);
            if (recording.queue.empty()) {
                recording.changed.wait_for(lock, std::chrono::milliseconds(playback_wait_ms));
            }
            // Tested again because the wait also ends by timeout, by a stop or for no reason at
            // all.
            if (recording.queue.empty()) {
                continue;
            }
            record = recording.queue.front();
            recording.queue.pop_front();
        } else {
            dump_core_and_abort("Should not be possible");
        }
        const AudioDatagram datagram = parse_audio_datagram(record.data, record.length);
        if (datagram.kind == AudioDatagramKind::invalid) {
            continue;
        }
        receive.receivedDatagrams.fetch_add(1, std::memory_order_relaxed);
        output.applyVolume();
        // Recorded before ordering and decoding, so late and repeated frames are kept too.
        // Announcements are included, and playback needs them to create its decoder.
        if (recorder && recorder->isRecording()) {
            recorder->pushAudioDatagram(record.data, record.length);
        }
        if (datagram.kind == AudioDatagramKind::announcement) {
            // The sender repeats its announcement about once a second. Rebuilding the decoder for
            // an unchanged period would throw away its state and restart the sequence check each
            // time.
            if (datagram.period == lastPeriod || !audio_period_is_decodable(datagram.period)) {
                continue; // a period this Opus library cannot decode would end the process
            }
            lastPeriod = datagram.period;
            int error = 0;
            if (!reinit_opus_decoder(codec, datagram.period, &error)) {
                KAVO_LOG_ERROR("Failed to create Opus decoder (%d)", error);
                break;
            }
            // A new period usually means a restarted sender, whose numbers begin again; without
            // this its frames could be judged late.
            order.restartSequence();
            continue;
        }
        // No announcement has been accepted yet, so the frame size is unknown.
        if (!codec.decoder) {
            continue;
        }
        const auto result = order.push(record, receive.reorderEnabled, receive.reorderPackets,
                                       receive.maxInvalidInARow);
        if (result != AudioReceiveOrder::Result::play) {
            continue;
        }
        for (const AudioQueueRecord& r : order.pending()) {
            // Marked as played before decoding, so a frame that cannot be decoded still moves the
            // sequence on and does not hold up the next ones.
            order.played(r.sequence());
            Timer decodeTimer;
            // The parser has let through payloads of 3 to 1400 bytes only, so the length is
            // positive here. The limit is in frames per channel.
            const int frames = opus_custom_decode_float(codec.decoder, r.data + audio_header_bytes,
                                                        r.length - audio_header_bytes, decoded.data(),
                                                        decode_max_frames);
            const r64 decodeUs = decodeTimer.elapsedSeconds() * 1e6;
            if (frames <= 0) {
                continue;
            }
            receive.decodedFrames.fetch_add(static_cast<u64>(frames), std::memory_order_relaxed);
            if (processingEnabled && frames == processing_period && processor.isValid()) {
                applyProcessorConfigIfChanged();
                processor.processRenderFrame(decoded.data(), processing_period * audio_channels);
            }
            output.play(decoded.data(), frames);
            if (receive.showStatistics) {
                auto stats = receive.stats.lock();
                stats->timeUs.pushBack(KAVO_CAST(r32, decodeUs));
                stats->kbps.pushBack(kbps_of(r.length - audio_header_bytes, frames));
                stats->lastFrames = frames;
            }
        }
        // Must follow the loop: pending() refers to the buffer itself, so it may not be changed
        // while being walked through.
        order.finishPlaying();
    }
    codec.reset();
    receive.playing = false;
    receive.running = false;
    // Cleared last: update() takes it as leave to start a new receive thread, which first joins
    // this one.
    receive.active = false;
}

// Feeds recorded datagrams to the receive thread from another thread. They are copied into the
// queue, so the caller's buffer is free again on return. When the queue is full the new datagram
// is dropped, and the older ones stay in order.
void RealtimeAudioLink::Impl::pushData(const u8* data, i32 length) {
    // A block that cannot be a datagram is no audio (its reader names such records).
    if (!receive.active || data == nullptr || length < 0 || length > audio_max_datagram_bytes) {
        return;
    }
    {
        std::lock_guard<std::mutex> guard(recording.mutex);
        if (recording.queue.size() > playback_queue_limit) {
            KAVO_LOG_ERROR("Raw recorder audio playback cannot keep up. Discarding audio");
            return;
        }
        recording.queue.push_back(make_audio_queue_record(data, length));
    }
    // Sent after the lock is released, so the woken thread can take the mutex straight away.
    recording.changed.notify_one();
}

// --- RealtimeAudioLink ---

RealtimeAudioLink RealtimeAudioLink::create(const RealtimeAudioLinkServices& services, bool start,
                                            const Config::RealtimeAudioSettings& settings,
                                            RealtimeAudioLinkMode mode) {
    RealtimeAudioLink link(std::make_unique<Impl>(services, settings, mode));
    Impl& d = *link.impl_;
    // The wanted flags are set even if start is false or a device is missing; update() then starts
    // the directions later.
    if (settings.auto_start_receiver) {
        d.receiveWanted = true;
    }
    if (settings.auto_start_sender && (!settings.device.id.empty() || settings.use_default_capture_device)) {
        d.sendWanted = true;
    }
    if (start && (settings.auto_start_receiver || mode == RealtimeAudioLinkMode::recording_playback)) {
        // Received audio is received and recorded with or without a sound
        // system: the receive thread plays it once an output is there.
        link.startReceive(settings);
    }
    // sendWanted stays set, so sending begins through update() once the audio system is up.
    if (!d.audio->isInitialized()) {
        return link;
    }
    const Config::RealtimeAudioDevice device = d.resolveCaptureDevice(settings);
    if (start && settings.auto_start_sender && !device.id.empty()) {
        link.startSend(settings);
    }
    return link;
}

RealtimeAudioLink::RealtimeAudioLink() = default;
RealtimeAudioLink::RealtimeAudioLink(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

RealtimeAudioLink::~RealtimeAudioLink() {
    if (impl_) {
        stopSend();
        stopReceive();
    }
}

// Running threads hold a reference to the Impl, not to the link. The Impl keeps its address on the
// heap, so a link can be moved while they work.
RealtimeAudioLink::RealtimeAudioLink(RealtimeAudioLink&& other) noexcept : impl_(std::move(other.impl_)) {}

RealtimeAudioLink& RealtimeAudioLink::operator=(RealtimeAudioLink&& other) noexcept {
    if (this != &other) {
        // The link's own threads have to end before its Impl is replaced, or the Impl's destructor
        // would assert.
        if (impl_) {
            stopSend();
            stopReceive();
            impl_.reset();
        }
        impl_ = std::move(other.impl_);
    }
    return *this;
}

// Owned by the link: the pointer is valid as long as the link keeps its Impl, and null for an
// empty link.
RealtimeAudioLinkThreadedPlaybackApi* RealtimeAudioLink::getThreadedPlaybackApi() {
    return impl_.get();
}

void RealtimeAudioLink::startSend(const Config::RealtimeAudioSettings& settings) {
    Impl& d = *impl_;
    if (!d.network || (!settings.use_default_capture_device && settings.device.id.empty())) {
        return; // a playback-only link has no network to send on
    }
    // Joins an earlier thread, as assigning to a joinable std::thread ends the process. It also
    // clears sendWanted, which is why that is set afterwards.
    stopSend();
    d.sendWanted = true;
    const Config::RealtimeAudioDevice device = d.resolveCaptureDevice(settings);
    if (device.id.empty()) {
        // Retried every 2 s while wanted: one line until the device is there.
        if (!d.captureMissingSaid) {
            KAVO_LOG_ERROR("Failed to find audio capture device (%s) when trying to stream audio. Please check that "
                           "it is connected or select another device.",
                           settings.device.description.c_str());
            d.captureMissingSaid = true;
        }
        return;
    }
    d.captureMissingSaid = false;
    const i32 periodFrames = audio_period_frames(static_cast<i32>(settings.encoder_settings.period));
    // Set before the thread exists, so update() does not take a sender that is still opening its
    // device for a dead one. running follows once device and encoder are ready.
    d.send.keepRunning = true;
    d.send.active = true;
    d.send.running = false;
    d.send.bitrate = settings.encoder_settings.bitrate;
    d.processingEnabled = settings.enable_audio_processing;
    // Settings are captured by value, since the caller's object may be gone before the thread
    // reads them; just the Impl is held by reference.
    d.sendThreadHandle = std::thread([&d, encoder = settings.encoder_settings, periodFrames,
                                      useDefault = settings.use_default_capture_device, device] {
        d.sendThread(encoder, periodFrames, useDefault, device);
    });
}

// keepRunning goes first, then the interrupt, which wakes a read that could otherwise wait up to
// 1000 ms. On return the thread has ended and the device is closed. Must not be called from the
// send thread, which cannot join itself.
void RealtimeAudioLink::stopSend() {
    Impl& d = *impl_;
    d.sendWanted = false;
    d.send.keepRunning = false;
    {
        std::lock_guard<std::mutex> guard(d.send.captureMutex);
        if (d.send.capture) {
            d.send.capture->interrupt();
        }
    }
    if (d.sendThreadHandle.joinable()) {
        KAVO_ASSERT(d.sendThreadHandle.get_id() != std::this_thread::get_id());
        d.sendThreadHandle.join();
    }
}

bool RealtimeAudioLink::isSending() const {
    return impl_ && impl_->send.running;
}

bool RealtimeAudioLink::isSendWanted() const {
    return impl_ && impl_->sendWanted;
}

void RealtimeAudioLink::startReceive(const Config::RealtimeAudioSettings& settings) {
    Impl& d = *impl_;
    if (d.mode == RealtimeAudioLinkMode::network && !d.network) {
        return; // nothing to receive from
    }
    // As for sending, this joins the old thread and clears receiveWanted, so the flag is set after
    // it.
    stopReceive();
    d.receiveWanted = true;
    d.receive.keepRunning = true;
    d.receive.active = true;
    d.receive.running = false;
    d.receive.outputVolume = settings.outputVolume;
    d.receive.bufferLimitMs = settings.buffer_limit_ms;
    d.receive.reorderEnabled = settings.enable_reorder_buffer;
    // Limited here because the receive thread sizes its reorder buffer from this value when it
    // starts.
    d.receive.reorderPackets = audio_reorder_packets_in_range(settings.reorder_buffer_packets);
    d.receive.maxInvalidInARow = audio_max_invalid_in_range(settings.max_invalid_packets_in_a_row);
    d.processingEnabled = settings.enable_audio_processing;
    d.receiveThreadHandle = std::thread([&d] { d.receiveThread(); });
}

void RealtimeAudioLink::stopReceive() {
    Impl& d = *impl_;
    d.receiveWanted = false;
    d.receive.keepRunning = false;
    // Each mode waits in a different place: the network receive is interrupted here, the
    // recording's queue is woken below. Both waits also end by themselves, after 143 and 89 ms.
    if (d.network && d.mode == RealtimeAudioLinkMode::network) {
        d.network->interruptReceive(1);
    }
    d.recording.changed.notify_all();
    if (d.receiveThreadHandle.joinable()) {
        KAVO_ASSERT(d.receiveThreadHandle.get_id() != std::this_thread::get_id());
        d.receiveThreadHandle.join();
    }
}

bool RealtimeAudioLink::isReceiving() const {
    return impl_ && impl_->receive.running;
}

bool RealtimeAudioLink::isReceiveWanted() const {
    return impl_ && impl_->receiveWanted;
}

// To be called regularly by the owner. The timers run from the last attempt made here, so attempts
// of one direction are more than 2 s apart. A thread that ended by itself is joined inside the
// start call.
void RealtimeAudioLink::update(const Config::RealtimeAudioSettings& settings) {
    Impl& d = *impl_;
    // A receive thread ends only on a codec failure: restarted 2 s later,
    // with or without a sound system.
    if (d.receiveWanted && d.receiveRetry.elapsedSeconds() > 2.0 && !d.receive.active) {
        d.receiveRetry.restart();
        startReceive(settings);
    }
    if (d.sendWanted && d.audio->isInitialized() && d.sendRetry.elapsedSeconds() > 2.0 && !d.send.active) {
        d.sendRetry.restart();
        startSend(settings);
    }
    // Reaches a running receive thread without a restart; it is applied when the next valid
    // datagram arrives.
    d.receive.outputVolume = settings.outputVolume;
}

void RealtimeAudioLink::setShowSendStats(bool show) {
    impl_->send.showStatistics = show;
}

void RealtimeAudioLink::setShowReceiveStats(bool show) {
    impl_->receive.showStatistics = show;
}

// Updated only while receive statistics are shown, so otherwise it keeps its last value.
i32 RealtimeAudioLink::lastDecodedFrames() const {
    return impl_->receive.stats.lock()->lastFrames;
}

// The counters are loaded one after another while the receive thread goes on, so they need not
// belong to the same moment. Starting the receiver again does not reset them.
RealtimeAudioReceiveCounts RealtimeAudioLink::receiveCounts() const {
    const ReceiveThreadShared& r = impl_->receive;
    return {r.receivedDatagrams.load(), r.decodedFrames.load(), r.playedFrames.load(), r.playing.load()};
}

} // namespace Kavo
