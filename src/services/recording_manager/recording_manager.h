#pragma once
// Kavo::RecordingManager: records a whole project at one start time (every
// entity with a raw recorder in every scene, into one folder, with a project
// copy that plays the recording back), keeps the list of recordings made,
// and lets a player control a streamer's recording over com channels:
// requests (Kavo::Config::RawRecorderRequest) on "RAW_RECORDING_REQUEST_ID",
// responses (Kavo::Config::RawRecorderResponse) on
// "RAW_RECORDING_RESPONSE_ID", both as libconfig text. The streamer
// (ApplicationType::zirodava) answers requests; the player (vr_viewer) sends
// them.
//
// Deleting a recording, asked by the panel or by a peer, removes only what
// this manager recorded: the folder it made for the recording, or, for a
// recording made into the shared default folder, that recording's own files
// (the list then names its project copy). Any other path is refused; every
// deletion is logged with its path.
//
// A request acts on the station only when it came from a link's established
// peer or over an encrypted link (on a plain link any address can send);
// a recording folder a peer sends must lie inside the station's recording
// root (the folder its own settings record into). Requests are held to a
// rate (RequestRate::any), starts to a slower one of their own
// (RequestRate::start: each makes a folder), and settings to the ranges the
// tab offers (remote_settings_out_of_range); a refused request changes
// nothing and is counted and named with its sender at most once a second.
//
// Render thread only. What it needs of the engine comes through
// RecordingManagerHost; the scenes' entities through RecordingEntityNode.
// The "Raw Recording" tab is RecordingManagerPanel (recording_manager_panel.h).

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/project_settings.h"
#include "config/raw_recorder_settings.h"
#include "processing/raw_recording/raw_recorder.h"
#include "processing/raw_recording/raw_recorder_panel_host.h"
#include "utils/application_type.h"
#include "utils/log_rate_limit.h"
#include "utils/timer.h"
#include "utils/uuid.h"

namespace Kavo {

inline constexpr const char* raw_recording_request_channel = "RAW_RECORDING_REQUEST_ID";
inline constexpr const char* raw_recording_response_channel = "RAW_RECORDING_RESPONSE_ID";

// One entity of a scene's tree as the manager walks it, the entity before
// its children.
class RecordingEntityNode {
public:
    virtual ~RecordingEntityNode() = default;
    virtual Config::EntitySettings& settings() = 0;
    virtual RawRecorder* rawRecorder() = 0; // null when the entity records nothing
    virtual i32 childCount() = 0;
    virtual RecordingEntityNode* child(i32 index) = 0;
};

// A com channel text and whether it may act on this station: it came from
// a link's established peer, over an encrypted link, or from this station.
struct ReceivedText {
    std::string text;
    bool trusted = true;
    std::string source; // the sender's address:port ("" when unknown)
};

class RecordingManagerHost {
public:
    virtual ~RecordingManagerHost() = default;
    virtual Config::ProjectSettings& projectSettings() = 0;
    // Folder of the open project file ending in "/", or "" without one.
    virtual std::string projectFolder() = 0;
    virtual ApplicationType applicationType() = 0;
    // The application's `create_full_project_files`.
    virtual bool writeDefaults() = 0;
    // The root entity of every scene, in scene order: the caller's own
    // nodes, which no later call frees.
    virtual std::vector<std::unique_ptr<RecordingEntityNode>> sceneRoots() = 0;
    // Plug-in library files of the project (copied into the recording's "bin").
    virtual std::vector<std::string> pluginLibraries() { return {}; }
    // Com channels: send to a link (nil: every link); the texts received
    // this frame on a channel from a link (nil: every link).
    virtual void sendMessage(const Uuid& link, const char* channel, const std::string& text) = 0;
    virtual std::vector<ReceivedText> receiveMessages(const Uuid& link, const char* channel) = 0;
    // The player's default peer: the first remote streamer entity (nil: none).
    virtual Uuid firstRemoteStreamer() { return Uuid::nil(); }

