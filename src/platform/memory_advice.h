#pragma once
// Advice to the kernel about large buffers.

#include <cstddef>

namespace Kavo::platform {

// Asks for transparent huge pages behind the whole 2 MiB pages inside
// [data, data + bytes), before the buffer is first written: a buffer of tens
// of megabytes then costs a few hundred page faults instead of thousands,
// which is most of what filling a fresh buffer costs where faults are slow.
// Advice only: smaller buffers, and systems without huge pages, are left as
// they are. Returns whether the kernel took the advice.
bool advise_huge_pages(void* data, std::size_t bytes);

} // namespace Kavo::platform
