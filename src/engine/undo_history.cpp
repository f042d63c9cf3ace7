#include "engine/undo_history.h"

#include <algorithm>
#include <limits>
#include <new>
#include <utility>

namespace Kavo {

namespace {

using Config::Change;
using Config::FieldDescriptor;
using Config::FieldType;
using Config::ProjectSettings;
using StepKind = UndoHistory::StepKind;

// A merge window start that counts as expired for every later edit.
constexpr r64 kExpiredMergeStart = -std::numeric_limits<r64>::infinity();

u64 mix64(u64 x) {
    // splitmix64 finaliser: every input bit reaches every output bit.
    x ^= x >> 30;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 27;
    x *= 0x94D049BB133111EBull;
    x ^= x >> 31;
    return x;
}

void trim_oldest(std::vector<UndoStep>* stack) {
    if (stack->size() > static_cast<size_t>(UndoHistory::kMaxSteps)) {
        const auto excess = static_cast<std::ptrdiff_t>(stack->size() - UndoHistory::kMaxSteps);
        stack->erase(stack->begin(), stack->begin() + excess);
    }
}

// Whether every list of the two records has the same length (an in-place
// restore then keeps every element where it is).
bool same_shape(const ProjectSettings& a, const ProjectSettings& b) {
    std::vector<Change> changes;
    a.diff(b, &changes);
    for (const Change& change : changes) {
        if (change.newValue.type == FieldType::Vector) {
            return false;
        }
    }
    return true;
}

} // namespace

UndoRequest undo_request_from_input(const UndoInput& input) {
    const bool keysUsable = input.zPressed && input.ctrlHeld && !input.altHeld && !input.superHeld &&
                            input.guiVisible && !input.guiWantsKeyboard;
    UndoRequest request;
    request.undo = (keysUsable && !input.shiftHeld) || input.undoEventRaised;
    request.redo = (keysUsable && input.shiftHeld) || input.redoEventRaised;
    return request;
}

u64 undo_merge_key(const std::vector<const FieldDescriptor*>& fields) {
    if (fields.empty()) {
        return 0;
    }
    // The set of distinct fields, in address order: independent of the order
    // of the changes and of how often a field occurs.
    std::vector<const FieldDescriptor*> set(fields);
    std::sort(set.begin(), set.end());
    set.erase(std::unique(set.begin(), set.end()), set.end());
    u64 key = 0x9E3779B97F4A7C15ull;
    for (const FieldDescriptor* field : set) {
        key = mix64(key ^ mix64(static_cast<u64>(reinterpret_cast<uintptr_t>(field))));
    }
    return key != 0 ? key : 1; // 0 means "nothing retained"
}

struct UndoHistory::Impl {
    bool initialised = false;
    ProjectSettings snapshot;
    bool pending = false;
    UndoStep pendingStep;
    std::vector<UndoStep> undoStack; // oldest first
    std::vector<UndoStep> redoStack; // oldest first
    r64 mergeStart = kExpiredMergeStart;
    u64 lastMergeKey = 0;

    // Reused per frame; the changes point into the compared records and are
    // cleared before either record changes.
    std::vector<Change> changes;
    std::vector<const FieldDescriptor*> retained;

