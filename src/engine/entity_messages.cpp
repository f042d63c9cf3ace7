/*
 * Stores error and warning texts by entity uuid and hands them out as pointers into the stored
 * strings, not as copies. The add and collect methods all work on one map, and a pointer to member
 * picks the errors or the warnings, so a single walk serves both. The children lookup is set
 * separately and drives the recursion. A handle without an Impl ignores writes and collects
 * nothing.
 */
#include "engine/entity_messages.h"

#include <cstring>
#include <new>
#include <unordered_map>
#include <utility>

namespace Kavo {

namespace {

struct UuidWordsHash {
    size_t operator()(const Uuid& u) const noexcept { return static_cast<size_t>(u.low() ^ u.high()); }
};

struct Messages {
    std::vector<std::string> errors;
    std::vector<std::string> warnings;
};

// Compares contents, not addresses, so an equal text from another entity, or one added twice to
// the same entity, appears once. With "No signal" already in out, the list "No signal", "Late"
// adds only "Late".
void append_unique(const std::vector<std::string>& texts, std::vector<const char*>& out) {
    for (const std::string& text : texts) {
        bool present = false;
        for (const char* existing : out) {
            if (std::strcmp(existing, text.c_str()) == 0) {
                present = true;
                break;
            }
        }
        if (!present) {
            out.push_back(text.c_str());
        }
    }
}

} // namespace

struct EntityMessages::Impl {
    std::unordered_map<Uuid, Messages, UuidWordsHash> board{8};
    ChildrenLookup childrenOf;

    Impl() { board.max_load_factor(1.0f); }

    // Recursion ends where the lookup gives no children, so the lookup must describe a tree
    // without cycles.
    bool collect(const Uuid& entity, std::vector<const char*>& out, bool recursive,
                 std::vector<std::string> Messages::*list) const {
        bool found = false;
        if (auto it = board.find(entity); it != board.end()) {
            const std::vector<std::string>& texts = it->second.*list;
            append_unique(texts, out);
            // An entity that has only warnings still has an entry, with an empty errors list, so
            // finding the entry is not enough. A text skipped as a duplicate still counts as
            // found.
            found = !texts.empty();
        }
        if (recursive && childrenOf) {
            std::vector<Uuid> children;
            childrenOf(entity, &children);
            for (const Uuid& child : children) {
                // The call stands left of || so that later children are still walked once an
                // earlier one had messages.
                found = collect(child, out, true, list) || found;
            }
        }
        return found;
    }
};

EntityMessages EntityMessages::New::create() {
    EntityMessages messages;
    messages.impl_.reset(new (std::nothrow) Impl());
    return messages;
}

EntityMessages::EntityMessages() = default;
EntityMessages::~EntityMessages() = default;
EntityMessages::EntityMessages(EntityMessages&& other) noexcept = default;
EntityMessages& EntityMessages::operator=(EntityMessages&& other) noexcept {
    // Without this test a self-assignment would destroy its own board.
    if (this != &other) {
        impl_.reset();
        impl_ = std::move(other.impl_);
    }
    return *this;
}

void EntityMessages::reset() {
    impl_.reset();
}

void EntityMessages::setChildrenLookup(ChildrenLookup lookup) {
    if (impl_) {
        impl_->childrenOf = std::move(lookup);
    }
}

void EntityMessages::addError(const Uuid& entity, std::string text) {
    if (impl_) {
        impl_->board[entity].errors.push_back(std::move(text));
    }
}

void EntityMessages::addWarning(const Uuid& entity, std::string text) {
    if (impl_) {
        impl_->board[entity].warnings.push_back(std::move(text));
    }
}

bool EntityMessages::collectErrors(const Uuid& entity, std::vector<const char*>& out, bool recursive) const {
    return impl_ && impl_->collect(entity, out, recursive, &Messages::errors);
}

bool EntityMessages::collectWarnings(const Uuid& entity, std::vector<const char*>& out,
                                     bool recursive) const {
    return impl_ && impl_->collect(entity, out, recursive, &Messages::warnings);
}

void EntityMessages::clear() {
    if (impl_) {
        // Only the texts go; the children lookup stays installed for the next frame.
        impl_->board.clear();
    }
}

} // namespace Kavo
