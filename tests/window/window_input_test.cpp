// Per-frame input state from injected records: keys, Print Screen, mouse
// edges, scroll modes, touches, shortcuts, key blocking, cursor wrapping and
// a configurator client's input. No display needed.
#include <algorithm>
#include <limits>

#include <gtest/gtest.h>

#include <imgui.h>

#include "utils/chrono.h"
#include "window/imgui_platform.h"
#include "window/window_impl.h"
#include "window_test_support.h"

namespace Kavo {
namespace {

constexpr i32 kA = 65;
constexpr i32 kQ = 81;
constexpr i32 kPrint = 283;
constexpr i32 kLeftCtrl = 341;
constexpr i32 kRightCtrl = 345;
constexpr i32 kPress = 1;
constexpr i32 kRelease = 0;
constexpr i32 kRepeat = 2;

WindowEvent key(i32 k, i32 action) {
    return WindowEvent::key(k, 0, action, 0);
}

class WindowInput : public ::testing::Test {
protected:
    void SetUp() override {
        test::unblock_keys();
        window = test::make_headless_window(&client);
        ASSERT_NE(window, nullptr);
        client.connected = false;
    }
    void frame(const std::vector<WindowEvent>& events = {}) { test::push_frame(*window, events); }

    test::FakeRemoteClient client;
    std::unique_ptr<Window> window;
};

TEST_F(WindowInput, RecordLayoutIsFixed) {
    const WindowEvent e = WindowEvent::key(kQ, 24, kPress, 2);
    const auto* bytes = reinterpret_cast<const u8*>(&e);
    i32 fields[6];
    std::memcpy(fields, bytes, sizeof(fields));
    EXPECT_EQ(fields[0], 0);
    EXPECT_EQ(fields[1], 0);
    EXPECT_EQ(fields[2], kQ);
    EXPECT_EQ(fields[3], 24);
    EXPECT_EQ(fields[4], kPress);
    EXPECT_EQ(fields[5], 2);
    const WindowEvent s = WindowEvent::scroll(1.5, -2.0);
    double offsets[2];
    std::memcpy(offsets, reinterpret_cast<const u8*>(&s) + 8, sizeof(offsets));
    EXPECT_EQ(s.kind, 2);
    EXPECT_EQ(offsets[0], 1.5);
    EXPECT_EQ(offsets[1], -2.0);
}

TEST_F(WindowInput, HeldKeyIsPressedInItsFirstFrameOnly) {
    frame({key(kA, kPress)});
    EXPECT_TRUE(window->wasKeyPressed(kA));
    EXPECT_TRUE(window->isKeyHeld(kA));
    frame({key(kA, kRepeat)});
    EXPECT_FALSE(window->wasKeyPressed(kA));
    EXPECT_TRUE(window->isKeyHeld(kA));
    frame({key(kA, kRelease)});
    EXPECT_FALSE(window->isKeyHeld(kA));
    EXPECT_FALSE(window->getKeyState(kA).down);
}

TEST_F(WindowInput, PressAndReleaseInOneFrame) {
    frame({key(kA, kPress), key(kA, kRelease)});
    EXPECT_FALSE(window->wasKeyPressed(kA)); // not down at the query
    auto pressed = window->getKeysPressed();
    EXPECT_EQ(pressed.size(), 1u); // listed because the key is new to the map
    frame({key(kA, kPress), key(kA, kRelease)});
    EXPECT_TRUE(window->getKeysPressed().empty());
}

TEST_F(WindowInput, PrintScreenCountsOnItsRelease) {
    // The first Print Screen of the process is not reported.
    frame({key(kPrint, kPress), key(kPrint, kRelease)});
    EXPECT_FALSE(window->wasKeyPressed(kPrint));
    frame(); // a query in a later frame consumes that release
    EXPECT_FALSE(window->wasKeyPressed(kPrint));
    frame({key(kPrint, kPress), key(kPrint, kRelease)});
    EXPECT_TRUE(window->wasKeyPressed(kPrint));
    EXPECT_TRUE(window->wasKeyPressed(kPrint)); // every call in that frame
    frame();
    EXPECT_FALSE(window->wasKeyPressed(kPrint));
}

TEST_F(WindowInput, ModifiersAreRecordedWithTheKey) {
    frame({key(kRightCtrl, kPress), key(kQ, kPress)});
    const KeyState q = window->getKeyState(kQ);
    EXPECT_TRUE(q.ctrl);
    EXPECT_FALSE(q.shift);
    EXPECT_TRUE(window->wasKeyPressed(kQ, modifier_held));
    EXPECT_FALSE(window->wasKeyPressed(kQ, modifier_not_held));
    EXPECT_TRUE(
        window->isKeyHeld(kQ, modifier_held, modifier_not_held, modifier_not_held, modifier_not_held));
}

TEST_F(WindowInput, ShortcutsNeedExactlyTheirModifiers) {
    Config::KeyboardShortcut ctrlQ;
    ctrlQ.key = Key::key_q;
    ctrlQ.ctrl_down = true;
    Config::KeyboardShortcut plainQ;
    plainQ.key = Key::key_q;
    Config::KeyboardShortcut none; // key -1
    frame({key(kQ, kPress)});
    EXPECT_FALSE(window->wasShortcutPressed(ctrlQ));
    EXPECT_TRUE(window->wasShortcutPressed(plainQ));
    EXPECT_FALSE(window->wasShortcutPressed(none));
    frame({key(kQ, kRelease), key(kLeftCtrl, kPress)});
    frame({key(kQ, kPress)});
    EXPECT_TRUE(window->wasShortcutPressed(ctrlQ));
    EXPECT_FALSE(window->wasShortcutPressed(plainQ));
}

TEST_F(WindowInput, BlockedKeysAreRecordedButNotReported) {
    key_block_time = time_now_seconds();
    frame({key(kA, kPress)});
    EXPECT_FALSE(window->isKeyHeld(kA));
    EXPECT_FALSE(window->wasKeyPressed(kA));
    EXPECT_TRUE(window->getKeysDown().empty());
    EXPECT_FALSE(window->getKeyState(kA).down);
    test::unblock_keys();
    frame();
    EXPECT_TRUE(window->isKeyHeld(kA)); // held across the end of the block
    EXPECT_FALSE(window->wasKeyPressed(kA));
    EXPECT_EQ(window->getKeysDown().size(), 1u);
}

TEST_F(WindowInput, MouseButtonEdgesLastOneFrame) {
    window->simulateMouseClick(1);
    frame();
    EXPECT_TRUE(window->wasMouseButtonPressed(1));
    EXPECT_TRUE(window->wasMouseButtonReleased(1));
    EXPECT_FALSE(window->wasMouseButtonPressed(0)); // never had an event
    frame();
    EXPECT_FALSE(window->wasMouseButtonPressed(1));
    EXPECT_FALSE(window->wasMouseButtonReleased(1));
    EXPECT_FALSE(window->isMouseButtonDown(1)); // no native window
}

TEST_F(WindowInput, ScrollByMode) {
    struct Case {
        i32 mode;
        bool inverted;
        bool ctrl;
        WindowEvent scroll;
        Vec2 pan;
        r32 zoom;
    };
    const Case cases[] = {
        {0, false, false, WindowEvent::scroll(3.0, -2.0), {0, 0}, -2.0f},
        {1, false, true, WindowEvent::scroll(0.0, 1.0), {0, 0}, 2.5f},
        {1, true, false, WindowEvent::scroll(1.0, 0.0), {-1, 0}, 0.0f},
        {1, false, false, WindowEvent::scroll(1.0, 2.0), {1, 2}, 0.0f},
        {7, false, false, WindowEvent::scroll(1.0, 2.0), {0, 0}, 0.0f},
    };
    for (const Case& c : cases) {
        window->setScrollMode(c.mode);
        window->setMouseInverted(c.inverted);
        frame({key(kLeftCtrl, c.ctrl ? kPress : kRelease), c.scroll});
        const ScrollDelta d = window->getScrollDelta();
        EXPECT_FLOAT_EQ(d.pan.x, c.pan.x) << "mode " << c.mode;
        EXPECT_FLOAT_EQ(d.pan.y, c.pan.y) << "mode " << c.mode;
        EXPECT_FLOAT_EQ(d.zoom, c.zoom) << "mode " << c.mode;
    }
    frame();
    EXPECT_FLOAT_EQ(window->getScrollDelta().zoom, 0.0f);
}

TEST_F(WindowInput, TouchesNotifyAndTheFramesEvents) {
    const std::vector<WindowEvent> events = {WindowEvent::touch(7, 0, 10.5f, 20.0f),
                                             WindowEvent::touch(7, 1, 11, 21), WindowEvent::notify()};
    frame(events);
    ASSERT_EQ(window->getTouches().size(), 2u);
    EXPECT_EQ(window->getTouches()[1].id, 7);
    EXPECT_EQ(window->getTouches()[1].phase, 1);
    EXPECT_FLOAT_EQ(window->getTouches()[0].x, 10.5f);
    EXPECT_TRUE(window->isNotified());
    EXPECT_EQ(window->getEvents().size(), 3u);
    frame();
    EXPECT_TRUE(window->getTouches().empty());
    EXPECT_TRUE(window->getEvents().empty());
}

TEST(CursorWrap, JumpAtTheEdgesOfAnEightHundredPixelWindow) {
    struct Case {
        i32 x, y;
        Vec2i jump;
    };
    const Case cases[] = {{799, 300, {-797, 0}}, {1, 300, {797, 0}}, {400, 0, {0, 597}},
                          {400, 599, {0, -597}}, {400, 300, {0, 0}}, {0, 599, {797, -597}}};
    for (const Case& c : cases) {
        EXPECT_EQ(cursor_wrap_jump(c.x, c.y, 800, 600), c.jump) << c.x << "," << c.y;
    }
}

TEST_F(WindowInput, WrappedDragKeepsThePublishedPositionGoing) {
    WindowInternalThreadedApi* api = window->getThreadedApi();
    auto move = [&](r32 x, r32 y, Vec2i jump, bool reset, bool wrapped) {
        CursorUpdate u;
        u.position = {x, y};
        u.jump = jump;
        u.reset = reset;
        u.wrapped = wrapped;
        api->updateCursorTracker(u);
    };
    move(700, 300, {}, false, false); // button held, inside
    frame();
    EXPECT_EQ(window->getCursorPosition(), (Vec2i{700, 300}));
    // Reaching x = 799 warps the pointer to x = 2: the offset becomes +797.
    move(2, 300, {-797, 0}, false, true);
    EXPECT_TRUE(api->wasCursorWrapped());
    frame();
    EXPECT_EQ(window->getCursorPosition(), (Vec2i{799, 300}));
    EXPECT_FALSE(api->wasCursorWrapped());
    move(12, 300, {}, false, false);
    frame();
    EXPECT_EQ(window->getCursorPosition(), (Vec2i{809, 300}));
    EXPECT_EQ(api->getTrackedCursorPosition(), (Vec2i{809, 300}));
    // Releasing every button resets the offset at the next cursor event.
    move(15, 300, {}, true, false);
    frame();
    EXPECT_EQ(window->getCursorPosition(), (Vec2i{15, 300}));
}

TEST_F(WindowInput, HeldCursorKeepsThePreviousPosition) {
    WindowInternalThreadedApi* api = window->getThreadedApi();
    CursorUpdate u;
    u.position = {100, 100};
    api->updateCursorTracker(u);
    frame();
    api->setCursorHold(true);
    u.position = {300, 300};
    api->updateCursorTracker(u);
    frame();
    EXPECT_EQ(window->getCursorPosition(), (Vec2i{100, 100}));
    api->setCursorHold(false);
    frame();
    EXPECT_EQ(window->getCursorPosition(), (Vec2i{300, 300}));
}

TEST_F(WindowInput, ConfiguratorClientInputReplacesTheLocalOne) {
    client.connected = true;
    client.queued = {key(kA, kPress), WindowEvent::mouseButton(0, kPress, 0),
                     WindowEvent::windowSize(10, 10)};
    client.mouse.x = 40;
    client.mouse.y = 50;
    client.mouse.buttons[2] = true;
    frame({key(kQ, kPress)}); // local: kept as the frame's events, not applied
    EXPECT_TRUE(window->isKeyHeld(kA));
    EXPECT_FALSE(window->isKeyHeld(kQ));
    EXPECT_TRUE(window->wasMouseButtonPressed(0));
    EXPECT_TRUE(window->isMouseButtonDown(2));
    EXPECT_FALSE(window->isMouseButtonDown(3));
    EXPECT_EQ(window->getRawCursorPosition().x, 40.0f);
    EXPECT_EQ(window->getWindowSize(), client.viewSize); // the client's WindowSize record is ignored
    ASSERT_EQ(window->getEvents().size(), 1u);
    EXPECT_EQ(window->getEvents()[0].get<i32>(8), kQ);
    EXPECT_FALSE(window->isControlDown());
}

TEST_F(WindowInput, ConfiguratorCodesOutsideGlfwsSetAreDropped) {
    client.connected = true;
    for (i32 k = 1000; k < 1100; ++k) {
        client.queued.push_back(key(k, kPress));
    }
    client.queued.push_back(WindowEvent::mouseButton(1 << 20, kPress, 0));
    client.queued.push_back(key(kA, kPress));
    frame();
    const auto down = window->getKeysDown();
    ASSERT_EQ(down.size(), 1u);
    EXPECT_EQ(down[0].key, kA);
    EXPECT_EQ(window->getKeysPressed().size(), 1u);
    EXPECT_FALSE(window->wasMouseButtonPressed(1 << 20));
}

// What the GUI sees of the input: its IO after a frame's hand-over.
class WindowInputWithGui : public WindowInput {
protected:
    void SetUp() override {
        WindowInput::SetUp();
        context = ImGui::CreateContext();
        imgui_platform::init();
    }
    void TearDown() override {
        imgui_platform::shutdown();
        ImGui::DestroyContext(context);
    }
    const ImGuiIO& guiFrame(const std::vector<WindowEvent>& events = {}) {
        frame(events);
        imgui_platform::new_frame({640, 480}, {640, 480});
        return ImGui::GetIO();
    }
    ImGuiContext* context = nullptr;
};

// A configurator client's keys and buttons end with its input: when it goes
// and when another client takes the stream, what it held is released in the
// window's state and the GUI's (a drag it began does not follow the next
// client's pointer, its Ctrl does not stay down).
TEST_F(WindowInputWithGui, AConfiguratorClientsHeldKeysAndButtonsEndWithItsInput) {
    struct End {
        const char* name;
        void (*end)(test::FakeRemoteClient&);
    };
    const End ends[] = {
        {"it disconnects",
         [](test::FakeRemoteClient& c) {
             c.connected = false;
         }},
        {"another client takes the stream",
         [](test::FakeRemoteClient& c) {
             ++c.inputSession;
         }},
    };
    for (const End& e : ends) {
        SCOPED_TRACE(e.name);
        client.connected = true;
        client.queued = {key(kLeftCtrl, kPress), key(kA, kPress), WindowEvent::mouseButton(0, kPress, 0)};
        client.mouse.buttons[0] = true;
        const ImGuiIO& held = guiFrame();
        ASSERT_TRUE(window->isKeyHeld(kLeftCtrl));
        ASSERT_TRUE(held.KeyCtrl);
        ASSERT_TRUE(held.KeysDown[kA]);
        ASSERT_TRUE(held.MouseDown[0]);
        e.end(client);
        // The next client's Mouse has every button up (or nobody is there).
        client.mouse.buttons[0] = false;
        const ImGuiIO& after = guiFrame();
        EXPECT_FALSE(window->isKeyHeld(kLeftCtrl));
        EXPECT_FALSE(window->isKeyHeld(kA));
        EXPECT_FALSE(after.KeyCtrl);
        EXPECT_FALSE(after.KeysDown[kA]);
        EXPECT_FALSE(after.MouseDown[0]);
        EXPECT_TRUE(window->wasMouseButtonReleased(0));
        // A key of the next client's comes without the Ctrl of the last one.
        client.connected = true;
        client.queued = {key(kQ, kPress)};
        EXPECT_FALSE(guiFrame().KeyCtrl);
        EXPECT_TRUE(window->isKeyHeld(kQ, modifier_not_held));
        client.queued = {key(kQ, kRelease)};
        guiFrame();
    }
}

// A client's records beyond what a mouse and keyboard give are dropped:
// buttons past the three of its Mouse message (those are what is released
// when it goes, so one beyond them stayed held in the GUI for good), wheels
// that are not a number, infinite or beyond the bound (their float sums ended
// the process) and characters that are no Unicode scalar value (a lone
// surrogate made a text field's text malformed UTF-8).
TEST_F(WindowInputWithGui, AConfiguratorClientsRecordsBeyondAMousesAndKeyboardsAreDropped) {
    client.connected = true;
    client.queued = {WindowEvent::mouseButton(3, kPress, 0), WindowEvent::mouseButton(4, kPress, 0),
                     WindowEvent::mouseButton(7, kPress, 0)};
    const ImGuiIO& io = guiFrame();
    EXPECT_FALSE(io.MouseDown[3]);
    EXPECT_FALSE(io.MouseDown[4]);
    EXPECT_FALSE(window->wasMouseButtonPressed(3));
    EXPECT_FALSE(window->wasMouseButtonPressed(7));
    struct Wheel {
        const char* name;
        r64 x;
        r64 y;
        bool kept;
    };
    const r64 inf = std::numeric_limits<r64>::infinity();
    const Wheel wheels[] = {
        {"a notch", 0.0, -1.0, true},
        {"the bound", -10000.0, 10000.0, true},
        {"just past the bound", 0.0, 10000.5, false},
        {"beyond a float", 1e39, 0.0, false},
        {"infinite", -inf, 0.0, false},
        {"no number", std::numeric_limits<r64>::quiet_NaN(), 1.0, false},
    };
    for (const Wheel& w : wheels) {
        SCOPED_TRACE(w.name);
        client.queued = {WindowEvent::scroll(w.x, w.y)};
        const ImGuiIO& after = guiFrame();
        EXPECT_EQ(window->getScrollDelta().zoom != 0.0f, w.kept && w.y != 0.0);
        EXPECT_EQ(after.MouseWheel != 0.0f || after.MouseWheelH != 0.0f, w.kept);
        ImGui::GetIO().MouseWheel = 0.0f; // as the GUI's frame takes it
        ImGui::GetIO().MouseWheelH = 0.0f;
    }
    struct Character {
        u32 codepoint;
        bool kept;
    };
    const Character characters[] = {
        {0x41, true},    {0xD7FF, true},   {0xD800, false},   {0xDFFF, false},     {0xE000, true},
        {0x1F600, true}, {0x10FFFF, true}, {0x110000, false}, {0xFFFFFFFF, false},
    };
    for (const Character& c : characters) {
        SCOPED_TRACE(c.codepoint);
        client.queued = {WindowEvent::character(c.codepoint)};
        const ImGuiIO& after = guiFrame();
        EXPECT_EQ(after.InputQueueCharacters.Size, c.kept ? 1 : 0);
        ImGui::GetIO().InputQueueCharacters.resize(0);
    }
}

// The Mouse message's flags are the client's button state: a press of its
// events reaches the GUI as a click even when the flags say up, and a button
// its events left down is up as soon as the flags say so.
TEST_F(WindowInputWithGui, AConfiguratorMousesFlagsAreTheButtonState) {
    client.connected = true;
    client.queued = {WindowEvent::mouseButton(0, kPress, 0)};
    EXPECT_TRUE(guiFrame().MouseDown[0]) << "the press is a click";
    EXPECT_FALSE(guiFrame().MouseDown[0]) << "the flags say up";
    client.mouse.buttons[1] = true;
    EXPECT_TRUE(guiFrame().MouseDown[1]) << "down by the flags alone";
    EXPECT_TRUE(window->isMouseButtonDown(1));
    client.mouse.buttons[1] = false;
    EXPECT_FALSE(guiFrame().MouseDown[1]);
    EXPECT_FALSE(window->isMouseButtonDown(1));
}

TEST(KeyNames, KnownCodesAndUnknownOnes) {
    struct Case {
        i32 key;
        const char* name;
    };
    const Case cases[] = {
        {32, "Space"},        {48, "0"},          {65, "A"},       {90, "Z"},       {257, "Enter"},
        {283, "PrintScreen"}, {290, "F1"},        {314, "F25"},    {320, "KP_0"},   {336, "KPEqual"},
        {341, "LeftControl"}, {348, "Menu"},      {-1, "Unknown"}, {-7, "Unknown"}, {40, "Unknown"},
        {349, "Unknown"},     {100000, "Unknown"}};
    for (const Case& c : cases) {
        EXPECT_STREQ(key_name(c.key), c.name) << c.key;
    }
}

} // namespace
} // namespace Kavo
