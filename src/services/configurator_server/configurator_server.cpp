/*
 * Owns one configurator server handle and offers it in two ways: thin forwards to the flat server
 * functions, and the window's remote client methods, which convert sizes, events and mouse state
 * to the window's types. The conversions mostly build on the forwards and so share their assertion
 * that a handle is held. A created server already has default TLS files, which a caller can
 * replace before starting it.
 */
#include "services/configurator_server/configurator_server.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include "utils/kavo_assert.h"

namespace Kavo {

// getClientEvents copies records byte by byte into window events. This check covers the size only,
// so a change to the fields of one type has to be made in the other too.
static_assert(sizeof(WindowEvent) == sizeof(GuiEventRecord), "the window replays configurator events as its own");

ConfiguratorServer ConfiguratorServer::New::create() {
    ConfiguratorServer server(configurator_server_create());
    // Default-made settings are passed, so values read from a configuration file do not take part
    // here; they arrive through a later setTlsFiles.
    server.setTlsFiles(configurator::tls_files_from_settings(Config::KavoSettings{}, configurator::TlsRole::server));
    return server;
}

std::unique_ptr<ConfiguratorServer> ConfiguratorServer::create() {
    // The temporary is moved into the new object and left empty, so its destructor does not
    // release the handle.
    return std::make_unique<ConfiguratorServer>(New::create());
}

ConfiguratorServer::~ConfiguratorServer() {
    if (handle_ != nullptr) {
        configurator_server_destroy(handle_);
    }
}

ConfiguratorServer::ConfiguratorServer(ConfiguratorServer&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)) {}

ConfiguratorServer& ConfiguratorServer::operator=(ConfiguratorServer&& other) noexcept {
    // Assigning an object to itself must not reach the destroy call, or the handle kept afterwards
    // would be dead.
    if (this != &other) {
        if (handle_ != nullptr) {
            configurator_server_destroy(handle_);
        }
        handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
}

void ConfiguratorServer::setTlsFiles(const configurator::TlsFiles& files) {
    KAVO_ASSERT(handle_ != nullptr);
    configurator_server_set_tls_files(handle_, files);
}

void ConfiguratorServer::start(u16 port) {
    KAVO_ASSERT(handle_ != nullptr);
    configurator_server_start(handle_, port);
}

void ConfiguratorServer::setViewSizeBound(Vec2i largest, Vec2i outputSize) {
    KAVO_ASSERT(handle_ != nullptr);
    configurator_server_set_view_bound(handle_, largest, outputSize);
}

void ConfiguratorServer::sendVideoFrame(const u8* data, i32 size, bool hevc) {
    KAVO_ASSERT(handle_ != nullptr);
    configurator_server_send_video_frame(handle_, data, size, hevc ? 1 : 0);
}

void ConfiguratorServer::update() {
    KAVO_ASSERT(handle_ != nullptr);
    configurator_server_update_timers(handle_);
}

void ConfiguratorServer::getConfig(ConfiguratorConfig* config) {
    KAVO_ASSERT(handle_ != nullptr);
    configurator_server_get_config(handle_, config);
}

bool ConfiguratorServer::isConnected() {
    KAVO_ASSERT(handle_ != nullptr);
    return configurator_server_is_connected(handle_);
}

bool ConfiguratorServer::isLinkActive() {
    KAVO_ASSERT(handle_ != nullptr);
    return configurator_server_is_link_active(handle_);
}

bool ConfiguratorServer::takeStartPointWanted() {
    KAVO_ASSERT(handle_ != nullptr);
    return configurator_server_take_start_point(handle_);
}

void ConfiguratorServer::latchConnectionState() {
    KAVO_ASSERT(handle_ != nullptr);
    configurator_server_latch_connected(handle_);
}

void ConfiguratorServer::getMouse(ConfiguratorMouse* mouse) {
    KAVO_ASSERT(handle_ != nullptr);
    configurator_server_get_mouse(handle_, mouse);
}

void ConfiguratorServer::pollGuiEvents(GuiEventRecord* events, i32* count) {
    KAVO_ASSERT(handle_ != nullptr);
    configurator_server_poll_events(handle_, events, count);
}

bool ConfiguratorServer::getClipboardText(char* buffer, i32 capacity) {
    KAVO_ASSERT(handle_ != nullptr);
    return configurator_server_get_clipboard(handle_, buffer, capacity);
}

void ConfiguratorServer::setClipboardText(const char* text) {
    KAVO_ASSERT(handle_ != nullptr);
    configurator_server_set_clipboard(handle_, text);
}

bool ConfiguratorServer::getClientClipboard(char* buffer, size_t capacity) {
    // A buffer of no bytes cannot hold even the closing NUL; it is turned away before the handle
    // is looked at.
    if (capacity == 0) {
        return false;
    }
    // The flat interface counts in i32. A capacity of 3000000000 is passed on as 2147483647, where
    // a bare cast would make it negative.
    const size_t limit = std::min<size_t>(capacity, static_cast<size_t>(std::numeric_limits<i32>::max()));
    return getClipboardText(buffer, static_cast<i32>(limit));
}

// On entry *count is the room in buffer, on return the number of events written. With room for 100
// and 70 events waiting, the first turn asks for 64 and gets 64, the second asks for 36 and gets
// 6, and *count becomes 70.
void ConfiguratorServer::getClientEvents(WindowEvent* buffer, i32* count) {
    // Taken a block at a time: the window asks every frame for room it rarely fills.
    constexpr i32 kBlock = 64;
    GuiEventRecord records[kBlock];
    // A negative count is taken as no room: the loop is skipped and *count comes back as 0.
    const i32 capacity = std::max(*count, 0);
    i32 taken = 0;
    while (taken < capacity) {
        i32 n = std::min(kBlock, capacity - taken);
        const i32 asked = n;
        pollGuiEvents(records, &n);
        std::memcpy(static_cast<void*>(&buffer[taken]), records, static_cast<size_t>(n) * sizeof(GuiEventRecord));
        taken += n;
        // A short block means that nothing more is waiting. If exactly 64 events were waiting and
        // there is room for more, one further poll returns 0 and ends the loop here.
        if (n < asked) {
            break;
        }
    }
    *count = taken;
}

void ConfiguratorServer::getClientMouse(ConfiguratorClientMouse* mouse) {
    ConfiguratorMouse m;
    getMouse(&m);
    mouse->x = m.x;
    mouse->y = m.y;
    // The window's button order is left, right, middle; any nonzero state counts as pressed.
    mouse->buttons[0] = m.left != 0;
    mouse->buttons[1] = m.right != 0;
    mouse->buttons[2] = m.middle != 0;
}

Vec2i ConfiguratorServer::getClientViewSize() {
    ConfiguratorConfig config;
    getConfig(&config);
    return Vec2i{config.width, config.height};
}

u64 ConfiguratorServer::getClientInputSession() {
    // This method calls the flat function directly, so it needs an assertion of its own.
    KAVO_ASSERT(handle_ != nullptr);
    return configurator_server_input_session(handle_);
}

void ConfiguratorServer::setClientClipboard(const char* text) { setClipboardText(text); }

} // namespace Kavo
