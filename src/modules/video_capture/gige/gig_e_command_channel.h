#pragma once
// GigECommandChannel: the control side of one GigE Vision camera, on its own
// UDP port. In exclusive mode it takes control (CCP), keeps it with heartbeats
// every 0.3 s, reads the GenICam file from the camera's memory into a
// GenicamDevice, brings the configured features to the camera, writes the
// stream destination, port and packet size and starts acquisition (stopping
// it when the stream port goes away). Before the first destination it stops
// acquisition once: a camera left acquiring (by an earlier channel or run)
// keeps the destination it latched at its start and would ignore the new
// one. In monitor mode it only reads the file
// and the stream destination another controller set.
//
// Nothing waits: each update sends what is due, acknowledges are matched on
// the receive thread by answer, request id and an age below 1 s, anything
// unanswered goes again (requests after 0.5 s, file chunks after 0.1 s).
// Answers are taken only from the camera's address and port 3956.
//
// Given the serial number of the camera it is meant for, it first reads the
// serial number of what answers at the address: another camera (a camera
// that took over the address since discovery) is named and never driven: no
// control, no file, no stream.
//
// States: GigEChannelState (access denied is left only by a restart with a
// new channel).
// Threads: update, the getters and resetDevice on the capture's thread; the
// receive callback on the socket's thread; both under sharedState.

#include <functional>
#include <iosfwd>
#include <future>
#include <memory>
#include <string>

#include "config/panorama_video_settings.h"
#include "modules/video_capture/genicam/genicam_node_map.h"
#include "modules/video_capture/gige/gig_e_register_exchange.h"
#include "modules/video_capture/gige/gvcp.h"
#include "utils/mutex.h"

namespace Kavo {

// The GenICam file announced by a camera is refused above this size.
constexpr u32 kGigEMaxXmlBytes = 64u << 20;

// Where a channel stands with its camera.
enum class GigEChannelState : i32 {
    AccessDenied = 0, // refused control, or another camera at the address
    Initial = 1,
    RequestingControl = 2,
    Controlled = 3, // control held (monitor mode: observing)
    Acquiring = 4,
};
const char* gige_channel_state_name(GigEChannelState state);
std::ostream& operator<<(std::ostream& out, GigEChannelState state); // its name

struct GvcpTracker {
    bool done = false;
    u16 id = 0;
    r64 sent = 0.0;
    r64 acked = 0.0; // file chunks: when the last one was acknowledged
    u32 value = 0;   // monitor reads: the register read
};

struct GigECommandChannelState {
    GvcpRequestIds request_counter;
    GigEChannelState state = GigEChannelState::Initial;
    GvcpTracker control;
    GvcpTracker heartbeat;
    GvcpTracker stream_address;
    GvcpTracker stream_port;
    GvcpTracker packet_size;
    GvcpTracker first_url;
    // The serial number check (expected_serial empty: none is made).
    std::string expected_serial;
    GvcpTracker serial;
    std::string answered_serial;
    bool wrong_camera = false;
    std::string url; // raw First URL bytes (may hold NULs)
    bool xml_done = false;
    u32 xml_address = 0;
    u32 xml_length = 0;
    u32 xml_received = 0;
    GvcpTracker xml_chunk;
    std::vector<u8> xml_buffer;
    std::unique_ptr<GenicamDevice> device;
    std::future<std::unique_ptr<GenicamDevice>> loading; // the file being parsed, until update takes it
    GvcpTracker initial_stop;                            // the stop before the first destination
    GvcpTracker acquisition_start;
    GvcpTracker acquisition_stop;
    bool monitor = false; // the access mode of the last update
    GvcpRegisterExchange registers;
    GvcpTracker monitor_destination;
    GvcpTracker monitor_port;
    // Answers are taken from this address (and port 3956) only.
    std::string camera_address;
    // Datagrams taken from the camera so far, whatever they answered.
    u64 answers_taken = 0;
    std::function<r64()> clock;
};

class GigECommandChannel {
public:
    // clock: seconds on a monotonic clock (default time_now_seconds).
    static std::unique_ptr<GigECommandChannel> create(std::function<r64()> clock = {});
    explicit GigECommandChannel(std::function<r64()> clock);
    // Closes the socket (joining its receive thread) before the state goes.
    ~GigECommandChannel();
    GigECommandChannel(const GigECommandChannel&) = delete;
    GigECommandChannel& operator=(const GigECommandChannel&) = delete;

    // One step of the state machine. streamPort: the capture's receive port,
    // below 1 when there is none.
    void update(void* context, const std::string& adapterAddress, const std::string& cameraAddress, i32 streamPort,
                Config::GenicamSettings& settings, const Config::GenicamSettings* master,
                Config::GigEAccessMode accessMode);

    GigEChannelState getState();
    // The serial number of the camera this channel is meant for (before the
    // first update; empty: not checked).
    void setExpectedSerial(const std::string& serial);
    // The camera at the address answered with another serial number (in
    // *answered when given): the channel does not drive it.
    bool answersForAnotherCamera(std::string* answered = nullptr);
    // Exclusive mode with control held: writes AcquisitionStop once, without
    // waiting for its answer (called before the channel is replaced or the
    // capture goes, so the camera does not go on streaming to a closed port).
    void stopAcquisition();
    // Monitor mode: where the other controller streams; false until both reads are done.
    bool getStreamDestination(std::string* address, i32* port);
    r32 getDeviceTemperature();
    void resetDevice();
    // Runs f with the loaded model under the lock (the panels); false without one.
    bool withDevice(const std::function<void(GenicamDevice&)>& f);
    // The channel's panel (render thread, inside a Dear ImGui frame; library
    // kavo_gige_gui): "Stream Packet Size" unless acquiring (a change writes
    // the new size), then the camera's node-map panel. Under the lock.
    void drawSettingsGui(Config::GenicamSettings& settings);

    Mutex<GigECommandChannelState> sharedState{"GigECommandChannel::sharedState"};

private:
    void closeSocket();
    void resetState();

    UdpHandle* udp = nullptr;
    std::function<r64()> clock;
};

// The socket's receive callback (user data: the channel's sharedState).
bool udp_rx_callback(void* state, const u8* data, u32 size, const char* address, u16 port);

} // namespace Kavo
