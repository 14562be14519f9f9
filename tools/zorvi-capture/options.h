// The command line of zorvi-capture.
#pragma once

#include <cstdint>
#include <string>

#include "platform/display_config.h"
#include "video_file.h"

namespace zorvi {

struct CaptureOptions {
    DisplayConfig display = kWideDisplay;
    std::string output;
    Container container = Container::mp4;
    bool lossless = false;
    // Frames first..last; last 0 means to the demo's end.
    int64_t firstFrame = 1;
    int64_t lastFrame = 0;
    int crf = kDefaultCrf;
};

enum class OptionsResult { run, help, version, usage };

// On OptionsResult::usage, `error` says what is wrong in one line.
OptionsResult parseCaptureOptions(int argc, char** argv, CaptureOptions& options, std::string& error);

}  // namespace zorvi