    // --- What the tab needs (render thread) ---
    // An entity's name as the GUI shows it.
    virtual std::string displayName(const Uuid& entity) { return uuid_to_string(entity); }
    virtual void setClipboardText(const std::string& /*text*/) {}
    // Shows the folder in the desktop's file manager.
    virtual void openFolder(const std::string& /*folder*/) {}
    // (display name, uuid) of the remote streamer entities, "None" (nil) first.
    virtual std::vector<std::pair<std::string, Uuid>> remoteStreamers() { return {}; }
};

// The first of a peer's recording options outside the range the tab offers
// ("raw_rec_frameskip -3 is outside 0..2147483647"), or nothing.
std::optional<std::string> remote_settings_out_of_range(const Config::RawRecorderRemoteSettings& settings);

// How many of a peer's requests of a kind are taken: `burst` at once, then
// `perSecond` (a budget refilled with time, at most `burst`).
class RequestRate {
public:
    // Requests of every kind, and starts (each makes a recording folder).
    static constexpr r64 kAnyBurst = 16.0;
    static constexpr r64 kAnyPerSecond = 4.0;
    static constexpr r64 kStartBurst = 2.0;
    static constexpr r64 kStartsPerSecond = 1.0;

    RequestRate(r64 burst, r64 perSecond) : burst_(burst), perSecond_(perSecond), budget_(burst) {}
    // True (and one spent) when the budget holds a request now.
    bool take();
    r64 burst() const { return burst_; }
    r64 perSecond() const { return perSecond_; }

private:
    r64 burst_;
    r64 perSecond_;
    r64 budget_;
    Timer refilled_; // since the budget was last refilled
};

class RecordingManager final : public RawRecorderPanelHost {
public:
    struct New {
        static std::unique_ptr<RecordingManager> create(RecordingManagerHost* host);
    };
    ~RecordingManager() override; // stops a running recording
    RecordingManager(const RecordingManager&) = delete;
    RecordingManager& operator=(const RecordingManager&) = delete;

    // Once per frame: requests (streamer) or responses (player), the
    // streamer's mirror of the options and its statistics every 100 ms.
    void update();
    // True when every recording entity started; false when there was
    // nothing to record, the folder could not be made, or an entity's
    // recorder refused its start (each named in the log). The entities that
    // started record; when every one refused, nothing starts and no folder
    // is left.
    bool startRecording();
    void stopRecording();
    // False again as soon as an update finds that a recorder failed.
    bool isRecording() const override { return recording_; }
    // The last recording ended by a failed write (a full disk) rather than a stop.
    bool lastRecordingFailed() const { return !recordings_.empty() && recordings_.back().failed; }

    // Solo recordings (one entity alone) and project recordings exclude each other.
    // A solo entity whose recorder is gone or no longer records (it ended
    // on its own, or the entity was removed) loses the mark at the next update.
    bool getSoloRecording(const Uuid& entity, bool* isThisOne) const override;
    void setSoloRecording(bool set, const Uuid& entity) override;
    // --- What an entity's solo section needs (RawRecorderPanelHost) ---
    Config::ProjectSettings& soloProjectSettings() override { return host_->projectSettings(); }
    std::string soloProjectFolder() override { return host_->projectFolder(); }
    bool soloWriteDefaults() override { return host_->writeDefaults(); }

    const std::string& getRecordingFolder() const { return recordingFolder_; }
    std::string getDefaultRecordingFolder();
    r64 getFreeDiskSpaceGB();
    r64 getRecordingRate();
    r64 getRecordingSeconds() const { return recordingTimer_.elapsedSeconds(); }
    // The recordings made here, as listed to the peer.
    std::vector<std::string> getRecordings() const;
    struct Recording {
        std::string listed;     // what the list shows: the folder, or the project copy
        std::string folder;
        bool ownFolder = false; // the folder was made for this recording
        std::string filePrefix; // its files in a shared folder: "raw_recording_<time>"
        bool failed = false;    // a recorder's write failed (a full disk) and the recording was stopped
    };
    const std::vector<Recording>& getRecordingList() const { return recordings_; }
    struct RecordableEntity {
        Uuid uuid;
        RawRecorder* recorder = nullptr;
    };
    // Every entity of every scene that has a raw recorder, in tree order.
    std::vector<RecordableEntity> getRecordableEntities();
    RecordingManagerHost& getHost() const { return *host_; }
    // Deletes a recording of the list; false (nothing deleted) for a path
    // this manager did not record.
    bool deleteRecording(const std::string& path);
    void applyRemoteSettings(const Config::RawRecorderRemoteSettings& settings);
    // The folder this station's own settings record into; a peer's folder
    // must lie inside it.
    std::string getRecordingRoot();
    // Requests refused for coming neither from a peer nor over an encrypted link.
    u64 getRefusedRequests() const { return refusedRequests_; }
    // Requests refused beyond the rate, and settings refused for their ranges.
    u64 getRateRefusedRequests() const { return rateRefusedRequests_; }
    u64 getRangeRefusedRequests() const { return rangeRefusedRequests_; }
    // Responses refused likewise (player side).
    u64 getRefusedResponses() const { return refusedResponses_; }

