/*
 * Keeps released large blocks in a mutex-guarded pool keyed by size and hands them back to
 * requests of the same size. Small blocks, blocks with no same-size match and releases over the
 * cap go straight to operator new and delete.
 */
#include "scsi/BufferAllocator.h"

#include <map>
#include <mutex>
#include <vector>

namespace buffers {

namespace {

struct Store {
    std::mutex mutex;
    std::multimap<size_t, void*> kept; // released blocks by size
    size_t keptBytes = 0;
    // Frees whatever is still kept when the store is destroyed at exit.
    ~Store() {
        for (auto& [size, memory] : kept) {
            ::operator delete(memory);
        }
    }
};

Store& TheStore() {
    static Store store;
    return store;
}

} // namespace

void* Allocate(size_t bytes) {
    if (bytes >= kReusedFrom) {
        Store& store = TheStore();
        std::lock_guard lock(store.mutex);
        // Only an exact size match is reused, so a 1 MiB request does not take a kept 2 MiB block.
        if (const auto it = store.kept.find(bytes); it != store.kept.end()) {
            void* memory = it->second;
            store.kept.erase(it);
            store.keptBytes -= bytes;
            return memory;
        }
    }
    return ::operator new(bytes);
}

void Release(void* memory, size_t bytes) {
    if (!memory) {
        return;
    }
    if (bytes >= kReusedFrom) {
        Store& store = TheStore();
        std::lock_guard lock(store.mutex);
        // A block that would push the pool past kMaxKept is freed instead of kept.
        if (store.keptBytes + bytes <= kMaxKept) {
            store.kept.emplace(bytes, memory);
            store.keptBytes += bytes;
            return;
        }
    }
    ::operator delete(memory);
}

} // namespace buffers
