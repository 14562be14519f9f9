// Song images from outside: validateSongImage either refuses an image with a
// message or accepts it, and every accepted image plays, opened as the
// program opens it, without reading or writing outside its memory and
// without a non-finite sample.
#include <cstddef>
#include <cstdint>

#include "audio/song/song_validate.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace zorvi;
    const SongValidation check = validateSongImage(data, size, 44100);
    fuzzCheck(check.ok == check.message.empty(), "a refusal without a message, or an acceptance with one");
    if (!check.ok) return 0;
    // About three quarters of a second: long enough for the units to settle
    // or diverge, short enough to keep the run fast.
    renderAcceptedImage(data, size, check.songFrames, 32768, inputHash(data, size));
    return 0;
}
