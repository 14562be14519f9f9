/*
 * Copies the GL back buffer into memory the consumer can read. With pixel buffers readFrame starts
 * the transfer of its own frame and then maps the one left pending by the call before, so frames
 * come out one call late and finishReadback has to fetch the last. pendingSlot carries that frame
 * between calls, and non-null pixels in a buffered slot mean its buffer is still mapped.
 * initReadback must run first, since it picks the path, the byte order and the slot storage.
 */
#include "readback.h"

#include <cstdio>
#include <cstring>

#include "platform/window.h"

namespace zorvi {
namespace {

// Pixel buffer objects are core from GL 2.1; a lower or unreadable version needs the extension
// instead.
bool hasPixelBuffers() {
    const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    int major = 0;
    int minor = 0;
    if (version && std::sscanf(version, "%d.%d", &major, &minor) == 2 &&
        (major > 2 || (major == 2 && minor >= 1)))
        return true;
    const char* extensions = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
    return extensions && std::strstr(extensions, "GL_ARB_pixel_buffer_object") != nullptr;
}

template <typename F>
void entryPoint(F& function, const char* name) {
    function = reinterpret_cast<F>(glEntryPoint(name));
}

GLenum readFormat(const FrameReadback& r) { return r.rgbOrder ? GL_RGBA : GL_BGRA; }

}  // namespace

void initReadback(FrameReadback& r, int width, int height) {
    r.width = width;
    r.height = height;
    r.bytes = size_t(width) * size_t(height) * 4;
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    GLint format = 0;
    GLint type = 0;
    glGetIntegerv(GL_IMPLEMENTATION_COLOR_READ_FORMAT, &format);
    glGetIntegerv(GL_IMPLEMENTATION_COLOR_READ_TYPE, &type);
    // If the queries are unknown to the driver, format and type stay 0 and the order falls back to
    // blue, green, red.
    r.rgbOrder = format == GL_RGBA && type == GL_UNSIGNED_BYTE;
    glGetError();  // the two queries are not in every GL

    if (hasPixelBuffers()) {
        entryPoint(r.glGenBuffers, "glGenBuffers");
        entryPoint(r.glDeleteBuffers, "glDeleteBuffers");
        entryPoint(r.glBindBuffer, "glBindBuffer");
        entryPoint(r.glBufferData, "glBufferData");
        entryPoint(r.glMapBuffer, "glMapBuffer");
        entryPoint(r.glUnmapBuffer, "glUnmapBuffer");
        // One missing entry point is enough to fall back to plain memory.
        r.buffered = r.glGenBuffers && r.glDeleteBuffers && r.glBindBuffer && r.glBufferData &&
                     r.glMapBuffer && r.glUnmapBuffer;
    }
    for (ReadSlot& slot : r.slots) {
        if (!r.buffered) {
            slot.memory.resize(r.bytes);
            continue;
        }
        r.glGenBuffers(1, &slot.buffer);
        r.glBindBuffer(GL_PIXEL_PACK_BUFFER, slot.buffer);
        r.glBufferData(GL_PIXEL_PACK_BUFFER, GLsizeiptr(r.bytes), nullptr, GL_STREAM_READ);
    }
    // With a pack buffer left bound, glReadPixels would take its pointer as an offset into that
    // buffer.
    if (r.buffered) r.glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
}

bool readFrame(FrameReadback& r, int64_t frame, int slot, FinishedFrame& finished) {
    ReadSlot& s = r.slots[slot];
    if (!r.buffered) {
        glReadPixels(0, 0, r.width, r.height, readFormat(r), GL_UNSIGNED_BYTE, s.memory.data());
        s.pixels = s.memory.data();
        finished = {frame, slot, s.pixels};
        return true;
    }
    // The old mapping has to go before glReadPixels, because GL refuses to write into a mapped
    // buffer.
    r.glBindBuffer(GL_PIXEL_PACK_BUFFER, s.buffer);
    // Back from the consumer: mapped since its frame was handed on.
    if (s.pixels) r.glUnmapBuffer(GL_PIXEL_PACK_BUFFER);
    s.pixels = nullptr;
    // The null pointer is offset 0 in the bound buffer, so the call need not wait for the pixels.
    glReadPixels(0, 0, r.width, r.height, readFormat(r), GL_UNSIGNED_BYTE, nullptr);
    r.glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    // The earlier frame must be taken out before pendingSlot is overwritten. If frame 5 is pending
    // and frame 6 is read, this hands on frame 5 and 6 becomes pending.
    const bool ready = finishReadback(r, finished);
    r.pendingSlot = slot;
    r.pendingFrame = frame;
    return ready;
}

bool finishReadback(FrameReadback& r, FinishedFrame& finished) {
    if (r.pendingSlot < 0) return false;
    ReadSlot& s = r.slots[r.pendingSlot];
    r.glBindBuffer(GL_PIXEL_PACK_BUFFER, s.buffer);
    // Mapping waits for the transfer if it is still running. The buffer stays mapped after it is
    // unbound, until readFrame reuses the slot or freeReadback runs.
    s.pixels = static_cast<const uint8_t*>(r.glMapBuffer(GL_PIXEL_PACK_BUFFER, GL_READ_ONLY));
    r.glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    finished = {r.pendingFrame, r.pendingSlot, s.pixels};
    r.pendingSlot = -1;
    r.pendingFrame = 0;
    return true;
}

void freeReadback(FrameReadback& r) {
    if (r.buffered) {
        for (ReadSlot& s : r.slots) {
            r.glBindBuffer(GL_PIXEL_PACK_BUFFER, s.buffer);
            if (s.pixels) r.glUnmapBuffer(GL_PIXEL_PACK_BUFFER);
            r.glDeleteBuffers(1, &s.buffer);
            s = ReadSlot{};
        }
        r.glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    }
    r.pendingSlot = -1;
    r.pendingFrame = 0;
}

}  // namespace zorvi
