#pragma once
// Advice to the kernel about large buffers, and buffers laid on huge pages.

#include <cstddef>

namespace Kavo::platform {

// Asks for transparent huge pages behind the whole 2 MiB pages inside
// [data, data + bytes), before the buffer is first written: a buffer of tens
// of megabytes then costs a few hundred page faults instead of thousands,
// which is most of what filling a fresh buffer costs where faults are slow.
// Advice only: smaller buffers, and systems without huge pages, are left as
// they are. Returns whether the kernel took the advice.
bool advise_huge_pages(void* data, std::size_t bytes);

// A fresh zeroed mapping of at least `bytes`, starting on a 2 MiB boundary and
// advised for huge pages before anything touches it, so that every part of
// it, its first and last megabytes included, can be a huge page. The heap
// cannot give that: its large blocks start a few bytes into a mapping that
// the allocator has already written. Null when the mapping fails or bytes is
// 0. Free with release_huge_page_buffer and the same byte count.
void* map_huge_page_buffer(std::size_t bytes);
void release_huge_page_buffer(void* data, std::size_t bytes);

} // namespace Kavo::platform
