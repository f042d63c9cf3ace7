#pragma once
// LargeVec<T>: a std::vector for buffers of megabytes that are filled once
// (loaded models, whole files read for parsing). Blocks of a megabyte or more
// are their own huge-page mappings (platform::map_huge_page_buffer), so
// filling them takes a few faults per 2 MiB instead of one per 4 KiB page;
// smaller blocks come from the heap as usual.
//
// resize() leaves new elements of plain types (integers, floats, records of
// them) unwritten, as new T does: fill what you resize. assign() and
// resize(n, value) write as usual.

#include <cstddef>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "platform/memory_advice.h"
#include "utils/types.h"

namespace Kavo {

constexpr size_t kLargeBufferMinBytes = size_t{1} << 20;

template <typename T> class LargeBufferAllocator {
public:
    using value_type = T;

    LargeBufferAllocator() noexcept = default;
    template <typename U> LargeBufferAllocator(const LargeBufferAllocator<U>&) noexcept {}

    T* allocate(size_t n) {
        if (n > SIZE_MAX / sizeof(T)) {
            throw std::bad_array_new_length();
        }
        const size_t bytes = n * sizeof(T);
        if (bytes < kLargeBufferMinBytes) {
            return static_cast<T*>(::operator new(bytes));
        }
        void* p = platform::map_huge_page_buffer(bytes);
        if (p == nullptr) {
            throw std::bad_alloc();
        }
        return static_cast<T*>(p);
    }

    void deallocate(T* p, size_t n) noexcept {
        const size_t bytes = n * sizeof(T);
        if (bytes < kLargeBufferMinBytes) {
            ::operator delete(p);
        } else {
            platform::release_huge_page_buffer(p, bytes);
        }
    }

    // Default-initialising: a resize does not write plain elements.
    template <typename U> void construct(U* p) noexcept(noexcept(::new (static_cast<void*>(p)) U)) {
        ::new (static_cast<void*>(p)) U;
    }
    template <typename U, typename... Args> void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }

    template <typename U> bool operator==(const LargeBufferAllocator<U>&) const noexcept { return true; }
    template <typename U> bool operator!=(const LargeBufferAllocator<U>&) const noexcept { return false; }
};

template <typename T> using LargeVec = std::vector<T, LargeBufferAllocator<T>>;

// The whole file at path into out (utils/file.cpp), read straight into its
// huge pages with no zero fill first: false, out empty, on any failure
// including a short read. A missing file gives false without a message.
bool read_entire_file(const std::string& path, LargeVec<u8>* out);

} // namespace Kavo
