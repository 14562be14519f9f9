/*
 * Encodes pictures and 16-bit stereo sound with FFmpeg and interleaves them in one MP4 or Matroska
 * file. openVideoFile makes the muxer, the two encoders and their streams, and then writes the
 * header. writePicture and writeSound feed the encoders through encode, which passes the packets
 * on to the muxer, and finishVideoFile drains both encoders before the trailer. VideoFile owns all
 * that is made on the way, so abandonVideoFile can clean up after a failure at any step. The
 * converter turns bottom-up pixels into the frames that newPicture allots.
 */
#include "video_file.h"

#include <algorithm>
#include <cstring>
#include <thread>

#include "schedule.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

namespace zorvi {
namespace {

// One picture lasts one tick of the encoders' time base: 17/500 s = 34 ms.
constexpr AVRational kPictureTime{17, 500};
constexpr AVRational kPictureRate{500, 17};
// Ties the fraction to the schedule: 17 x 1000 = 34 x 500. A new frame time will not compile until
// the fraction follows it.
static_assert(kPictureTime.num * 1000 == kFrameMilliseconds * kPictureTime.den);
constexpr AVRational kSampleTime{1, int(kSampleRate)};

std::string ffmpegError(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

// The result is always false, so a caller can report and leave in one statement. An empty what
// leaves FFmpeg's text alone.
bool fail(std::string& error, const std::string& what, int code) {
    error = what.empty() ? ffmpegError(code) : what + ": " + ffmpegError(code);
    return false;
}

bool openEncoder(AVCodecContext* context, const AVCodec* codec, AVDictionary** options, const char* what,
                 std::string& error) {
    const int rc = avcodec_open2(context, codec, options);
    // avcodec_open2 leaves the entries it did not use in the dictionary, so it is freed here on
    // success and failure alike.
    av_dict_free(options);
    if (rc < 0) return fail(error, std::string("cannot start the ") + what + " encoder", rc);
    return true;
}

bool addVideo(VideoFile& file, std::string& error) {
    const VideoSettings& s = file.settings;
    const char* name = s.lossless ? "ffv1" : "libx264";
    const AVCodec* codec = avcodec_find_encoder_by_name(name);
    if (!codec) {
        error = std::string("this FFmpeg has no ") + name + " encoder";
        return false;
    }
    AVCodecContext* c = avcodec_alloc_context3(codec);
    // Stored before anything can fail, so that abandonVideoFile finds it; the streams, sound
    // encoder and sound frame are handled the same way.
    file.video = c;
    if (!c) return fail(error, "cannot set up the video encoder", AVERROR(ENOMEM));
    c->width = s.width;
    c->height = s.height;
    c->time_base = kPictureTime;
    c->framerate = kPictureRate;
    c->sample_aspect_ratio = {1, 1};
    // x264's own choice is one and a half threads a core; past eight they
    // only take memory (about 25 MB each at 1920 x 1080) and time from the drawing.
    const int cores = int(std::thread::hardware_concurrency());
    // hardware_concurrency may return 0, which the clamp turns into 1 thread. 4 cores give 6
    // threads, and 6 cores give 9, cut to 8.
    c->thread_count = std::clamp(cores + cores / 2, 1, 8);
    AVDictionary* options = nullptr;
    if (s.lossless) {
        // This is the blue, green, red readback order, so such frames need no conversion. Level 3
        // selects the FFV1 version that has slices with checksums, and a group size of 1 makes
        // each picture decodable by itself.
        c->pix_fmt = AV_PIX_FMT_BGR0;
        c->level = 3;
        c->gop_size = 1;
        c->thread_type = FF_THREAD_SLICE;
        av_dict_set(&options, "slices", "16", 0);
        av_dict_set(&options, "slicecrc", "1", 0);
    } else {
        c->pix_fmt = AV_PIX_FMT_YUV420P;
        // These tags only describe the pixels. initConverter has to produce the same range and
        // matrix, or players will show shifted colours.
        c->color_range = AVCOL_RANGE_MPEG;
        c->colorspace = AVCOL_SPC_BT709;
        c->color_primaries = AVCOL_PRI_BT709;
        c->color_trc = AVCOL_TRC_BT709;
        av_dict_set(&options, "preset", "faster", 0);
        av_dict_set_int(&options, "crf", s.crf, 0);
    }
    // Such containers keep the codec headers once, in the file's own header. The flag must be set
    // before the encoder is opened, because the headers are made then.
    if (file.format->oformat->flags & AVFMT_GLOBALHEADER) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (!openEncoder(c, codec, &options, "video", error)) return false;

    AVStream* st = avformat_new_stream(file.format, nullptr);
    file.videoStream = st;
    if (!st) return fail(error, "cannot add the video stream", AVERROR(ENOMEM));
    // Only a wish: the muxer may choose another time base when the header is written, which is why
    // encode rescales each packet.
    st->time_base = kPictureTime;
    st->avg_frame_rate = kPictureRate;
    st->r_frame_rate = kPictureRate;
    st->sample_aspect_ratio = c->sample_aspect_ratio;
    // Copied after opening, so that the codec headers made by the encoder come along.
    const int rc = avcodec_parameters_from_context(st->codecpar, c);
    if (rc < 0) return fail(error, "cannot describe the video stream", rc);
    return true;
}

bool addSound(VideoFile& file, std::string& error) {
    const bool aac = file.settings.container == Container::mp4;
    const AVCodec* codec = avcodec_find_encoder(aac ? AV_CODEC_ID_AAC : AV_CODEC_ID_FLAC);
    if (!codec) {
        error = std::string("this FFmpeg has no ") + (aac ? "AAC" : "FLAC") + " encoder";
        return false;
    }
    AVCodecContext* c = avcodec_alloc_context3(codec);
    file.sound = c;
    if (!c) return fail(error, "cannot set up the sound encoder", AVERROR(ENOMEM));
    c->sample_rate = kSampleRate;
    c->time_base = kSampleTime;
    av_channel_layout_default(&c->ch_layout, 2);
    if (aac) {
        // AAC takes floats with one plane a channel, FLAC interleaved 16-bit samples. writeSound
        // picks its copy loop by this format.
        c->sample_fmt = AV_SAMPLE_FMT_FLTP;
        c->bit_rate = 192000;
    } else {
        c->sample_fmt = AV_SAMPLE_FMT_S16;
    }
    if (file.format->oformat->flags & AVFMT_GLOBALHEADER) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    AVDictionary* options = nullptr;
    if (!openEncoder(c, codec, &options, "sound", error)) return false;

    AVStream* st = avformat_new_stream(file.format, nullptr);
    file.soundStream = st;
    if (!st) return fail(error, "cannot add the sound stream", AVERROR(ENOMEM));
    st->time_base = kSampleTime;
    int rc = avcodec_parameters_from_context(st->codecpar, c);
    if (rc < 0) return fail(error, "cannot describe the sound stream", rc);

    AVFrame* frame = av_frame_alloc();
    file.soundFrame = frame;
    if (!frame) return fail(error, "cannot set up the sound encoder", AVERROR(ENOMEM));
    frame->format = c->sample_fmt;
    frame->sample_rate = c->sample_rate;
    // frame_size is known only once the encoder is open, and 0 means any size will do. writeSound
    // works out its capacity by the same rule; the two must agree, as the buffer is allotted from
    // this count.
    frame->nb_samples = c->frame_size > 0 ? c->frame_size : 4096;
    av_channel_layout_copy(&frame->ch_layout, &c->ch_layout);
    rc = av_frame_get_buffer(frame, 0);
    if (rc < 0) return fail(error, "cannot set up the sound encoder", rc);
    // From here on nb_samples counts the samples filled in so far.
    frame->nb_samples = 0;
    return true;
}

// Sends frame (nullptr: the end) and writes every packet the encoder has.
bool encode(VideoFile& file, AVCodecContext* codec, AVStream* stream, AVFrame* frame, std::string& error) {
    // The loop below empties the encoder after each send, so it has room for the next frame.
    int rc = avcodec_send_frame(codec, frame);
    const char* what = codec == file.video ? "the video encoder failed" : "the sound encoder failed";
    if (rc < 0) return fail(error, what, rc);
    for (;;) {
        rc = avcodec_receive_packet(codec, file.packet);
        // EAGAIN means the encoder wants more input, AVERROR_EOF that it is drained after the
        // nullptr frame. Both are normal ends.
        if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return true;
        if (rc < 0) return fail(error, what, rc);
        // Set before the rescale so that it is converted as well: 1 tick of 17/500 s becomes 17
        // ticks in a 1/500 s track.
        if (codec == file.video) file.packet->duration = 1;
        av_packet_rescale_ts(file.packet, codec->time_base, stream->time_base);
        file.packet->stream_index = stream->index;
        // The muxer takes over the packet's data and leaves the packet blank, so one packet serves
        // both encoders.
        rc = av_interleaved_write_frame(file.format, file.packet);
        if (rc < 0) return fail(error, "", rc);
    }
}

bool sendSoundFrame(VideoFile& file, std::string& error) {
    AVFrame* frame = file.soundFrame;
    const int count = frame->nb_samples;
    // The time is the number of samples sent before this frame, in units of 1/44100 s: with 1024
    // samples a frame it runs 0, 1024, 2048.
    frame->pts = file.soundWritten;
    if (!encode(file, file.sound, file.soundStream, frame, error)) return false;
    file.soundWritten += count;
    frame->nb_samples = 0;
    return true;
}

}  // namespace

bool openVideoFile(VideoFile& file, const std::string& path, const VideoSettings& settings,
                   std::string& error) {
    // The libraries' own messages would break into the progress line; their
    // failures come back as codes and are reported from those.
    av_log_set_level(AV_LOG_QUIET);
    file.settings = settings;
    const char* formatName = settings.container == Container::mp4 ? "mp4" : "matroska";
    int rc = avformat_alloc_output_context2(&file.format, nullptr, formatName, path.c_str());
    if (rc < 0 || !file.format) return fail(error, "", rc < 0 ? rc : AVERROR(ENOMEM));
    file.packet = av_packet_alloc();
    if (!file.packet) return fail(error, "", AVERROR(ENOMEM));
    // Both streams must exist before the header is written, since it describes them.
    if (!addVideo(file, error) || !addSound(file, error)) return false;

    rc = avio_open(&file.format->pb, path.c_str(), AVIO_FLAG_WRITE);
    if (rc < 0) return fail(error, "", rc);
    AVDictionary* options = nullptr;
    if (settings.container == Container::mp4) {
        // The index at the front, so that players can start before the end
        // has arrived; the video track counts in 1/500 s, 17 ticks a picture.
        av_dict_set(&options, "movflags", "+faststart", 0);
        av_dict_set_int(&options, "video_track_timescale", 500, 0);
    }
    rc = avformat_write_header(file.format, &options);
    av_dict_free(&options);
    if (rc < 0) return fail(error, "", rc);
    file.headerWritten = true;
    return true;
}

bool writePicture(VideoFile& file, AVFrame* frame, int64_t index, std::string& error) {
    // The index counts picture times from 0, so index 3 is shown at 3 x 34 = 102 ms.
    frame->pts = index;
    return encode(file, file.video, file.videoStream, frame, error);
}

// count is in stereo pairs, so samples holds 2 x count values. What does not fill a frame waits in
// soundFrame for the next call or for finishVideoFile: with 1024 samples a frame, 1500 pairs send
// one frame and leave 476.
bool writeSound(VideoFile& file, const int16_t* samples, uint64_t count, std::string& error) {
    AVFrame* frame = file.soundFrame;
    const int capacity = file.sound->frame_size > 0 ? file.sound->frame_size : 4096;
    while (count > 0) {
        if (frame->nb_samples == 0) {
            // A new frame: the encoder may still hold the last one's buffer.
            frame->nb_samples = capacity;
            // If the buffer is shared, a new one is allotted by nb_samples, which is why that
            // holds the full capacity during the call.
            const int rc = av_frame_make_writable(frame);
            frame->nb_samples = 0;
            if (rc < 0) return fail(error, "the sound encoder failed", rc);
        }
        const int room = capacity - frame->nb_samples;
        // Compared in 64 bits first, so a count too large for int is never narrowed.
        const int n = count < uint64_t(room) ? int(count) : room;
        const int at = frame->nb_samples;
        if (frame->format == AV_SAMPLE_FMT_S16) {
            std::memcpy(reinterpret_cast<int16_t*>(frame->data[0]) + 2 * at, samples, 4 * size_t(n));
        } else {
            float* left = reinterpret_cast<float*>(frame->data[0]) + at;
            float* right = reinterpret_cast<float*>(frame->data[1]) + at;
            for (int i = 0; i < n; ++i) {
                // Dividing by 32768 maps -32768 to -1.0 and 32767 to just under 1.0.
                left[i] = float(samples[2 * i]) * (1.0f / 32768.0f);
                right[i] = float(samples[2 * i + 1]) * (1.0f / 32768.0f);
            }
        }
        frame->nb_samples += n;
        samples += 2 * size_t(n);
        count -= uint64_t(n);
        if (frame->nb_samples == capacity && !sendSoundFrame(file, error)) return false;
    }
    return true;
}

// The order matters: the last part-filled sound frame goes in before the sound encoder is told of
// the end, and both encoders are emptied before the trailer closes the index. On failure the
// file's objects stay allocated for abandonVideoFile.
bool finishVideoFile(VideoFile& file, std::string& error) {
    if (file.soundFrame->nb_samples > 0 && !sendSoundFrame(file, error)) return false;
    if (!encode(file, file.video, file.videoStream, nullptr, error)) return false;
    if (!encode(file, file.sound, file.soundStream, nullptr, error)) return false;
    int rc = av_write_trailer(file.format);
    file.headerWritten = false;
    if (rc < 0) return fail(error, "", rc);
    // Closing flushes buffered bytes, so a write error may show up only here. It also clears pb,
    // which keeps abandonVideoFile from closing it again.
    rc = avio_closep(&file.format->pb);
    if (rc < 0) return fail(error, "", rc);
    abandonVideoFile(file);
    return true;
}

// Works at any stage of opening, because the FFmpeg free functions accept null. No trailer is
// written. The streams belong to the format context, so their pointers are only cleared.
void abandonVideoFile(VideoFile& file) {
    if (file.format && file.format->pb) avio_closep(&file.format->pb);
    avformat_free_context(file.format);
    file.format = nullptr;
    avcodec_free_context(&file.video);
    avcodec_free_context(&file.sound);
    av_packet_free(&file.packet);
    av_frame_free(&file.soundFrame);
    file.videoStream = nullptr;
    file.soundStream = nullptr;
    file.headerWritten = false;
}

// Takes its format from the open video encoder, so openVideoFile must have succeeded. The caller
// owns the frame and gives it back through freePicture.
AVFrame* newPicture(const VideoFile& file) {
    AVFrame* frame = av_frame_alloc();
    if (!frame) return nullptr;
    frame->format = file.video->pix_fmt;
    frame->width = file.video->width;
    frame->height = file.video->height;
    frame->color_range = file.video->color_range;
    frame->colorspace = file.video->colorspace;
    frame->color_primaries = file.video->color_primaries;
    frame->color_trc = file.video->color_trc;
    // av_frame_free also sets frame to null, so a failed allocation returns nullptr.
    if (av_frame_get_buffer(frame, 0) < 0) av_frame_free(&frame);
    return frame;
}

void freePicture(AVFrame*& frame) { av_frame_free(&frame); }

bool initConverter(PictureConverter& converter, const VideoSettings& settings, bool rgbOrder,
                   std::string& error) {
    converter.width = settings.width;
    converter.height = settings.height;
    const AVPixelFormat source = rgbOrder ? AV_PIX_FMT_RGB0 : AV_PIX_FMT_BGR0;
    const AVPixelFormat target = settings.lossless ? AV_PIX_FMT_BGR0 : AV_PIX_FMT_YUV420P;
    // True for lossless output of blue, green, red pixels, where copying rows is enough and scaler
    // stays null. Lossless output of red, green, blue pixels still needs the scaler, to reorder
    // the bytes.
    converter.copyRows = source == target;
    if (converter.copyRows) return true;
    converter.scaler = sws_getContext(settings.width, settings.height, source, settings.width,
                                      settings.height, target, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!converter.scaler) {
        error = "cannot set up the colour conversion";
        return false;
    }
    if (!settings.lossless) {
        // Full-range RGB in, limited-range BT.709 out, as the stream says.
        const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
        // The 1 marks the source as full range and the 0 the target as limited. Brightness is 0;
        // contrast and saturation are 1.0, written as 1 << 16 in 16.16 fixed point.
        sws_setColorspaceDetails(converter.scaler, bt709, 1, bt709, 0, 0, 1 << 16, 1 << 16);
    }
    return true;
}

void convertPicture(PictureConverter& converter, const uint8_t* bottomUpPixels, AVFrame* frame) {
    const int stride = 4 * converter.width;
    // The picture's top row is the last in memory: at 1920 x 1080 a row is 7680 bytes and the top
    // one starts at 1079 x 7680 = 8286720.
    const uint8_t* topRow = bottomUpPixels + size_t(converter.height - 1) * size_t(stride);
    if (converter.copyRows) {
        for (int row = 0; row < converter.height; ++row) {
            // Copied row by row because the order is reversed and FFmpeg may pad its rows, making
            // linesize larger than stride.
            std::memcpy(frame->data[0] + size_t(row) * size_t(frame->linesize[0]),
                        topRow - size_t(row) * size_t(stride), size_t(stride));
        }
        return;
    }
    // A negative stride reads the rows from the top down.
    const uint8_t* source[1] = {topRow};
    const int sourceStride[1] = {-stride};
    sws_scale(converter.scaler, source, sourceStride, 0, converter.height, frame->data, frame->linesize);
}

void freeConverter(PictureConverter& converter) {
    sws_freeContext(converter.scaler);
    converter.scaler = nullptr;
}

}  // namespace zorvi
