#include "platform/warm_memory.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__)
#include <malloc.h>
#define ZORVI_WARM_HEAP 1
#endif

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace zorvi {

#if ZORVI_WARM_HEAP

namespace {

// Below glibc's largest mmap threshold, so that every block comes from the heap.
constexpr size_t kBlockBytes = size_t(8) << 20;

}  // namespace

void reserveWarmHeap(WarmHeap& heap, size_t bytes) {
    // Large blocks from the heap, not from mappings of their own (each of
    // which starts unfaulted), and freed space kept.
    mallopt(M_MMAP_THRESHOLD, static_cast<int>(kBlockBytes * 2));
    mallopt(M_TRIM_THRESHOLD, static_cast<int>(kBlockBytes * kMaxWarmBlocks * 2));
    heap.count = 0;
    for (size_t got = 0; got < bytes && heap.count < kMaxWarmBlocks; got += kBlockBytes) {
        void* block = std::malloc(kBlockBytes);
        if (!block) break;
        heap.blocks[heap.count++] = block;
    }
}

void warmHeap(WarmHeap& heap) {
    // Lowest first: the heap hands out its lowest free space first. Cleared
    // with explicit_bzero: the compiler drops a plain memset of memory that
    // is freed right after.
    for (int i = 0; i < heap.count; ++i) {
        explicit_bzero(heap.blocks[i], kBlockBytes);
        std::free(heap.blocks[i]);
        heap.blocks[i] = nullptr;
    }
    heap.count = 0;
}

void releaseWarmHeap(WarmHeap& heap) {
    for (int i = 0; i < heap.count; ++i) std::free(heap.blocks[i]);
    heap.count = 0;
}

#else

void reserveWarmHeap(WarmHeap& heap, size_t) { heap.count = 0; }

void warmHeap(WarmHeap& heap) { heap.count = 0; }

void releaseWarmHeap(WarmHeap& heap) { heap.count = 0; }

#endif

#if defined(__linux__) && defined(MADV_POPULATE_WRITE)

void findSharedSegments(WarmSegments& segments) {
    segments.count = 0;
    FILE* maps = std::fopen("/proc/self/maps", "r");
    if (!maps) return;
    char line[512];
    while (segments.count < kMaxWarmSegments && std::fgets(line, sizeof line, maps)) {
        // "start-end perms offset device inode path"; attached segments are
        // named /SYSV followed by their key.
        unsigned long long start = 0;
        unsigned long long end = 0;
        char perms[8] = {};
        if (std::sscanf(line, "%llx-%llx %7s", &start, &end, perms) != 3) continue;
        if (perms[1] != 'w' || perms[3] != 's' || !std::strstr(line, " /SYSV")) continue;
        segments.base[segments.count] = reinterpret_cast<void*>(static_cast<uintptr_t>(start));
        segments.size[segments.count] = static_cast<size_t>(end - start);
        ++segments.count;
    }
    std::fclose(maps);
}

void warmSharedSegments(const WarmSegments& segments) {
    for (int i = 0; i < segments.count; ++i) {
        // Kernels before 5.14 refuse; the pages then fault where they are
        // first written, as they would anyway. A segment detached meanwhile
        // is refused too.
        madvise(segments.base[i], segments.size[i], MADV_POPULATE_WRITE);
    }
}

#else

void findSharedSegments(WarmSegments& segments) { segments.count = 0; }

void warmSharedSegments(const WarmSegments&) {}

#endif

}  // namespace zorvi
