/*
 * Runs the DC blocker, the tone filter and the compressor over the bus in one pass, each frame
 * going through them in that order. runMasterChain picks one of ten instantiations from a table,
 * so the filter and mode choices are made once per buffer, not per frame. The filter states live
 * in locals during the loop and are stored back after it.
 */
#include "audio/effects/master_chain.h"

#include "audio/effects/compressor_frames.h"

namespace zorvi {

namespace {

using namespace compressor_frames;

template <bool kLowPass, int32_t kMode>
void runChain(DcBlocker& dc, MasterTone& tone, Compressor& compressor, float* buffer, int32_t frameCount,
              float pole) {
    float dcxl = dc.xLeft, dcyl = dc.yLeft, dcxr = dc.xRight, dcyr = dc.yRight;
    const float k1 = tone.k1;
    const float k2 = tone.k2;
    float lp1l = tone.lp1Left, lp1r = tone.lp1Right, lp2l = tone.lp2Left, lp2r = tone.lp2Right;
    // Advances the filter states through its references, so it must run exactly once per frame, in
    // order.
    const auto front = [&](float& xl, float& xr) {
        xl = masterToneStep<kLowPass>(dcBlockerStep(xl, dcxl, dcyl, pole), k1, k2, lp1l, lp2l);
        xr = masterToneStep<kLowPass>(dcBlockerStep(xr, dcxr, dcyr, pole), k1, k2, lp1r, lp2r);
    };
    if constexpr (kMode < 0) {
        // The compressor is off: the bus keeps the tone's output.
        for (int32_t n = 0; n < frameCount; ++n) front(buffer[2 * n], buffer[2 * n + 1]);
    } else {
        runCompressorFrames<kMode>(compressor, buffer, frameCount, front);
    }
    dc.xLeft = dcxl;
    dc.yLeft = dcyl;
    dc.xRight = dcxr;
    dc.yRight = dcyr;
    tone.lp1Left = lp1l;
    tone.lp1Right = lp1r;
    tone.lp2Left = lp2l;
    tone.lp2Right = lp2r;
}

using ChainRun = void (*)(DcBlocker&, MasterTone&, Compressor&, float*, int32_t, float);
// [low pass][compressor mode AND 3, then off]
constexpr ChainRun kChainRuns[2][5] = {
    {runChain<false, 0>, runChain<false, 1>, runChain<false, 2>, runChain<false, 3>, runChain<false, -1>},
    {runChain<true, 0>, runChain<true, 1>, runChain<true, 2>, runChain<true, 3>, runChain<true, -1>}};

}  // namespace

void runMasterChain(DcBlocker& dc, MasterTone& tone, Compressor& compressor, float* buffer,
                    int32_t frameCount, const RateConstants& rates) {
    // The off bit wins over the lower two: mode 6 gives column 4, mode 3 gives column 3.
    const int32_t mode = (compressor.mode & kCompressorOff) ? 4 : (compressor.mode & 3);
    kChainRuns[tone.k2 != 1.0f ? 1 : 0][mode](dc, tone, compressor, buffer, frameCount, rates.dcPole);
}

}  // namespace zorvi
