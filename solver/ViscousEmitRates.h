#pragma once

namespace df {

// Speed and cross-section factors of viscous jets from the tuning table; both
// 1 and false when jets are tuned off. Their product (speed times the square
// of the area factor) is the tuned gain.
bool ViscousEmitRates(float& speedFactor, float& areaFactor);

}  // namespace df
