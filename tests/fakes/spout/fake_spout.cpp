// A scripted stand-in of the Spout library. Senders are scripted (name,
// size, rate, whether they count frames) or made through the sending
// operations; a receiver of a scripted sender gets a picture drawn into its
// GL texture: red with a green column that moves one pixel per received
// frame (blue 255 in the alpha-less test: alpha is 128 so alpha use shows);
// a receiver of a sending object gets a copy of the sent texture.
//
// Control: kavo_fake_spout_control(command, text, a, b) -> value:
//   "reset"; "add_sender" text=name a=width b=height; "remove_sender" text;
//   "count_frames" a=0/1 (scripted senders count frames);
//   "fail_get_spout" a=0/1; "calls" text=operation -> count;
//   "log_path" -> 1 when a log file is set, with the path copied to text
//   (a buffer of b bytes); "objects" -> interface objects alive.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "modules/video_capture/spout_api.h"

#define FAKE_SPOUT_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using Kavo::SpoutInterface;

// One entry of the sender list; receivers look it up by name at each receiveTexture, so a change
// of size is seen on their next call.
struct FakeSender {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t texture = 0; // sent texture (senders made through the interface); 0: scripted pattern
    // Counts pictures drawn for receivers while texture is 0, and sendTexture calls after that.
    // Two receivers of one scripted sender advance the same counter, so each sees gaps.
    int32_t frame = 0;
};

// State behind both the Spout functions and the test control, guarded by mutex. senders and order
// hold the same names: change them together, or getSenderCount and getSender would disagree with
// what receiveTexture can find.
struct FakeSpoutState {
    std::mutex mutex;
    std::map<std::string, FakeSender> senders;
    // Names in the order they were added, which gives getSender its index; the map would sort them
    // by name.
    std::vector<std::string> order;
    bool countFrames = true;
    bool failGet = false;
    std::map<std::string, int64_t> calls;
    std::string logPath;
    // Raised by GetSpout and lowered by release. The reset command leaves it alone because objects
    // made earlier still exist.
    int64_t objects = 0;
};

FakeSpoutState& fake_spout() {
    static FakeSpoutState state;
    return state;
}

// The receiving side and the sending side are independent, so one object can do both. The
// connected fields are a snapshot taken at connection, which receiveTexture compares with the
// sender to notice a new size.
struct FakeSpoutObject : SpoutInterface {
    std::string receiverName;
    std::string connectedTo;
    uint32_t connectedWidth = 0;
    uint32_t connectedHeight = 0;
    bool updated = false;
    bool connected = false;
    bool frameNew = false;
    std::string senderName; // of this object's own sender
};

FakeSpoutObject* fake_self(SpoutInterface* self) {
    return static_cast<FakeSpoutObject*>(self);
}

// The caller must hold the state mutex. It is not recursive, so locking here would deadlock.
void fake_count(const char* name) {
    ++fake_spout().calls[name];
}

void fake_draw_pattern(uint32_t texture, uint32_t width, uint32_t height, int32_t frame) {
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 4);
    // The column wraps at the right edge: frame 5 at width 4 lights column 1. The test for 0
    // avoids a division by zero.
    const uint32_t column = width > 0 ? static_cast<uint32_t>(frame) % width : 0;
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            uint8_t* p = &pixels[(static_cast<size_t>(y) * width + x) * 4];
            const bool lit = x == column;
            p[0] = lit ? 0 : 230;
            p[1] = lit ? 230 : 20;
            p[2] = 20;
            p[3] = 128;
        }
    }
    glBindTexture(GL_TEXTURE_2D, texture);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, static_cast<GLsizei>(width), static_cast<GLsizei>(height), GL_RGBA,
                    GL_UNSIGNED_BYTE, pixels.data());
    glBindTexture(GL_TEXTURE_2D, 0);
}

void s_setReceiverName(SpoutInterface* self, const char* name) {
    std::lock_guard lock(fake_spout().mutex);
    fake_count("setReceiverName");
    fake_self(self)->receiverName = name != nullptr ? name : "";
}

