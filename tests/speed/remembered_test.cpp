// The units remember their costliest per-tick conversions and compute again
// only when an input changes: a unit set with other inputs and then with the
// first ones again must hold exactly what a fresh unit set once holds.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "audio/effects/bass_shelf.h"
#include "audio/effects/compressor.h"
#include "audio/effects/mod_delay.h"
#include "audio/voice/envelope.h"
#include "audio/voice/filter.h"
#include "audio/voice/lfo.h"
#include "audio/voice/oscillator.h"
#include "audio/voice/shaper.h"

namespace zorvi {
namespace {

// Compares raw bytes, so padding and the inputs a unit remembers count as much as its results.
// That is meaningful only if both units started from identical bytes, which expectSetAgainIsFresh
// sees to.
template <typename Unit>
bool sameRecord(const Unit& a, const Unit& b) {
    return std::memcmp(&a, &b, sizeof(Unit)) == 0;
}

// set(unit, inputs) for a fresh unit with A, and for one set with A, B, A.
template <typename Unit, typename Set>
void expectSetAgainIsFresh(const char* name, const std::vector<float>& a, const std::vector<float>& b,
                           Set set) {
    auto fresh = std::make_unique<Unit>();
    auto again = std::make_unique<Unit>();
    // Zeroing the whole storage makes padding, and any field the setter leaves alone, equal in
    // both units, so a difference can come only from the calls below.
    std::memset(static_cast<void*>(fresh.get()), 0, sizeof(Unit));
    std::memset(static_cast<void*>(again.get()), 0, sizeof(Unit));
    set(*fresh, a.data());
    set(*again, a.data());
    set(*again, b.data());
    // After A then B the unit must differ from one that saw only A; otherwise the last comparison
    // would pass without proving anything.
    EXPECT_FALSE(sameRecord(*fresh, *again)) << name << ": B changes nothing, the case shows no fault";
    set(*again, a.data());
    // A conversion still holding B's result after the return to A shows up here as differing
    // bytes.
    EXPECT_TRUE(sameRecord(*fresh, *again)) << name;
}

TEST(RememberedConversions, SettingAgainGivesWhatAFreshUnitHolds) {
    RateConstants rates{};
    setSampleRate(rates, 44100);
    // The seventh value is no oscillator parameter: the lambda stores it as the note before
    // setOscillator, so the note changes between A and B too, 57 to 61.
    expectSetAgainIsFresh<Oscillator>("oscillator", {1, 0, 70, 40, 30, 100, 57}, {1, 0, 58, 90, 30, 100, 61},
                                      [&](Oscillator& o, const float* q) {
                                          o.note = q[6];
                                          setOscillator(o, q, rates);
                                      });
    expectSetAgainIsFresh<Envelope>("envelope", {10, 60, 90, 70, 50, 100}, {90, 20, 90, 30, 110, 100},
                                    [](Envelope& e, const float* q) { setEnvelope(e, q); });
    expectSetAgainIsFresh<Filter>("filter", {1, 90, 30}, {1, 40, 30},
                                  [&](Filter& f, const float* q) { setFilter(f, q, rates); });
    expectSetAgainIsFresh<Lfo>("lfo", {3, 0, 0, 80, 0, 2, 20}, {3, 0, 0, 20, 0, 2, 20},
                               [](Lfo& l, const float* q) { setLfo(l, q); });
    expectSetAgainIsFresh<Shaper>("soft clip", {1, 50, 100, 64}, {1, 90, 100, 64},
                                  [&](Shaper& s, const float* q) { setShaper(s, q, rates); });
    // The soft clip pair moves only the drive, 50 to 90; this one holds the drive at 32 and moves
    // only parameter A, 100 to 20, so each remembered input is tested by itself.
    expectSetAgainIsFresh<Shaper>("sample and hold", {4, 32, 100, 0}, {4, 32, 20, 0},
                                  [&](Shaper& s, const float* q) { setShaper(s, q, rates); });
    expectSetAgainIsFresh<Compressor>("compressor", {1, 0, 0, 5, 40, 100, 20, 60, 70},
                                      {1, 0, 0, 5, 80, 100, 90, 10, 50},
                                      [](Compressor& c, const float* q) { setCompressor(c, q); });
    expectSetAgainIsFresh<ModDelay>("delay", {90, 70, 20, 30, 40, 50, 80}, {90, 70, 20, 30, 100, 50, 80},
                                    [&](ModDelay& d, const float* q) {
                                        // No delay memory is attached here, so the index mask is
                                        // set by hand, the same in both units.
                                        d.mask = kChannelDelayLength - 1;
                                        setModDelay(d, q, rates);
                                    });
    // Both amounts are nonzero, as 0 would switch the shelf off.
    expectSetAgainIsFresh<BassShelf>("bass shelf", {64}, {100},
                                     [&](BassShelf& s, const float* q) { setBassShelf(s, q[0], rates); });
}

}  // namespace
}  // namespace zorvi
