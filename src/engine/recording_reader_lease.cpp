/*
 * Ties a reader's two release calls to the lifetime of a movable handle. create() stores the
 * reader and id in an Impl, and destroying that Impl through reset(), move assignment or the
 * destructor ends the lease once.
 */
#include "engine/recording_reader_lease.h"

#include <new>
#include <utility>

namespace Kavo {

struct RecordingReaderLease::Impl {
    RecordingReaderInterface* reader = nullptr;
    i32 id = -1;

    ~Impl() {
        if (reader != nullptr) {
            reader->release();
            reader->release(id);
        }
    }
};

RecordingReaderLease RecordingReaderLease::New::create(RecordingReaderInterface* reader, i32 id) {
    RecordingReaderLease lease;
    // When this allocation fails, no Impl exists to call the reader, so the id is not released
    // here.
    lease.impl_.reset(new (std::nothrow) Impl());
    if (lease.impl_) {
        lease.impl_->reader = reader;
        lease.impl_->id = id;
    }
    return lease;
}

RecordingReaderLease::RecordingReaderLease() = default;
RecordingReaderLease::~RecordingReaderLease() = default;
RecordingReaderLease::RecordingReaderLease(RecordingReaderLease&& other) noexcept = default;
RecordingReaderLease& RecordingReaderLease::operator=(RecordingReaderLease&& other) noexcept {
    if (this != &other) {
        impl_.reset();
        impl_ = std::move(other.impl_);
    }
    return *this;
}

void RecordingReaderLease::reset() {
    impl_.reset();
}

i32 RecordingReaderLease::id() const {
    return impl_ ? impl_->id : -1;
}

} // namespace Kavo