void s_releaseReceiver(SpoutInterface* self) {
    std::lock_guard lock(fake_spout().mutex);
    fake_count("releaseReceiver");
    FakeSpoutObject* o = fake_self(self);
    o->connected = false;
    o->connectedTo.clear();
}

// Connecting and receiving take separate calls. With a 640 x 480 sender, the first call stores the
// name and size, sets updated and returns false; the caller then makes a 640 x 480 texture, and
// the second call fills it. A later resize to 800 x 600 goes through the same two steps. False
// therefore does not mean disconnected: isConnected tells that.
bool s_receiveTexture(SpoutInterface* self, uint32_t texture, uint32_t target, bool, uint32_t) {
    FakeSpoutState& s = fake_spout();
    std::lock_guard lock(s.mutex);
    fake_count("receiveTexture");
    FakeSpoutObject* o = fake_self(self);
    // Cleared first so that the early returns below leave isFrameNew false.
    o->frameNew = false;
    const auto sender = s.senders.find(o->receiverName);
    if (sender == s.senders.end()) {
        // The old name and size stay readable, but clearing connected makes a sender that comes
        // back count as new even at the same size.
        o->connected = false;
        return false;
    }
    FakeSender& f = sender->second;
    if (!o->connected || o->connectedTo != sender->first || o->connectedWidth != f.width ||
        o->connectedHeight != f.height) {
        // A new sender or size: the caller makes its texture anew before the picture comes.
        o->connected = true;
        o->connectedTo = sender->first;
        o->connectedWidth = f.width;
        o->connectedHeight = f.height;
        o->updated = true;
        return false;
    }
    // Checked after connecting, so a caller with no texture yet can pass 0 on the first call to
    // learn the size.
    if (target != GL_TEXTURE_2D || texture == 0) {
        return false;
    }
    GLint width = 0;
    GLint height = 0;
    glBindTexture(GL_TEXTURE_2D, texture);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &height);
    glBindTexture(GL_TEXTURE_2D, 0);
    if (static_cast<uint32_t>(width) != f.width || static_cast<uint32_t>(height) != f.height) {
        return false; // the texture does not fit the sender
    }
    // A sender made with createSender also has texture 0 until its first sendTexture, so it shows
    // the scripted pattern until then.
    if (f.texture != 0) {
        // Through memory, so that any receiving format takes the sent picture.
        std::vector<uint8_t> pixels(static_cast<size_t>(f.width) * f.height * 4);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glBindTexture(GL_TEXTURE_2D, f.texture);
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        glBindTexture(GL_TEXTURE_2D, texture);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, static_cast<GLsizei>(f.width), static_cast<GLsizei>(f.height),
                        GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        glBindTexture(GL_TEXTURE_2D, 0);
    } else {
        // Drawn before the count goes up: the first picture has its column at 0, and the frame
        // count is then 1.
        fake_draw_pattern(texture, f.width, f.height, f.frame);
        ++f.frame;
    }
    o->frameNew = true;
    return true;
}

// Reading clears the flag, so a change is reported once; a second call returns false until
// receiveTexture connects anew.
bool s_isUpdated(SpoutInterface* self) {
    std::lock_guard lock(fake_spout().mutex);
    FakeSpoutObject* o = fake_self(self);
    const bool updated = o->updated;
    o->updated = false;
    return updated;
}

bool s_isConnected(SpoutInterface* self) {
    std::lock_guard lock(fake_spout().mutex);
    return fake_self(self)->connected;
}

bool s_isFrameNew(SpoutInterface* self) {
    std::lock_guard lock(fake_spout().mutex);
    return fake_self(self)->frameNew;
}

const char* s_getSenderName(SpoutInterface* self) {
    return fake_self(self)->connectedTo.c_str();
}

uint32_t s_getSenderWidth(SpoutInterface* self) {
    return fake_self(self)->connectedWidth;
}

uint32_t s_getSenderHeight(SpoutInterface* self) {
    return fake_self(self)->connectedHeight;
}

double s_getSenderFps(SpoutInterface*) {
    return 60.0;
}