    void openStep(StepKind kind, r64 now);
    void commitPending();
    void restore(UndoHost& host, std::vector<UndoStep>* from, std::vector<UndoStep>* to);
};

void UndoHistory::Impl::openStep(StepKind kind, r64 now) {
    if (pending) {
        // The edit is still going on (no quiet frame since the step opened):
        // the step keeps the state from before the edit began, which the
        // snapshot no longer holds. A structural change on the way makes the
        // whole step structural.
        if (kind == StepKind::Rebuild) {
            pendingStep.kind = StepKind::Rebuild;
        }
    } else {
        pendingStep.kind = kind;
        pendingStep.settings = snapshot;
        pending = true;
    }
    mergeStart = kind == StepKind::InPlace ? now : kExpiredMergeStart;
}

void UndoHistory::Impl::commitPending() {
    undoStack.push_back(std::move(pendingStep));
    pendingStep = UndoStep{};
    pending = false;
    redoStack.clear();
}

void UndoHistory::Impl::restore(UndoHost& host, std::vector<UndoStep>* from, std::vector<UndoStep>* to) {
    ProjectSettings& live = host.getProjectSettings();
    UndoStep& top = from->back();
    to->push_back(UndoStep{top.kind, live});
    snapshot = top.settings;
    if (top.kind == StepKind::InPlace && same_shape(live, top.settings)) {
        // Copied over the live record, not moved: with every list of the same
        // length each element is assigned in place, so the entities' pointers
        // into the record stay valid.
        live = top.settings;
    } else {
        host.requestProjectSettings(top.settings);
    }
    from->pop_back();
    mergeStart = kExpiredMergeStart;
}

UndoHistory UndoHistory::New::create() {
    UndoHistory history;
    history.impl_.reset(new (std::nothrow) Impl());
    return history;
}

UndoHistory::UndoHistory() = default;
UndoHistory::~UndoHistory() = default;
UndoHistory::UndoHistory(UndoHistory&& other) noexcept = default;
UndoHistory& UndoHistory::operator=(UndoHistory&& other) noexcept {
    if (this != &other) {
        impl_.reset(); // the old history goes before the new one takes its place
        impl_ = std::move(other.impl_);
    }
    return *this;
}

void UndoHistory::reset() {
    impl_.reset();
}

void UndoHistory::update(UndoHost& host) {
    if (!impl_) {
        return;
    }
    Impl& h = *impl_;
    ProjectSettings& live = host.getProjectSettings();
    const r64 now = host.nowSeconds();

    if (!h.initialised) {
        h.snapshot = live;
        h.initialised = true;
        return;
    }

    h.changes.clear();
    live.diff(h.snapshot, &h.changes);

    h.retained.clear();
    bool structural = false;
    for (const Change& change : h.changes) {
        if (change.field->ignoredByUndo) {
            continue;
        }
        h.retained.push_back(change.field);
        if (!change.field->mergeEdits || change.newValue.type == FieldType::Vector) {
            structural = true;
        }
    }
    const u64 mergeKey = undo_merge_key(h.retained);

    const bool mergesIntoLast = !structural && (mergeKey == 0 || mergeKey == h.lastMergeKey) &&
                                (h.retained.empty() || now - h.mergeStart <= kMergeWindowSeconds);
    if (!mergesIntoLast) {
        h.openStep(structural ? StepKind::Rebuild : StepKind::InPlace, now);
    }
    if (mergeKey != 0) {
        h.lastMergeKey = mergeKey;
    }

    // Neither record changed since the diff: no changes means they are equal
    // (ignored fields included), so the edit is over.
    const bool changed = !h.changes.empty();
    h.changes.clear();
    if (h.pending && !changed) {
        h.commitPending();
    }
    if (changed) {
        h.snapshot = live;
    }

    const UndoRequest request = host.getUndoRequest();
    if ((request.undo || request.redo) && h.pending) {
        // An edit still going on is committed first, so the undo takes back
        // that edit; left pending it would commit its stale restore point
        // after the undo and empty the redo stack.
        h.commitPending();
    }
    if (request.undo && !h.undoStack.empty()) {
        h.restore(host, &h.undoStack, &h.redoStack);
    }
    if (request.redo && !h.redoStack.empty()) {
        h.restore(host, &h.redoStack, &h.undoStack);
    }
    trim_oldest(&h.undoStack);
    trim_oldest(&h.redoStack);
}

bool UndoHistory::canUndo() const {
    return impl_ && !impl_->undoStack.empty();
}

bool UndoHistory::canRedo() const {
    return impl_ && !impl_->redoStack.empty();
}

i32 UndoHistory::undoCount() const {
    return impl_ ? static_cast<i32>(impl_->undoStack.size()) : 0;
}

i32 UndoHistory::redoCount() const {
    return impl_ ? static_cast<i32>(impl_->redoStack.size()) : 0;
}

bool UndoHistory::hasPendingStep() const {
    return impl_ && impl_->pending;
}

UndoHistory::StepKind UndoHistory::undoTopKind() const {
    return canUndo() ? impl_->undoStack.back().kind : StepKind::InPlace;
}

UndoHistory::StepKind UndoHistory::redoTopKind() const {
    return canRedo() ? impl_->redoStack.back().kind : StepKind::InPlace;
}

} // namespace Kavo
