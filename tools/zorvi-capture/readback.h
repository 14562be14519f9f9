// Reading finished frames back from GL, 4 bytes a pixel in the order the
// driver reads fastest (red, green, blue or blue, green, red; the fourth
// unused), rows bottom-up. The frames go round a ring of slots that the
// consumer hands back when it is done with one.
//
// Where the driver has pixel buffer objects each slot is one: frame k is read
// into its slot while the next frame is drawn, and mapped only then, so that
// on a GPU the transfer overlaps the drawing; the consumer reads the mapped
// memory itself, and the slot is unmapped when it comes back. Elsewhere a slot
// is plain memory and each frame is read at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "scene/gl_api.h"

namespace zorvi {

inline constexpr int kReadSlots = 4;

struct ReadSlot {
    GLuint buffer = 0;                // with pixel buffer objects
    std::vector<uint8_t> memory;      // without
    const uint8_t* pixels = nullptr;  // the frame, while the consumer has the slot
};

struct FinishedFrame {
    int64_t frame;
    int slot;
    const uint8_t* pixels;
};

struct FrameReadback {
    int width = 0;
    int height = 0;
    size_t bytes = 0;
    bool rgbOrder = false;  // red, green, blue; else blue, green, red
    bool buffered = false;  // pixel buffer objects in use
    ReadSlot slots[kReadSlots];
    int pendingSlot = -1;  // read but not yet mapped
    int64_t pendingFrame = 0;
    PFNGLGENBUFFERSPROC glGenBuffers = nullptr;
    PFNGLDELETEBUFFERSPROC glDeleteBuffers = nullptr;
    PFNGLBINDBUFFERPROC glBindBuffer = nullptr;
    PFNGLBUFFERDATAPROC glBufferData = nullptr;
    PFNGLMAPBUFFERPROC glMapBuffer = nullptr;
    PFNGLUNMAPBUFFERPROC glUnmapBuffer = nullptr;
};

// With the window's GL context current.
void initReadback(FrameReadback& readback, int width, int height);

// Reads the back buffer, which holds frame `frame`, into `slot`, a slot the
// consumer does not hold. Returns true with a finished frame for the consumer
// (this one, or with pixel buffers the one read before), false when none is
// ready yet. A finished frame without pixels is one the driver could not map.
bool readFrame(FrameReadback& readback, int64_t frame, int slot, FinishedFrame& finished);

// The frame still in flight, if any.
bool finishReadback(FrameReadback& readback, FinishedFrame& finished);

void freeReadback(FrameReadback& readback);

}  // namespace zorvi
