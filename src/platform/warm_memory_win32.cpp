#include "platform/warm_memory.h"

namespace zorvi {

// The Windows heap gives no such control; its start-up does without.
void reserveWarmHeap(WarmHeap& heap, size_t) { heap.count = 0; }

void warmHeap(WarmHeap& heap) { heap.count = 0; }

void releaseWarmHeap(WarmHeap& heap) { heap.count = 0; }

void findSharedSegments(WarmSegments& segments) { segments.count = 0; }

void warmSharedSegments(const WarmSegments&) {}

}  // namespace zorvi
