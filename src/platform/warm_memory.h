// Faulting memory in ahead of its first use, on a thread that would
// otherwise idle. A page's first write costs a fault, a few microseconds on
// the thread that makes it; the GL thread makes thousands of them before its
// first frame. Warming heap space on another thread while the window opens
// takes that cost off the GL thread, and warming the window's back buffer
// while the scene is built takes it off the rasterizer's. The POSIX back end is
// warm_memory_posix.cpp (glibc; nothing with other allocators or under the
// address sanitizer), the Win32 one warm_memory_win32.cpp (nothing).
#pragma once

#include <cstddef>

namespace zorvi {

inline constexpr int kMaxWarmBlocks = 16;

// Heap blocks set aside for warming, then handed back to the heap.
struct WarmHeap {
    void* blocks[kMaxWarmBlocks];
    int count;
};

// Sets aside about `bytes` of heap in blocks, and keeps large allocations and
// freed space in the heap from then on, so that what is warmed stays the
// heap's. Sets nothing aside where the allocator allows no such thing. Call
// it on the thread whose allocations it is for (the heap is that thread's),
// before them.
void reserveWarmHeap(WarmHeap& heap, size_t bytes);

// On any thread: writes every page of each block and frees it, so that the
// heap's next allocations find pages already faulted in. A fork after this
// makes the pages copy-on-write again: warm after it.
void warmHeap(WarmHeap& heap);

// Hands the blocks back unwarmed, where no thread could be had for warmHeap.
void releaseWarmHeap(WarmHeap& heap);

inline constexpr int kMaxWarmSegments = 8;

// The System V shared memory segments the process has attached for writing,
// which under X11 hold the window's back buffer (the GL driver shares it with
// the server): the rasterizer's threads otherwise fault its pages in during
// the first frame, one by one against each other.
struct WarmSegments {
    void* base[kMaxWarmSegments];
    size_t size[kMaxWarmSegments];
    int count;
};

// Finds them (none where the system cannot tell).
void findSharedSegments(WarmSegments& segments);

// On any thread: faults every page of each segment in as written, without
// writing to it, so that the segments may be in use meanwhile.
void warmSharedSegments(const WarmSegments& segments);

}  // namespace zorvi