// Returns 0 when counting is off or the connected sender is gone. The switch covers senders made
// through createSender as well as scripted ones.
int32_t s_getSenderFrame(SpoutInterface* self) {
    FakeSpoutState& s = fake_spout();
    std::lock_guard lock(s.mutex);
    const auto sender = s.senders.find(fake_self(self)->connectedTo);
    return sender != s.senders.end() && s.countFrames ? sender->second.frame : 0;
}

int32_t s_getSenderFormat(SpoutInterface*) {
    return 87; // an RGBA format number
}

const char* s_getAdapterName(SpoutInterface*) {
    return "llvmpipe";
}

bool s_getCpuShare(SpoutInterface*) {
    return true;
}

bool s_getGldx(SpoutInterface*) {
    return false;
}

int32_t s_getSenderCount(SpoutInterface*) {
    std::lock_guard lock(fake_spout().mutex);
    return static_cast<int32_t>(fake_spout().order.size());
}

// Names are not cut: maxLength counts the terminating zero, so a 4-letter name needs at least 5.
// On failure the buffer is left untouched.
bool s_getSender(SpoutInterface*, int32_t index, char* name, int32_t maxLength) {
    FakeSpoutState& s = fake_spout();
    std::lock_guard lock(s.mutex);
    if (index < 0 || static_cast<size_t>(index) >= s.order.size() || name == nullptr || maxLength <= 0 ||
        s.order[static_cast<size_t>(index)].size() >= static_cast<size_t>(maxLength)) {
        return false;
    }
    std::memcpy(name, s.order[static_cast<size_t>(index)].c_str(), s.order[static_cast<size_t>(index)].size() + 1);
    return true;
}

// The caller must hold the mutex. An unknown name changes nothing, so an object can still release
// a sender the test has removed. One match is enough because a name goes into order just when the
// map lacks it.
void fake_remove_sender(const std::string& name) {
    FakeSpoutState& s = fake_spout();
    s.senders.erase(name);
    for (size_t i = 0; i < s.order.size(); ++i) {
        if (s.order[i] == name) {
            s.order.erase(s.order.begin() + static_cast<long>(i));
            break;
        }
    }
}

bool s_createSender(SpoutInterface* self, const char* name, uint32_t width, uint32_t height) {
    FakeSpoutState& s = fake_spout();
    std::lock_guard lock(s.mutex);
    fake_count("createSender");
    if (name == nullptr || *name == '\0' || width == 0 || height == 0) {
        return false;
    }
    FakeSpoutObject* o = fake_self(self);
    // An object owns one sender at a time. Creating the same name again removes it first, so it
    // moves to the end of the order.
    if (!o->senderName.empty()) {
        fake_remove_sender(o->senderName);
    }
    o->senderName = name;
    if (s.senders.count(name) == 0) {
        s.order.push_back(name);
    }
    s.senders[name] = FakeSender{width, height, 0, 0};
    return true;
}

bool s_sendTexture(SpoutInterface* self, uint32_t texture, uint32_t target, uint32_t width, uint32_t height, bool,
                   uint32_t) {
    FakeSpoutState& s = fake_spout();
    std::lock_guard lock(s.mutex);
    fake_count("sendTexture");
    FakeSpoutObject* o = fake_self(self);
    const auto sender = s.senders.find(o->senderName);
    if (sender == s.senders.end() || target != GL_TEXTURE_2D || texture == 0) {
        return false;
    }
    sender->second.width = width;
    sender->second.height = height;
    // Just the GL name is kept; receiveTexture reads the pixels later. The texture must therefore
    // stay alive and really have the given size, and a receiver sees its content at the time of
    // receiving.
    sender->second.texture = texture;
    ++sender->second.frame;
    return true;
}

void s_releaseSender(SpoutInterface* self) {
    std::lock_guard lock(fake_spout().mutex);
    FakeSpoutObject* o = fake_self(self);
    if (!o->senderName.empty()) {
        fake_remove_sender(o->senderName);
        o->senderName.clear();
    }
}

void s_enableLogFile(SpoutInterface*, const char* path, bool) {
    std::lock_guard lock(fake_spout().mutex);
    fake_count("enableLogFile");
    // No file is written; the path is kept for the log_path command, and a null path counts as
    // none.
    fake_spout().logPath = path != nullptr ? path : "";
}

