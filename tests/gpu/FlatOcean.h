/*
 * Fills three device arrays with constant ocean data and lends them out as a view, so tests get a
 * known water surface and current without running an ocean simulation.
 */
#pragma once

// A flat ocean (all heights 0) on the device, moving at (vx, 0, 0) m/s.

#include <cstddef>
#include <vector>

#include "gpu/DeviceArrays.h"
#include "ocean/OceanGPUView.h"
#include "tests/gpu/DeviceCopies.h"

namespace df::testing {

class FlatOcean {
public:
    explicit FlatOcean(float vx) {
        // Three cascades of 65536 texels with four floats each, 786432 floats per array.
        const size_t texels = 3 * 65536;
        std::vector<float> zeros(texels * 4, 0.0f);
        std::vector<float> velocity(texels * 4, 0.0f);
        for (size_t t = 0; t < texels; ++t) {
            // Only the x component is set: for vx = 3 each cascade holds 1, and their sum is 3
            // again.
            velocity[t * 4] = vx / 3.0f;  // three cascades add up
        }
        for (float** array : {&displacement_, &velocity_, &slopes_}) {
            EXPECT_TRUE(AllocateDeviceArray(*array, texels * 4));
        }
        Upload(displacement_, zeros);
        Upload(velocity_, velocity);
        Upload(slopes_, zeros);
    }
    ~FlatOcean() {
        FreeDeviceArray(displacement_);
        FreeDeviceArray(velocity_);
        FreeDeviceArray(slopes_);
    }
    // The view borrows the arrays, so it must not outlive this object. The scale must not be zero;
    // 0.5 gives an inverse of 2.
    OceanGPUView View(float metresPerUnit) const {
        OceanGPUView view;
        view.displacementFoam = displacement_;
        view.velocity = velocity_;
        view.slopes = slopes_;
        view.scale = metresPerUnit;
        view.inverseScale = 1.0f / metresPerUnit;
        return view;
    }

private:
    float* displacement_ = nullptr;
    float* velocity_ = nullptr;
    float* slopes_ = nullptr;
};

}  // namespace df::testing