    // --- Player side ---
    void setPeer(const Uuid& peer) { peer_ = peer; }
    const Uuid& getPeer() const { return peer_; }
    // Sends a request to the peer.
    void sendRequest(const Config::RawRecorderRequest& request);
    bool isRemoteRecording() const { return remoteRecording_; }
    const Config::RawRecorderRemoteSettings& getRemoteSettings() const { return remoteSettings_; }
    Config::RawRecorderRemoteSettings& editRemoteSettings() { return remoteSettings_; }
    const std::vector<std::string>& getRemoteRecordings() const { return remoteRecordings_; }
    r32 getRemoteRate() const { return remoteRate_; }
    r32 getRemoteFreeSpaceGB() const { return remoteFreeSpace_; }
    r32 getRemoteRecordingSeconds() const { return remoteTime_; }

private:
    explicit RecordingManager(RecordingManagerHost* host);
    void collectRecordable(RecordingEntityNode& node, std::vector<RecordableEntity>& out);
    // The recorders of one start that started and that refused theirs.
    struct StartCount {
        i32 started = 0;
        i32 refused = 0;
    };
    void startTree(RecordingEntityNode& node, Config::EntitySettings& copy, const std::string& stem, i32* counter,
                   const RawRecordingStart& common, StartCount* count);
    void forEachRecorder(RecordingEntityNode& node, const std::function<void(RawRecorder&)>& f);
    void stopIfARecorderFailed();
    void handleRequests();
    void handleResponses();
    // Whether a message may act here: it came from the link's peer or over
    // an encrypted link. Refused ones are counted in *refused and logged.
    bool fromPeer(const ReceivedText& received, const char* what, u64* refused);
    // Whether the peer's request fits `rate`; a refused one is counted and named.
    bool withinRate(RequestRate& rate, const ReceivedText& received);
    void sendResponse(const Config::RawRecorderResponse& response);
    void sendRecordingState(bool recording);
    void sendStatistics(bool zeros);
    void mirrorRemoteSettings();

    RecordingManagerHost* host_;
    bool recording_ = false;
    Uuid soloEntity_;
    std::string recordingFolder_;
    Timer recordingTimer_;
    Timer statusTimer_;
    std::vector<Recording> recordings_;
    Recording current_;
    // Player side
    bool remoteRecording_ = false;
    Uuid peer_;
    Config::RawRecorderRemoteSettings remoteSettings_;
    r32 remoteRate_ = 0.0f;
    r32 remoteFreeSpace_ = 0.0f;
    r32 remoteTime_ = 0.0f;
    std::vector<std::string> remoteRecordings_;
    // Streamer side: the recording root, and the path a peer set last.
    std::string recordingRoot_;
    std::optional<std::string> remotePath_;
    u64 refusedRequests_ = 0;
    u64 refusedResponses_ = 0;
    LogRateLimit refusedLog_; // requests and responses
    RequestRate anyRate_{RequestRate::kAnyBurst, RequestRate::kAnyPerSecond};
    RequestRate startRate_{RequestRate::kStartBurst, RequestRate::kStartsPerSecond};
    u64 rateRefusedRequests_ = 0;
    u64 rangeRefusedRequests_ = 0;
    LogRateLimit rateLog_;
    LogRateLimit rangeLog_;
    LogRateLimit unknownTypeLog_;
};

} // namespace Kavo
