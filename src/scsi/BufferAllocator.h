#pragma once

// The allocator of message buffers. Large buffers (image blocks, flash reads) come from a
// process-wide store of released ones before new memory is asked for: a page of image data is
// hundreds of megabytes in blocks of a megabyte, and memory the system takes back must be
// faulted in and cleared again for the next page. Elements are left as they are unless a value
// is given, so a buffer about to be filled is not cleared first.

#include <cstddef>
#include <new>
#include <utility>

namespace buffers {

// Blocks of at least this size are kept for reuse, up to kMaxKept bytes in all.
inline constexpr size_t kReusedFrom = 256 * 1024;
inline constexpr size_t kMaxKept = 256 * 1024 * 1024;

void* Allocate(size_t bytes);
void Release(void* memory, size_t bytes);

template <class T> struct Allocator {
    using value_type = T;
    Allocator() = default;
    template <class U> Allocator(const Allocator<U>&) noexcept {}

    T* allocate(size_t count) { return static_cast<T*>(Allocate(count * sizeof(T))); }
    void deallocate(T* memory, size_t count) noexcept { Release(memory, count * sizeof(T)); }

    // Default-initialization: no value means the caller fills the element itself.
    template <class U> void construct(U* at) noexcept { ::new (static_cast<void*>(at)) U; }
    template <class U, class... Args> void construct(U* at, Args&&... args) {
        ::new (static_cast<void*>(at)) U(std::forward<Args>(args)...);
    }

    template <class U> bool operator==(const Allocator<U>&) const noexcept { return true; }
};

} // namespace buffers
