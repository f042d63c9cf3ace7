#pragma once
// Kavo::RecordingReaderLease: an owning handle to one lease on a raw-recording
// reader, handed out to a capture thread. Ending the lease releases it with
// the reader: first the reader-wide release, then the release of this id.

#include <memory>

#include "utils/types.h"

namespace Kavo {

// The release operations a raw-recording reader offers its leases.
class RecordingReaderInterface {
public:
    virtual ~RecordingReaderInterface() = default;
    virtual void release() = 0;
    virtual void release(i32 id) = 0;
};

class RecordingReaderLease {
public:
    struct New {
        // reader must outlive the lease. Empty handle when allocation fails.
        static RecordingReaderLease create(RecordingReaderInterface* reader, i32 id);
    };

    RecordingReaderLease();
    ~RecordingReaderLease(); // releases the lease
    RecordingReaderLease(RecordingReaderLease&& other) noexcept;
    RecordingReaderLease& operator=(RecordingReaderLease&& other) noexcept; // releases the old lease first
    RecordingReaderLease(const RecordingReaderLease&) = delete;
    RecordingReaderLease& operator=(const RecordingReaderLease&) = delete;

    bool isValid() const { return impl_ != nullptr; }
    void reset();   // releases the lease
    i32 id() const; // -1 for an empty handle

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

} // namespace Kavo
