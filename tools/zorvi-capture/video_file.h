// The capture's output file, through the FFmpeg libraries: H.264 (yuv420p)
// with AAC in MP4, H.264 with FLAC in Matroska, or, lossless, FFV1 in RGB with
// FLAC in Matroska. Pictures are numbered from 0 and last 34 ms each; sound is
// the sound output's 16-bit stereo at 44100 Hz, its first sample at picture
// 0's time.
//
// One thread writes (writePicture, writeSound, finish); pictures are
// converted on others, each with its own PictureConverter.
#pragma once

#include <cstdint>
#include <string>

extern "C" {
struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVPacket;
struct AVStream;
struct SwsContext;
}

namespace zorvi {

enum class Container { mp4, matroska };

inline constexpr int kDefaultCrf = 18;

struct VideoSettings {
    Container container;
    bool lossless;  // FFV1 and FLAC; Matroska only
    int width;
    int height;
    int crf;  // H.264 quality, 0 (best) to 51 (worst)
};

struct VideoFile {
    VideoSettings settings;
    AVFormatContext* format = nullptr;
    AVCodecContext* video = nullptr;
    AVCodecContext* sound = nullptr;
    AVStream* videoStream = nullptr;
    AVStream* soundStream = nullptr;
    AVPacket* packet = nullptr;
    // Sound waiting to fill the encoder's next frame.
    AVFrame* soundFrame = nullptr;
    int64_t soundWritten = 0;  // samples handed to the encoder
    bool headerWritten = false;
};

// Creates the file at path and writes the header. On failure the file may
// exist: abandonVideoFile, then remove it. Every `error` is the reason alone,
// for the caller to put after the file's name.
bool openVideoFile(VideoFile& file, const std::string& path, const VideoSettings& settings,
                   std::string& error);

// Encodes picture number index (from 0); frame is one of newPicture's.
bool writePicture(VideoFile& file, AVFrame* frame, int64_t index, std::string& error);

// count interleaved stereo frames, following those already written.
bool writeSound(VideoFile& file, const int16_t* samples, uint64_t count, std::string& error);

// Flushes both encoders, writes the trailer and closes the file.
bool finishVideoFile(VideoFile& file, std::string& error);

// Closes without finishing and frees everything; safe on a failed open.
void abandonVideoFile(VideoFile& file);

// A picture in the encoder's pixel format, for the converters to fill.
AVFrame* newPicture(const VideoFile& file);
void freePicture(AVFrame*& frame);

// Turns what GL read back (rows bottom-up, 4 bytes a pixel: red, green, blue
// or blue, green, red, then one unused) into an encoder picture: yuv420p
// (BT.709, limited range) for H.264, the pixels top-down as blue, green, red
// for FFV1.
struct PictureConverter {
    int width = 0;
    int height = 0;
    bool copyRows = false;  // the source is already the picture's format
    SwsContext* scaler = nullptr;
};

bool initConverter(PictureConverter& converter, const VideoSettings& settings, bool rgbOrder,
                   std::string& error);
// frame must be writable (av_frame_make_writable).
void convertPicture(PictureConverter& converter, const uint8_t* bottomUpPixels, AVFrame* frame);
void freeConverter(PictureConverter& converter);

}  // namespace zorvi
