// DirectSound back end of the ring device: a primary buffer set to the output
// format and a looping secondary buffer as the ring.
#include "platform/windows_api.h"
#include <mmsystem.h>
#include <dsound.h>

#include "audio/output/ring_device.h"
#include "audio/output/sound_output.h"

namespace zorvi {
namespace {

// State behind the RingDevice table. openRing fills the three interface pointers in turn and
// releaseRing drops those that are not null, so a null pointer means that its step did not
// succeed.
struct DirectSoundRing {
    IDirectSound* sound;
    IDirectSoundBuffer* primary;
    IDirectSoundBuffer* ring;
    WAVEFORMATEX format;
    const char* error;  // the step of the last open that failed
};

DirectSoundRing gRing;  // the process has one sound device

// Buffer loss has to be tested first: DSERR_BUFFERLOST is itself a failing HRESULT, so SUCCEEDED
// alone would report it as failed and the caller would not try a restore.
RingStatus statusOf(HRESULT hr) {
    if (hr == DSERR_BUFFERLOST) return RingStatus::lost;
    return SUCCEEDED(hr) ? RingStatus::ok : RingStatus::failed;
}

// Each error text is set before its step runs, so an early return leaves the right reason for
// openError. Nothing is released here on failure; the caller must call releaseRing, which copes
// with a partial open. Opening over a live device would lose its pointers, as they are nulled
// first.
bool openRing(void* self, void* window) {
    DirectSoundRing& ds = *static_cast<DirectSoundRing*>(self);
    ds.sound = nullptr;
    ds.primary = nullptr;
    ds.ring = nullptr;
    ds.error = "DirectSound found no device";
    if (FAILED(DirectSoundCreate(nullptr, &ds.sound, nullptr))) {
        ds.sound = nullptr;
        return false;
    }
    ds.error = "DirectSound refused the priority level";
    // Setting the primary buffer's format below needs at least the priority level.
    if (FAILED(ds.sound->SetCooperativeLevel(static_cast<HWND>(window), DSSCL_PRIORITY))) return false;

    ds.format = WAVEFORMATEX{};
    ds.format.wFormatTag = kOutputFormat.formatTag;
    ds.format.nChannels = kOutputFormat.channels;
    ds.format.nSamplesPerSec = kOutputFormat.sampleRate;
    ds.format.nAvgBytesPerSec = kOutputFormat.bytesPerSecond;
    ds.format.nBlockAlign = kOutputFormat.blockAlign;
    ds.format.wBitsPerSample = kOutputFormat.bitsPerSample;
    ds.format.cbSize = kOutputFormat.extraSize;

    // DirectSound wants a primary buffer described without a size or a format, so both stay zero.
    DSBUFFERDESC primary{};
    primary.dwSize = sizeof primary;
    primary.dwFlags = DSBCAPS_PRIMARYBUFFER;
    ds.error = "DirectSound could not create its buffers";
    if (FAILED(ds.sound->CreateSoundBuffer(&primary, &ds.primary, nullptr))) {
        ds.primary = nullptr;
        return false;
    }
    DSBUFFERDESC ring{};
    ring.dwSize = sizeof ring;
    // Global focus keeps the ring audible when the window loses focus; the second flag asks for a
    // more accurate play cursor.
    ring.dwFlags = DSBCAPS_GLOBALFOCUS | DSBCAPS_GETCURRENTPOSITION2;
    ring.dwBufferBytes = kRingBytes;
    ring.lpwfxFormat = &ds.format;
    if (FAILED(ds.sound->CreateSoundBuffer(&ring, &ds.ring, nullptr))) {
        ds.ring = nullptr;
        return false;
    }
    ds.primary->SetFormat(&ds.format);  // the ring keeps its own format if this fails
    ds.error = nullptr;
    return true;
}

bool playRing(void* self) {
    DirectSoundRing& ds = *static_cast<DirectSoundRing*>(self);
    return SUCCEEDED(ds.ring->Play(0, 0, DSBPLAY_LOOPING));
}

RingStatus readCursor(void* self, uint32_t* cursor) {
    DirectSoundRing& ds = *static_cast<DirectSoundRing*>(self);
    DWORD play = 0;
    HRESULT hr = ds.ring->GetCurrentPosition(&play, nullptr);
    *cursor = play;
    return statusOf(hr);
}

// A stretch that runs past the end comes back split: 128 bytes from 65504 give 32 bytes at the end
// and 96 at the start. With DSBLOCK_ENTIREBUFFER, DirectSound ignores the byte count.
RingStatus lockRing(void* self, uint32_t offset, uint32_t bytes, bool entire, RingRegion* first,
                    RingRegion* second) {
    DirectSoundRing& ds = *static_cast<DirectSoundRing*>(self);
    void* p1 = nullptr;
    void* p2 = nullptr;
    DWORD n1 = 0;
    DWORD n2 = 0;
    HRESULT hr = ds.ring->Lock(offset, bytes, &p1, &n1, &p2, &n2, entire ? DSBLOCK_ENTIREBUFFER : 0);
    *first = RingRegion{p1, static_cast<uint32_t>(n1)};
    *second = RingRegion{p2, static_cast<uint32_t>(n2)};
    return statusOf(hr);
}

bool unlockRing(void* self, RingRegion first, RingRegion second) {
    DirectSoundRing& ds = *static_cast<DirectSoundRing*>(self);
    return SUCCEEDED(ds.ring->Unlock(first.bytes, first.count, second.bytes, second.count));
}

bool restoreRing(void* self) {
    DirectSoundRing& ds = *static_cast<DirectSoundRing*>(self);
    return SUCCEEDED(ds.ring->Restore());
}

// The buffers go before the object that created them. Nulling the pointers makes a second call do
// nothing.
void releaseRing(void* self) {
    DirectSoundRing& ds = *static_cast<DirectSoundRing*>(self);
    if (ds.ring != nullptr) ds.ring->Release();
    if (ds.primary != nullptr) ds.primary->Release();
    if (ds.sound != nullptr) ds.sound->Release();
    ds.ring = nullptr;
    ds.primary = nullptr;
    ds.sound = nullptr;
}

const char* openError(void* self) { return static_cast<DirectSoundRing*>(self)->error; }

}  // namespace

// Every table returned here points at the same gRing, so two of them drive one device, not two.
RingDevice platformRingDevice() {
    return RingDevice{&gRing,     openRing,    playRing,    readCursor, lockRing,
                      unlockRing, restoreRing, releaseRing, openError};
}

// DirectSound has no silent fallback: the platform device is the card.
RingDevice soundCardRingDevice() { return platformRingDevice(); }

}  // namespace zorvi
