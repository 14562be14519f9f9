/*
 * Unpacks a song image by letting openSongLayout find its parts and then reading each in turn:
 * tempo table, channel streams, GlobalParams bytes, instrument bank and speech texts. Events are
 * stored as differences in byte planes, so deltaAt joins the bytes of a pulse step and walkStream
 * adds the steps up for the callbacks that fill the records. Offsets and sizes inside the blocks
 * are followed as they stand, which is why the image must have been validated first.
 */
#include "song_decode.h"

#include <algorithm>

#include "audio/song/song_sequence.h"

namespace zorvi {
namespace {

// The low bytes of all n deltas come first, then the middle ones, then the high ones. With n = 2,
// delta 1 is in bytes 1, 3 and 5; 0x10, 0x01 and 0x00 there give 272.
uint32_t deltaAt(const uint8_t* start, uint32_t n, uint32_t i) {
    return uint32_t(start[i]) | uint32_t(start[n + i]) << 8 | uint32_t(start[2 * n + i]) << 16;
}

// Decodes stream `stream` of a channel: absolute pulses and running values.
template <typename Visit>
void walkStream(const StreamDescriptor& d, int stream, Visit visit) {
    const uint32_t n = d.count;
    const int planes = kStreamKinds[stream].dataPlanes;
    uint32_t pulse = 0;
    uint8_t values[2] = {0, 0};
    for (uint32_t i = 0; i < n; ++i) {
        pulse += deltaAt(d.start, n, i);
        // Data planes follow the three delta planes and hold differences modulo 256: a stored 250
        // after the value 10 gives 4. A stream with one data plane leaves values[1] at 0.
        for (int p = 0; p < planes; ++p) values[p] = uint8_t(values[p] + d.start[(3 + p) * n + i]);
        visit(pulse, values[0], values[1]);
    }
}

}  // namespace

bool decodeSongImage(const uint8_t* image, size_t size, DecodedSong& out, std::string& error) {
    out = DecodedSong{};
    SongLayout layout{};
    if (!openSongLayout(layout, image, size)) {
        error = "the song image is truncated or its block sizes are out of range";
        return false;
    }
    SongRecord& song = out.song;
    out.imageBytes = size;
    song.ppqn = layout.ppqn;
    song.lengthPulses = layout.lengthPulses;

    const uint32_t n = layout.tempoCount;
    const uint8_t* t = layout.tempoTable;
    uint32_t pulse = 0;
    for (uint32_t i = 0; i < n; ++i) {
        pulse += deltaAt(t, n, i);
        TempoRecord entry;
        entry.pulse = pulse;
        // Tempos are whole 4-byte numbers, not split into planes, so the table takes 3n + 4n + 3n
        // bytes. Unlike the stream values, these fields are not running sums.
        entry.tempo = loadU32(t + 3 * n + 4 * i);
        entry.numerator = t[7 * n + i];
        entry.denominator = t[8 * n + i];
        entry.third = t[9 * n + i];
        song.tempo.push_back(entry);
    }

    for (int c = 0; c < kSongChannels; ++c) {
        const ChannelDescriptor& cd = layout.channels[c];
        ChannelRecord& ch = song.channels[c];
        if (cd.streams[kNoteStream].count == 0) continue;
        walkStream(cd.streams[kNoteStream], kNoteStream, [&](uint32_t p, uint8_t a, uint8_t b) {
            ch.notes.push_back({p, a, b});
        });
        walkStream(cd.streams[kProgramStream], kProgramStream, [&](uint32_t p, uint8_t a, uint8_t) {
            ch.programs.push_back({p, a});
        });
        walkStream(cd.streams[kBendStream], kBendStream, [&](uint32_t p, uint8_t a, uint8_t b) {
            ch.bends.push_back({p, a, b});
        });
        for (int k = 0; k < kSongControllers; ++k) {
            walkStream(cd.streams[kFirstControllerStream + k], kFirstControllerStream + k,
                       [&](uint32_t p, uint8_t a, uint8_t) {
                           ch.controllers[k].push_back({p, a});
                       });
        }
    }

    // The block sizes sit right before their data.
    out.globalsBytes = loadU32(layout.globals - 4);
    song.globalParams.assign(layout.globals, layout.globals + out.globalsBytes);
    out.bankBytes = loadU32(layout.bank - 4);
    const uint8_t* bank = layout.bank;
    out.bankBlock.assign(bank, bank + out.bankBytes);
    if (out.bankBytes >= 4) {
        // The first record starts right after the offset table, so the first offset is also the
        // table's size: 12 means three programs.
        uint32_t count = loadU32(bank) / 4;
        for (uint32_t p = 0; p < count; ++p) {
            uint32_t offset = loadU32(bank + 4 * p);
            out.bankOffsets.push_back(offset);
            const uint8_t* r = bank + offset;
            InstrumentRecord inst;
            std::copy(r + kInstrumentVoiceParams, r + kInstrumentVoiceParams + kVoiceParamCount,
                      inst.voiceParams.begin());
            std::copy(r + kInstrumentChannelParams, r + kInstrumentChannelParams + kChannelParamCount,
                      inst.channelParams.begin());
            inst.voiceLimit = r[kInstrumentVoiceLimit];
            const uint32_t routings = r[kInstrumentRoutingCount];
            for (uint32_t k = 0; k < routings; ++k) inst.routings.push_back(instrumentRouting(r, k));
            song.instruments.push_back(std::move(inst));
        }
    }

    // The speech block follows the bank; its size field comes first.
    const uint8_t* speechSize = layout.bank + out.bankBytes;
    out.speechSizeField = loadU32(speechSize);
    // In both cases no block is read, and partsEnd then stops after the 4-byte size field.
    out.speechDefaults = out.speechSizeField == 0 || out.speechSizeField >= kMaxSpeechSize;
    out.partsEnd = size_t(speechSize - image) + 4;
    if (!out.speechDefaults) {
        const uint8_t* block = speechSize + 4;
        out.speechBlock.assign(block, block + out.speechSizeField);
        out.partsEnd += out.speechSizeField;
        uint32_t count = loadU32(block);
        for (uint32_t i = 0; i < count; ++i) {
            const char* text = reinterpret_cast<const char*>(block + loadU32(block + 4 + 4 * i));
            song.speechTexts.emplace_back(text);
        }
        // Without texts the list looks the same as with the defaults, so the explicit block keeps
        // the two cases apart.
        if (count == 0) song.speechBlock = encodeSpeechTexts({});
    }
    return true;
}

}  // namespace zorvi
