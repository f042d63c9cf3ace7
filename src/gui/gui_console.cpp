/*
 * Stores log entries in a bounded deque and renders a slice of them with ImGui. Entries arrive
 * through addEntry or the addInfo family and end in add, which appends a line and raises
 * scrollToEnd; draw lowers that flag once it has scrolled. One mutex covers the lines and the
 * flag, and the drawing methods hold it while they walk the deque. The mutex is not recursive, so
 * code that holds it must not call another method that locks.
 */
#include "gui/gui_console.h"

#include <cmath>
#include <mutex>

#include <imgui.h>
#include <imgui_internal.h>

#include "gui/imgui_user.h"
#include "resources/resources.h"
#include "math/color.h"
#include "window/window.h"

namespace Kavo {

namespace {

// Levels other than 1 and 2 fall back to the normal text colour.
Vec4 level_color(i32 level) {
    switch (level) {
    case 1:
        return color_orange();
    case 2:
        return color_red();
    default:
        return color_text();
    }
}

// The log is cut to an integer, so 120 gives 2.08, then 2 + 1 = 3 digits. The count must be at
// least 1, as the log of 0 is minus infinity; draw passes only counts above 1.
int digits_of(i32 count) { return static_cast<int>(std::log10(static_cast<double>(count))) + 1; }

} // namespace

struct GuiConsole::Impl {
    // Mutable so that the const readers can lock it too.
    mutable std::mutex mutex; // "GuiConsole::lines"
    std::deque<Line> lines;
    bool scrollToEnd = true;
    // Stays null when create loads no font; text is then drawn in the current ImGui font.
    ImFont* font = nullptr;
};

GuiConsole::GuiConsole() : impl(std::make_unique<Impl>()) {}

GuiConsole::~GuiConsole() {
    std::lock_guard<std::mutex> lock(impl->mutex);
    impl->lines.clear();
}

std::unique_ptr<GuiConsole> GuiConsole::New::create() {
    auto console = std::make_unique<GuiConsole>();
    const Slice<const u8> data = get_resource("RobotoMono_Regular.ttf");
    if (!data.empty() && ImGui::GetCurrentContext() != nullptr) {
        ImFontConfig config;
        // The bytes belong to the resource, so the atlas must not free them.
        config.FontDataOwnedByAtlas = false;
        console->impl->font = ImGui::GetIO().Fonts->AddFontFromMemoryTTF(
            const_cast<u8*>(data.data), data.count, 14.0f * KavoGetGuiScale(), &config);
        if (console->impl->font != nullptr) {
            console->impl->font->Scale = 1.0f;
        }
    }
    return console;
}

void GuiConsole::add(std::string text, std::string time, i32 level) {
    std::lock_guard<std::mutex> lock(impl->mutex);
    // Dropping the oldest line first keeps the size at kMaxLines after the push.
    if (impl->lines.size() >= kMaxLines) {
        impl->lines.pop_front();
    }
    impl->lines.push_back(Line{std::move(text), std::move(time), 0, level});
    impl->scrollToEnd = true;
}

void GuiConsole::addInfo(std::string text, std::string time) { add(std::move(text), std::move(time), 0); }
void GuiConsole::addWarning(std::string text, std::string time) { add(std::move(text), std::move(time), 1); }
void GuiConsole::addError(std::string text, std::string time) { add(std::move(text), std::move(time), 2); }

void GuiConsole::setLastLineCount(i32 count) {
    std::lock_guard<std::mutex> lock(impl->mutex);
    // With no lines, as after a clear, the count is dropped.
    if (!impl->lines.empty()) {
        impl->lines.back().count = count;
    }
}

void GuiConsole::addEntry(const char* text, const char* time, i32 kind) {
    // A std::string must not be built from a null pointer, so null becomes empty text. Kinds
    // outside 0 to 2, such as 7, become 0.
    add(text != nullptr ? text : "", time != nullptr ? time : "", kind < 0 || kind > 2 ? 0 : kind);
}

void GuiConsole::setNewestEntryCount(i32 count) { setLastLineCount(count); }

void GuiConsole::clear() {
    {
        std::lock_guard<std::mutex> lock(impl->mutex);
        impl->lines.clear();
        impl->scrollToEnd = true;
    }
    // Outside the console's lock: the logger calls in with its own lock held.
    log_force_new_console_entry();
}

std::deque<GuiConsole::Line> GuiConsole::copyLines() const {
    std::lock_guard<std::mutex> lock(impl->mutex);
    return impl->lines;
}

size_t GuiConsole::lineCount() const {
    std::lock_guard<std::mutex> lock(impl->mutex);
    return impl->lines.size();
}

std::string GuiConsole::allLinesText() const {
    std::lock_guard<std::mutex> lock(impl->mutex);
    std::string out;
    for (const Line& line : impl->lines) {
        out += line.time + " " + line.text + "\n";
    }
    return out;
}

// Lays out at most 200 rows around the scroll position and fills the space of the others with
// invisible items, so the cost per frame doesn't grow with the log's length.
void GuiConsole::draw(Window* window, bool expanded) {
    bool clearRequested = false;
    {
        std::lock_guard<std::mutex> lock(impl->mutex);
        const ImVec2 avail = ImGui::GetContentRegionAvail();
        ImGui::BeginChild("ScrollingRegion", avail, false, ImGuiWindowFlags_HorizontalScrollbar);
        const float maxScroll = ImGui::GetScrollMaxY();
        // When nothing can scroll the maximum is 0, and the test avoids dividing by it.
        const float fraction = std::fabs(maxScroll) > 1.1920929e-7f ? ImGui::GetScrollY() / maxScroll : 0.0f;
        // Signed, so that centre - 100 can go below zero before it is clamped. With 5001 lines
        // scrolled halfway, centre is 2500 and rows 2400 to 2599 are drawn.
        const i64 count = static_cast<i64>(impl->lines.size());
        const i64 centre = static_cast<i64>(static_cast<double>(count) * fraction);
        const i64 first = std::max<i64>(centre - 100, 0);
        const i64 end = std::min<i64>(centre + 100, count);
        // Widest counter among the drawn rows: counts 7 and 120 give 3, which pads the 7 so that
        // the texts line up. At 0, when collapsed, counters print unpadded.
        int width = 0;
        if (expanded) {
            for (i64 i = first; i < end; ++i) {
                const Line& line = impl->lines[static_cast<size_t>(i)];
                if (line.count > 1) {
                    width = std::max(width, digits_of(line.count));
                }
            }
        }
        if (impl->font != nullptr) {
            ImGui::PushFont(impl->font);
        }
        ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(KavoGuiScale(4), KavoGuiScale(1)));
        // Measured after the font and spacing are pushed, so that the fillers use the height of
        // the real rows.
        const float lineHeight = ImGui::GetTextLineHeightWithSpacing();
        if (first > 0) {
            ImGui::InvisibleButton("Fill", ImVec2(1, static_cast<float>(first) * lineHeight));
        }
        for (i64 i = first; i < end; ++i) {
            const Line& line = impl->lines[static_cast<size_t>(i)];
            ImGui::PushID(static_cast<int>(i));
            if (line.count < 2) {
                ImGui::Text("%*s", width, "");
            } else {
                ImGui::TextColored(im(color_orange()), "%*d", width, line.count);
                KavoTooltip("Duplicate message count");
            }
            ImGui::SameLine();
            ImGui::PushStyleColor(ImGuiCol_Text, im(level_color(line.level)));
            // Unformatted, because a log message may contain percent signs. The click and hover
            // tests below refer to this item, so no other item may come between.
            ImGui::TextUnformatted(line.text.c_str());
            ImGui::PopStyleColor();
            if (ImGui::IsItemClicked(ImGuiMouseButton_Left) && window != nullptr) {
                window->setClipboardText(line.time + " " + line.text);
            }
            if (ImGui::IsItemHovered()) {
                ImGui::SetTooltip("%s %s", line.time.c_str(), line.text.c_str());
            }
            ImGui::PopID();
            // Leaves after PopID, which keeps the ID stack balanced.
            if (!expanded) {
                break;
            }
        }
        if (end < count) {
            ImGui::InvisibleButton("Fill", ImVec2(1, static_cast<float>(count - end) * lineHeight));
        }
        // The cursor is now below the last row and filler, so this scrolls to the end. Clearing
        // the flag lets the user scroll freely until the next add or clear.
        if (impl->scrollToEnd) {
            ImGui::SetScrollHereY(0.5f);
            impl->scrollToEnd = false;
        }
        ImGui::PopStyleVar();
        if (impl->font != nullptr) {
            ImGui::PopFont();
        }
        ImGui::EndChild();

        ImGui::SameLine(avail.x - KavoGuiScale(80));
        ImGui::BeginChild("Overlay", ImVec2(KavoGuiScale(80), KavoGuiScale(26)));
        // Room for four UTF-8 bytes and the terminator; this code point takes three.
        char glyph[5];
        ImTextCharToUtf8(glyph, 0xE14D);
        if (KavoSquareButton(glyph) && window != nullptr) {
            // Built here because allLinesText would lock the mutex already held.
            std::string all;
            for (const Line& line : impl->lines) {
                all += line.time + " " + line.text + "\n";
            }
            window->setClipboardText(all);
        }
        KavoTooltip("Copy log to clipboard");
        ImGui::SameLine();
        clearRequested = ImGui::Button("Clear");
        ImGui::EndChild();
    }
    // The click is acted on only after the block has released the mutex, since clear locks it
    // again.
    if (clearRequested) {
        clear();
    }
}

void GuiConsole::drawLastLine() {
    std::lock_guard<std::mutex> lock(impl->mutex);
    if (impl->font != nullptr) {
        ImGui::PushFont(impl->font);
    }
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(KavoGuiScale(4), KavoGuiScale(1)));
    if (!impl->lines.empty()) {
        const Line& line = impl->lines.back();
        if (line.count > 1) {
            ImGui::TextColored(im(color_orange()), "%d", line.count);
            ImGui::SameLine();
        }
        ImGui::PushStyleColor(ImGuiCol_Text, im(level_color(line.level)));
        ImGui::TextUnformatted(line.text.c_str());
        ImGui::PopStyleColor();
    }
    ImGui::PopStyleVar();
    if (impl->font != nullptr) {
        ImGui::PopFont();
    }
}

} // namespace Kavo