void s_setLogLevel(SpoutInterface*, int32_t) {
    std::lock_guard lock(fake_spout().mutex);
    fake_count("setLogLevel");
}

void s_disableLogging(SpoutInterface*) {
    std::lock_guard lock(fake_spout().mutex);
    fake_count("disableLogging");
    fake_spout().logPath.clear();
}

// The object's sender is not removed here: releaseSender has to come first if it is to leave the
// list.
void s_release(SpoutInterface* self) {
    std::lock_guard lock(fake_spout().mutex);
    --fake_spout().objects;
    delete fake_self(self);
}

} // namespace

FAKE_SPOUT_EXPORT SpoutInterface* GetSpout() {
    FakeSpoutState& s = fake_spout();
    std::lock_guard lock(s.mutex);
    if (s.failGet) {
        return nullptr;
    }
    auto* o = new FakeSpoutObject;
    SpoutInterface& a = *o;
    a.setReceiverName = s_setReceiverName;
    a.releaseReceiver = s_releaseReceiver;
    a.receiveTexture = s_receiveTexture;
    a.isUpdated = s_isUpdated;
    a.isConnected = s_isConnected;
    a.isFrameNew = s_isFrameNew;
    a.getSenderName = s_getSenderName;
    a.getSenderWidth = s_getSenderWidth;
    a.getSenderHeight = s_getSenderHeight;
    a.getSenderFps = s_getSenderFps;
    a.getSenderFrame = s_getSenderFrame;
    a.getSenderFormat = s_getSenderFormat;
    a.getAdapterName = s_getAdapterName;
    a.getCpuShare = s_getCpuShare;
    a.getReceiverGldx = s_getGldx;
    a.getSenderGldx = s_getGldx;
    a.getSenderCount = s_getSenderCount;
    a.getSender = s_getSender;
    a.createSender = s_createSender;
    a.sendTexture = s_sendTexture;
    a.releaseSender = s_releaseSender;
    a.enableLogFile = s_enableLogFile;
    a.setLogLevel = s_setLogLevel;
    a.disableLogging = s_disableLogging;
    a.release = s_release;
    ++s.objects;
    return o;
}

// Returns 0 for a command that was carried out and has no value, and -1 for an unknown one.
// remove_sender gives 0 even when the name is not there.
FAKE_SPOUT_EXPORT int64_t kavo_fake_spout_control(const char* command, char* text, int64_t a, int64_t b) {
    FakeSpoutState& s = fake_spout();
    std::lock_guard lock(s.mutex);
    const std::string c = command != nullptr ? command : "";
    const std::string t = text != nullptr ? text : "";
    if (c == "reset") {
        // Live objects keep their own fields: one whose sender is dropped here cannot send until
        // it calls createSender again.
        s.senders.clear();
        s.order.clear();
        s.countFrames = true;
        s.failGet = false;
        s.calls.clear();
        s.logPath.clear();
    } else if (c == "add_sender") {
        if (s.senders.count(t) == 0) {
            s.order.push_back(t);
        }
        // An existing name is replaced in place: it keeps its index, and its frame count restarts
        // at 0. A new size makes receivers connect again; the same size does not.
        s.senders[t] = FakeSender{static_cast<uint32_t>(a), static_cast<uint32_t>(b), 0, 0};
    } else if (c == "remove_sender") {
        fake_remove_sender(t);
    } else if (c == "count_frames") {
        s.countFrames = a != 0;
    } else if (c == "fail_get_spout") {
        s.failGet = a != 0;
    } else if (c == "calls") {
        return s.calls[t];
    } else if (c == "log_path") {
        if (text != nullptr && b > 0) {
            // strncpy pads with zeros up to its limit, so the buffer must really hold b bytes.
            // With b = 8, at most 7 characters fit and the last byte is set to zero by hand; the
            // result is 1 even when the path is cut.
            std::strncpy(text, s.logPath.c_str(), static_cast<size_t>(b) - 1);
            text[b - 1] = '\0';
        }
        return s.logPath.empty() ? 0 : 1;
    } else if (c == "objects") {
        return s.objects;
    } else {
        return -1;
    }
    return 0;
}
