#pragma once

namespace zorvi {

// The display a program is built for. Width and height size the window, the
// start-up viewport and the viewport restored after the shadow pass; the aspect
// feeds only the main projection.
struct DisplayConfig {
    int width;
    int height;
    double aspect;
    int cursorX;
    int cursorY;
};

inline constexpr DisplayConfig kWideDisplay{1920, 1080, 1.7777777777777777, 960, 540};
inline constexpr DisplayConfig kClassicDisplay{1024, 768, 1.3333333333333333, 512, 384};

#if defined(ZORVI_DISPLAY_WIDE) && defined(ZORVI_DISPLAY_CLASSIC)
#error "build for one display: ZORVI_DISPLAY_WIDE or ZORVI_DISPLAY_CLASSIC"
#elif defined(ZORVI_DISPLAY_WIDE)
inline constexpr DisplayConfig kDisplay = kWideDisplay;
#elif defined(ZORVI_DISPLAY_CLASSIC)
inline constexpr DisplayConfig kDisplay = kClassicDisplay;
#endif

}  // namespace zorvi
