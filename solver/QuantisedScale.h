#pragma once

// A channel that a file stores as 16-bit codes of a scale it declares (the
// value the largest code stands for): velocities, wake heights, hull depths.
// The scale is outside input like the rest of the file, and one damaged float
// would make every value of the channel as large as it says. Every reader
// decodes such a channel through this type, which keeps a declared scale only
// within the channel's bound: beyond it, or not finite, the channel reads as
// absent and every value decoded from it as 0. No reader can hand on a value
// beyond the bound, whether it asks Usable() or not; readers ask it to leave
// the channel out and to say so.

#include <cmath>

namespace df {

class QuantisedScale {
public:
    // `largest` is the largest magnitude a value of the channel may have.
    static QuantisedScale Within(float declared, float largest) {
        return std::fabs(declared) <= largest ? QuantisedScale(declared) : QuantisedScale();
    }

    bool Usable() const { return usable_; }
    // The declared scale when it is usable, else 0.
    float Value() const { return value_; }
    // A signed code: +-32767 stand for +-scale.
    float Signed(float code) const { return code * (value_ / 32767.0f); }

private:
    QuantisedScale() = default;
    explicit QuantisedScale(float value) : value_(value), usable_(true) {}

    float value_ = 0.0f;
    bool usable_ = false;
};

}  // namespace df
