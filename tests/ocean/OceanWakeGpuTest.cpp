/*
 * Runs the wake kernels and the wake simulator on an emulated CUDA device and checks the numbers
 * they leave behind. The kernel tests copy inputs into device arrays, launch a kernel directly,
 * then download the outputs and compare them with values worked out by hand. The simulator tests
 * drive whole steps instead, with allocations made to fail at chosen points, a moving hull, or
 * positions at the far end of what a float holds. A scoped device opens each test, and the arrays
 * and simulators created after it must be gone before it ends.
 */
#include <gtest/gtest.h>

#include <ostream>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "ocean/OceanFFT.h"
#include "ocean/OceanWake.h"
#include "ocean/OceanWakeKernels.h"
#include "ocean/OceanWakeMath.h"
#include "platform/cuda/EmulatedDevice.h"
#include "tests/ocean/WakeTestFiles.h"

// The wake kernels and the wake simulator on the emulated device. Grids stay
// small except for one moving-boat run at the smallest real resolution.

namespace df {
namespace {

using cuda_emulation::RuntimeCall;
using cuda_emulation::ScopedDevice;

// A device array filled from and read back into host vectors.
template <class T>
class DeviceArray {
public:
    // The checks here are EXPECT because a fatal ASSERT expands to a return statement that a
    // constructor cannot contain. The array is filled at once, so a kernel that skips a cell
    // leaves the known fill value there.
    explicit DeviceArray(size_t count, const T& fill = T()) : count_(count) {
        EXPECT_EQ(cudaMalloc(&data_, count * sizeof(T)), cudaSuccess);
        Upload(std::vector<T>(count, fill));
    }
    // Delegates for the allocation, which first uploads a default fill, then overwrites that with
    // the real values.
    explicit DeviceArray(const std::vector<T>& values) : DeviceArray(values.size()) {
        Upload(values);
    }
    ~DeviceArray() { cudaFree(data_); }
    // Copying would let two objects free the same device memory. Arrays of DeviceArray can still
    // be built from a braced list, because C++17 constructs each element in place from its
    // initializer.
    DeviceArray(const DeviceArray&) = delete;
    DeviceArray& operator=(const DeviceArray&) = delete;

    // Works only for exactly as many values as the array was made for; it never resizes. A failed
    // ASSERT leaves this function but not the calling test, which goes on with the old contents.
    void Upload(const std::vector<T>& values) {
        ASSERT_EQ(values.size(), count_);
        ASSERT_EQ(cudaMemcpy(data_, values.data(), count_ * sizeof(T), cudaMemcpyHostToDevice),
                  cudaSuccess);
    }
    // Returns a value, so it has to use EXPECT: after a failed copy the caller receives
    // zero-initialised elements and a recorded failure.
    std::vector<T> Download() const {
        std::vector<T> values(count_);
        EXPECT_EQ(cudaMemcpy(values.data(), data_, count_ * sizeof(T), cudaMemcpyDeviceToHost),
                  cudaSuccess);
        return values;
    }
    // The raw pointer to hand to a kernel. It stays owned by the array and is valid only as long
    // as the array lives.
    T* get() const { return data_; }

private:
    T* data_ = nullptr;
    size_t count_;
};

// The hull raster of a flat, still sea at level 0 on an n x n grid of unit
// cells from the origin.
struct HullRaster {
    // All layers hold n * n cells row by row, so cell (i, j) is at j * n + i. Immersion is the
    // depth of the hull's bottom below the water and is capped, unlike hullDepth.
    std::vector<float> immersion;
    // The opposite of hullMask: 1 where the water is open, 0 where the hull covers it.
    std::vector<float> openWater;
    std::vector<float> hullMask;
    // In the boxes below this is the uncapped draught plus 0.15: a bottom at -1 gives 1.15 and one
    // at -6 gives 6.15.
    std::vector<float> hullDepth;
    std::vector<float2> velocity;
    // Counts the triangles found over a cell, even for a hull that lies wholly under water and
    // leaves no mask.
    std::vector<uint32_t> hits;
};

// Runs the four raster kernels in the order they depend on each other: clear the accumulators,
// work out the water level, rasterize the triangles against it, then turn the accumulated
// extremes, hits and velocity sums into the final layers. The device arrays die on return, so the
// results are downloaded into host vectors first.
HullRaster RasterHull(int32_t n, const std::vector<ColliderTri>& tris) {
    const size_t cells = size_t(n) * size_t(n);
    DeviceArray<float> height(cells, 0.0f);
    DeviceArray<float> surfaceZ(cells);
    DeviceArray<int32_t> lowest(cells);
    DeviceArray<int32_t> highest(cells);
    DeviceArray<uint32_t> hits(cells);
    DeviceArray<float> sumVx(cells);
    DeviceArray<float> sumVy(cells);
    DeviceArray<uint32_t> crossings(cells);
    DeviceArray<ColliderTri> triangles(tris);
    DeviceArray<float> immersion(cells);
    DeviceArray<float> openWater(cells);
    DeviceArray<float> hullMask(cells);
    DeviceArray<float> hullDepth(cells);
    DeviceArray<float2> velocity(cells);
    // A view left at its defaults stands for a sea without waves; with a height field of zeros the
    // water level is 0 everywhere.
    const OceanGPUView flat;
    DF_LAUNCH(kClearHullRaster, WakeItemGrid(int64_t(cells)), WakeItemBlock(), 0, nullptr)
    (int32_t(cells), lowest.get(), highest.get(), hits.get(), sumVx.get(), sumVy.get(),
     crossings.get());
    DF_LAUNCH(kComputeSurfZ, WakeCellGrid(n), WakeCellBlock(), 0, nullptr)
    (n, 1.0f, 0.0f, 0.0f, flat, height.get(), surfaceZ.get());
    // One work item per triangle, so different triangles may add to the same cell. That is why the
    // kernel gets accumulators to gather into instead of the final layers.
    DF_LAUNCH(kRasterizeHullTris, WakeItemGrid(int64_t(tris.size())), WakeItemBlock(), 0, nullptr)
    (n, 1.0f, 1.0f, 0.0f, 0.0f, int32_t(tris.size()), triangles.get(), surfaceZ.get(), lowest.get(),
     highest.get(), hits.get(), sumVx.get(), sumVy.get(), crossings.get());
    DF_LAUNCH(kFinalizeHullGrid, WakeCellGrid(n), WakeCellBlock(), 0, nullptr)
    (n, 1.0f, 0.0f, 0.0f, flat, height.get(), lowest.get(), highest.get(), hits.get(), sumVx.get(),
     sumVy.get(), surfaceZ.get(), crossings.get(), immersion.get(), openWater.get(), hullMask.get(),
     hullDepth.get(), velocity.get());
    // The order must follow the fields of HullRaster. The first four share one type, so a swapped
    // pair would still compile.
    return {immersion.Download(), openWater.Download(), hullMask.Download(),
            hullDepth.Download(), velocity.Download(),  hits.Download()};
}

TEST(WakeHullRaster, TheSurfaceMustCutTheHullForACellToBeUnderIt) {
    // Declared before any device array: locals are destroyed in reverse order, so the arrays free
    // their memory while the device still exists.
    ScopedDevice device;
    constexpr int32_t n = 32;
    // Half submerged: the water surface cuts the box between z = -1 and 1.5.
    const HullRaster half = RasterHull(n, BoxHull(16, 16, 8, 4, -1.0f, 1.5f, 3.0f));
    // Fully submerged: both of the box's horizontal faces lie below the water.
    const HullRaster under = RasterHull(n, BoxHull(16, 16, 8, 4, -3.0f, -1.0f, 3.0f));
    for (int32_t j = 0; j < n; ++j) {
        for (int32_t i = 0; i < n; ++i) {
            const size_t c = size_t(j) * n + size_t(i);
            // The box is centred on (16, 16) with half sizes 8 and 4, so it spans x from 8 to 24
            // and y from 12 to 20. Cell centres lie at i + 0.5: column 8 (8.5) and column 23
            // (23.5) are covered, column 24 (24.5) is not.
            const bool inside = i >= 8 && i < 24 && j >= 12 && j < 20;
            ASSERT_EQ(half.openWater[c], inside ? 0.0f : 1.0f) << i << "," << j;
            ASSERT_EQ(half.hullMask[c], inside ? 1.0f : 0.0f);
            // One hit from the bottom face and one from the top face.
            ASSERT_EQ(half.hits[c], inside ? 2u : 0u);  // the walls are edge-on: ignored
            ASSERT_EQ(under.openWater[c], 1.0f);
            ASSERT_EQ(under.hullMask[c], 0.0f);
            ASSERT_EQ(under.immersion[c], 0.0f);
            if (inside) {
                EXPECT_FLOAT_EQ(half.immersion[c], 1.0f);
                // The bottom at -1 is 1.0 below the water, and the depth adds 0.15 to that.
                EXPECT_FLOAT_EQ(half.hullDepth[c], 1.15f);
                EXPECT_FLOAT_EQ(half.velocity[c].x, 3.0f);
                // The submerged box is found by the rasterizer just like the other one. It is the
                // later comparison with the water level that keeps it out of the mask, not a lack
                // of hits.
                EXPECT_EQ(under.hits[c], 2u);
            }
        }
    }
    // A deep hull's immersion stops at 3.5.
    const HullRaster deep = RasterHull(n, BoxHull(16, 16, 8, 4, -6.0f, 1.0f, 0.0f));
    // The bottom is 6 below the water, so the immersion is cut to 3.5 while the depth below still
    // shows the full 6 + 0.15.
    EXPECT_FLOAT_EQ(deep.immersion[16 * n + 16], 3.5f);
    EXPECT_FLOAT_EQ(deep.hullDepth[16 * n + 16], 6.15f);
}

TEST(WakeHullRaster, TheWaterSurfaceIsTheOceanPlusTheWake) {
    ScopedDevice device;
    OceanSpectrum spectrum;
    ASSERT_TRUE(spectrum.EvaluateCpu(OceanSpectrumParams{}, 2.0f));
    // The emulated device reads host memory, so the host results serve as
    // the device arrays; a boat scale of 2 halves the tiles and heights.
    OceanGPUView view;
    // The view holds bare pointers into the spectrum's own storage, so the spectrum has to outlive
    // the launch and must not be evaluated again before it.
    view.displacementFoam = spectrum.HostDisplacementFoam().data();
    view.velocity = spectrum.HostVelocity().data();
    view.slopes = spectrum.HostSlopes().data();
    for (int32_t c = 0; c < 3; ++c) {
        // The size and its inverse are stored separately and have to be changed together, or
        // positions would be wrapped with one scale and looked up with the other.
        view.tileSize[c] /= 2.0f;
        view.inverseTileSize[c] *= 2.0f;
    }
    view.heightGain = 0.5f;
    constexpr int32_t n = 16;
    std::vector<float> wake(n * n);
    for (size_t c = 0; c < wake.size(); ++c) {
        // Neighbouring cells and neighbouring rows get different heights in steps of 0.01, a
        // hundred times the tolerance below, so a value read from the wrong cell shows up.
        wake[c] = 0.01f * float(c % 7);
    }
    DeviceArray<float> height(wake);
    DeviceArray<float> surfaceZ(n * n);
    DF_LAUNCH(kComputeSurfZ, WakeCellGrid(n), WakeCellBlock(), 0, nullptr)
    (n, 0.75f, -4.0f, 3.0f, view, height.get(), surfaceZ.get());
    const std::vector<float> surface = surfaceZ.Download();
    // A sparse set of 24 cells is enough, and the unequal strides keep it from following the
    // grid's diagonal.
    for (int32_t j = 0; j < n; j += 5) {
        for (int32_t i = 0; i < n; i += 3) {
            // Cell centres, not corners: i = 3 gives -4 + 3.5 * 0.75 = -1.375, which is sampled at
            // -2.75 metres.
            const float x = -4.0f + (float(i) + 0.5f) * 0.75f;
            const float y = 3.0f + (float(j) + 0.5f) * 0.75f;
            // In metres the point lies twice as far out.
            const float ocean = 0.5f * spectrum.Sample(2.0f * x, 2.0f * y, 1.0f).displacementZ;
            EXPECT_NEAR(surface[size_t(j) * n + size_t(i)], ocean + wake[size_t(j) * n + size_t(i)],
                        1e-4f);
        }
    }
}

TEST(WakeHullRaster, TrianglesSeenEdgeOnOrFarAwayAreIgnored) {
    ScopedDevice device;
    // Seen from above, the first triangle has area zero: 16 * 4 - 8 * 8 = 0. For the second,
    // products of the coordinates reach 1e40 and overflow a float, and the coordinates fit no
    // integer cell index. The third makes ordinary comparisons false, so a range test written the
    // wrong way round would let it through.
    const std::vector<ColliderTri> tris = {
        // Vertical: its corners are collinear seen from above.
        {{4, 4, -2}, {20, 12, -2}, {12, 8, 3}, {0, 0, 0}},
        // Far outside the grid, and not a number.
        {{1e20f, 1e20f, -1}, {2e20f, 1e20f, -1}, {1e20f, 3e20f, -1}, {0, 0, 0}},
        {{NAN, 0, -1}, {5, 0, -1}, {0, 5, -1}, {0, 0, 0}},
    };
    const HullRaster raster = RasterHull(32, tris);
    for (size_t c = 0; c < raster.hits.size(); ++c) {
        ASSERT_EQ(raster.hits[c], 0u);
        ASSERT_EQ(raster.openWater[c], 1.0f);
    }
}

struct ShiftCase {
    // Becomes part of the test's name, so it has to be unique in the table and made of letters,
    // digits or underscores.
    const char* name;
    // The offset from a target cell to the source cell it reads, in cells: with dx = 3 the
    // contents move three columns towards lower i.
    int32_t dx;
    int32_t dy;
};

// GoogleTest finds this by the argument's type and prints the name in messages; without it the
// parameter would appear as raw bytes.
void PrintTo(const ShiftCase& c, std::ostream* os) {
    *os << c.name;
}

class WakeShift : public ::testing::TestWithParam<ShiftCase> {};

TEST_P(WakeShift, MovesTheFourFieldsAndClearsWhatComesIn) {
    ScopedDevice device;
    constexpr int32_t n = 16;
    const int32_t dx = GetParam().dx;
    const int32_t dy = GetParam().dy;
    std::vector<float> values(n * n);
    for (size_t c = 0; c < values.size(); ++c) {
        // Starts at 1 so that no source cell holds 0, the value expected in cleared cells.
        values[c] = float(c + 1);
    }
    DeviceArray<float> sources[4] = {DeviceArray<float>(values), DeviceArray<float>(values),
                                     DeviceArray<float>(values), DeviceArray<float>(values)};
    // Filled with -1, which is neither a source value nor 0, so a cell the kernel never writes
    // fails the comparison.
    DeviceArray<float> targets[4] = {
        DeviceArray<float>(n * n, -1.0f), DeviceArray<float>(n * n, -1.0f),
        DeviceArray<float>(n * n, -1.0f), DeviceArray<float>(n * n, -1.0f)};
    DF_LAUNCH(kShiftWakeFields, WakeCellGrid(n), WakeCellBlock(), 0, nullptr)
    (n, dx, dy, sources[0].get(), targets[0].get(), sources[1].get(), targets[1].get(),
     sources[2].get(), targets[2].get(), sources[3].get(), targets[3].get());
    for (const DeviceArray<float>& target : targets) {
        const std::vector<float> shifted = target.Download();
        for (int32_t j = 0; j < n; ++j) {
            for (int32_t i = 0; i < n; ++i) {
                // Summed in 64 bits so that no 32-bit offset in the table can overflow. For (3,
                // -2), cell (0, 2) reads source (3, 0) and expects 4, while cell (0, 0) would read
                // row -2 and expects 0.
                const int64_t si = int64_t(i) + dx;
                const int64_t sj = int64_t(j) + dy;
                const bool inside = si >= 0 && si < n && sj >= 0 && sj < n;
                ASSERT_EQ(shifted[size_t(j) * n + size_t(i)],
                          inside ? values[size_t(sj) * n + size_t(si)] : 0.0f)
                    << i << "," << j;
            }
        }
    }
}

// Offsets of 16 or more in either direction leave no overlap with the 16-cell grid, so the last
// three cases expect nothing but zeros; the first expects a plain copy.
INSTANTIATE_TEST_SUITE_P(
    Table, WakeShift,
    ::testing::Values(ShiftCase{"None", 0, 0}, ShiftCase{"RightAndDown", 3, -2},
                      ShiftCase{"WholeGrid", 16, 0}, ShiftCase{"BeyondTheGrid", -5, -40},
                      ShiftCase{"FarAway", 2000000000, 1}),
    [](const ::testing::TestParamInfo<ShiftCase>& info) { return info.param.name; });

TEST(WakeWaveStep, TheTwoOuterRingsStayStill) {
    ScopedDevice device;
    constexpr int32_t n = 24;
    std::vector<float> noise(n * n);
    // A fixed seed keeps the noise, and so the bounds checked below, the same in each run.
    WakeRandom random(99u);
    for (float& v : noise) {
        v = random.Next() - 0.5f;
    }
    DeviceArray<float> height(noise);
    DeviceArray<float> previous(noise);
    DeviceArray<float> openWater(n * n, 1.0f);
    DeviceArray<float> source(noise);
    // The prefill of 5 lies outside both the zero expected in the border and the range allowed
    // inside it, so an unwritten cell cannot pass.
    DeviceArray<float> next(n * n, 5.0f);
    DF_LAUNCH(kStepIWave, WakeCellGrid(n), WakeCellBlock(), 0, nullptr)
    (n, 0.5f, 0.0f, 0.0f, 0.01f, 1.0f, 5.0f, 0.1f, 0.01f, 6.0f, 6.0f, 1.0f, 0.0f, 3.0f, 0.8f, -3.0f,
     6.0f, 0.0f, 1.5f, height.get(), previous.get(), openWater.get(), source.get(), next.get());
    const std::vector<float> result = next.Download();
    int32_t moving = 0;
    for (int32_t j = 0; j < n; ++j) {
        for (int32_t i = 0; i < n; ++i) {
            const float v = result[size_t(j) * n + size_t(i)];
            // The distance in cells to the nearest edge: 0 for the outermost ring, 1 for the next.
            // Cell (1, 10) has ring 1 and must be still; cell (2, 10) has ring 2 and may move.
            const int32_t ring = std::min(std::min(i, n - 1 - i), std::min(j, n - 1 - j));
            if (ring < 2) {
                ASSERT_EQ(v, 0.0f) << i << "," << j;
            } else {
                ASSERT_GE(v, -1.05f);
                ASSERT_LE(v, 1.15f);
                moving += v != 0.0f ? 1 : 0;
            }
        }
    }
    // Keeps a kernel that writes zeros everywhere from passing: more than 200 of the 400 inner
    // cells must have moved.
    EXPECT_GT(moving, (n - 4) * (n - 4) / 2);
}

TEST(WakeWhitewater, TheCounterMayPassTheCapacityButNothingIsWrittenPastIt) {
    ScopedDevice device;
    constexpr int32_t n = 16;
    constexpr int32_t capacity = 8;
    constexpr int32_t guard = 64;
    const size_t cells = n * n;
    DeviceArray<float> height(cells, 0.0f);
    DeviceArray<float> openWater(cells, 1.0f);
    DeviceArray<float> foam(cells, 0.9f);
    DeviceArray<float> foamSource(cells, 1.5f);
    DeviceArray<float> hullFoamSource(cells, 0.5f);
    DeviceArray<float> spraySource(cells, 2.0f);
    DeviceArray<float2> hullVelocity(cells, make_float2(6.0f, 0.0f));
    DeviceArray<int32_t> counter(1, 0);
    WhitewaterParticle sentinel;
    // Fills every byte with one pattern, so that any write into the guard slots can be found by
    // comparing bytes. The cast to void tells the compiler that overwriting the object's raw
    // memory is intended.
    std::memset(static_cast<void*>(&sentinel), 0x5A, sizeof sentinel);
    // The buffer really holds 72 particles although the kernel is told 8, so a write past the
    // capacity lands in memory the test owns and can inspect.
    DeviceArray<WhitewaterParticle> particles(capacity + guard, sentinel);
    DF_LAUNCH(kEmitOceanWakeWW, WakeCellGrid(n), WakeCellBlock(), 0, nullptr)
    (n, 0.5f, 0.0f, 0.0f, 0.0f, 1.0f, 0.04f, 1337u, 1.5f, 1.5f, 2.0f, 2.0f, 0.6f, 12.0f,
     OceanGPUView{}, height.get(), openWater.get(), foam.get(), foamSource.get(),
     hullFoamSource.get(), spraySource.get(), hullVelocity.get(), capacity, counter.get(),
     particles.get());
    // The counter also counts the particles that found no room. Passing 72 shows that the kernel
    // handed out indices beyond the whole guard area, so the guard check below is a real one.
    EXPECT_GT(counter.Download()[0], capacity + guard);
    const std::vector<WhitewaterParticle> written = particles.Download();
    for (int32_t i = 0; i < capacity; ++i) {
        EXPECT_TRUE(std::isfinite(written[i].position.x));
        // An age of 0 also proves that the slot was written, as the pattern bytes do not form 0.
        EXPECT_EQ(written[i].age, 0.0f);
        EXPECT_LE(written[i].type, kBubble);
    }
    for (int32_t i = capacity; i < capacity + guard; ++i) {
        ASSERT_EQ(std::memcmp(&written[i], &sentinel, sizeof sentinel), 0) << i;
    }
}

TEST(WakeWhitewater, AParticleThatDiesStaysDead) {
    ScopedDevice device;
    constexpr int32_t n = 16;
    DeviceArray<float> height(n * n, 0.0f);
    DeviceArray<float> openWater(n * n, 1.0f);
    // Bubbles start out rising and the other types falling, all in the middle row of the 16-cell
    // grid.
    auto particle = [](float x, float z, float age, float life, uint8_t type) {
        WhitewaterParticle p;
        p.position = Vec3(x, 8.0f, z);
        p.velocity = Vec3(0.0f, 0.0f, type == kBubble ? 0.5f : -1.0f);
        p.age = age;
        p.life = life;
        p.type = type;
        return p;
    };
    // With a substep of 1.5 s, an age of -1 plus the step would pass 0.
    const std::vector<WhitewaterParticle> before = {
        particle(8.0f, -0.01f, 0.5f, 1.0f, kSpray),   // ends its life below the surface
        particle(8.0f, -0.01f, 0.5f, 1.0f, kBubble),  // ends its life at the surface
        particle(8.0f, 0.0f, 0.2f, 1.5f, kFoam),      // ends its life on the surface
        particle(500.0f, 0.0f, 0.0f, 50.0f, kSpray),  // far outside the grid
        particle(8.0f, 0.0f, -1.0f, 50.0f, kBubble),  // already dead
        particle(8.0f, -3.0f, 0.0f, 50.0f, kBubble),  // lives on and rises
    };
    DeviceArray<WhitewaterParticle> particles(before);
    // The count 6 is given twice, as the launch size and as an argument, and must match the list
    // above.
    DF_LAUNCH(kAdvectOceanWakeWW, WakeItemGrid(6), WakeItemBlock(), 0, nullptr)
    (6, particles.get(), n, 1.0f, 0.0f, 0.0f, 16.0f, 0.0f, 1.0f, 1.0f, 1.5f, 2.0f, 3.0f, 0.0f,
     OceanGPUView{}, height.get(), openWater.get());
    const std::vector<WhitewaterParticle> after = particles.Download();
    // A bubble that surfaces normally becomes foam with its age reset to 0. Here 0.5 + 1.5 = 2
    // exceeds the life of 1, so death must win: a negative age with type and life untouched shows
    // that no such change revived the particle.
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_LT(after[i].age, 0.0f) << i;
        EXPECT_EQ(after[i].type, before[i].type) << i;
        EXPECT_EQ(after[i].life, before[i].life) << i;
    }
    // Guards against a kernel that kills everything: 0 + 1.5 is far below the life of 50.
    EXPECT_EQ(after[5].age, 1.5f);
    EXPECT_GT(after[5].position.z, before[5].position.z);
}

// One particle moved one substep of 0.1 s on a flat sea at level 0 over a
// 32-cell grid of unit cells from the origin; wind (2, 0).
struct AdvectCase {
    const char* name;
    WhitewaterParticle before;
    bool underHull;  // the whole grid lies under the hull
    // A plain function pointer, which the table's lambdas convert to because they capture nothing.
    // It judges the particle after the step.
    bool (*holds)(const WhitewaterParticle& after);
};

void PrintTo(const AdvectCase& c, std::ostream* os) {
    *os << c.name;
}

// Builds a particle of age 0 without sideways velocity, so the cases differ just in what they
// name.
WhitewaterParticle Moving(float x, float y, float z, float vx, float vz, float life, uint8_t type) {
    WhitewaterParticle p;
    p.position = Vec3(x, y, z);
    p.velocity = Vec3(vx, 0.0f, vz);
    p.age = 0.0f;
    p.life = life;
    p.type = type;
    return p;
}

class WakeAdvect : public ::testing::TestWithParam<AdvectCase> {};

TEST_P(WakeAdvect, MovesOneParticle) {
    ScopedDevice device;
    constexpr int32_t n = 32;
    DeviceArray<float> height(n * n, 0.0f);
    // An open-water value of 0 in all cells stands for a hull covering the whole grid.
    DeviceArray<float> openWater(n * n, GetParam().underHull ? 0.0f : 1.0f);
    DeviceArray<WhitewaterParticle> particles(std::vector<WhitewaterParticle>{GetParam().before});
    DF_LAUNCH(kAdvectOceanWakeWW, WakeItemGrid(1), WakeItemBlock(), 0, nullptr)
    (1, particles.get(), n, 1.0f, 0.0f, 0.0f, 32.0f, 0.0f, 1.0f, 1.0f, 0.1f, 1.0f, 2.0f, 0.0f,
     OceanGPUView{}, height.get(), openWater.get());
    const WhitewaterParticle after = particles.Download()[0];
    EXPECT_TRUE(GetParam().holds(after))
        << "age " << after.age << " life " << after.life << " type " << int(after.type) << " v "
        << after.velocity.x << "," << after.velocity.z << " z " << after.position.z;
}

// The distance case starts 52 from the centre at 16, just beyond 1.6 * 32 = 51.2. Its life of 9 is
// long enough that age cannot be what kills it.
INSTANTIATE_TEST_SUITE_P(
    Cases, WakeAdvect,
    ::testing::Values(
        // Long-lived spray: strong drag towards 0.45 of the wind.
        AdvectCase{"LongSprayStrongDrag", Moving(16, 16, 5, 10, 0, 1.4f, kSpray), false,
                   [](const WhitewaterParticle& p) {
                       // The target is 0.45 * 2 = 0.9, and the excess of 9.1 decays at 1.65 per
                       // second for 0.1 s, giving about 8.62. Gravity adds -9.81 * 0.1 = -0.981
                       // downwards.
                       return std::fabs(p.velocity.x - (0.9f + 9.1f * std::exp(-0.165f))) < 1e-4f &&
                              std::fabs(p.velocity.z + 0.981f) < 1e-4f && p.type == kSpray;
                   }},
        // Short-lived spray: weak drag towards 0.22 of the wind.
        AdvectCase{"ShortSprayWeakDrag", Moving(16, 16, 5, 10, 0, 1.39f, kSpray), false,
                   [](const WhitewaterParticle& p) {
                       // The target is 0.22 * 2 = 0.44, and the excess of 9.56 decays at 0.65 per
                       // second, giving about 9.40. Together with the case above, this pins the
                       // switch between the two drags to a life of 1.4, which itself counts as
                       // long.
                       return std::fabs(p.velocity.x - (0.44f + 9.56f * std::exp(-0.065f))) < 1e-4f;
                   }},
        // A bubble reaching the surface becomes foam that lives at least 3 s.
        AdvectCase{"BubbleSurfacesAsFoam", Moving(16, 16, -0.05f, 0, 0.5f, 1.0f, kBubble), false,
                   [](const WhitewaterParticle& p) {
                       // The bubble climbs 0.5 * 0.1 = 0.05 from -0.05 and so just reaches level
                       // 0. Its own life of 1 is raised to 3, the age starts again, and the foam
                       // is placed 0.02 above the water.
                       return p.type == kFoam && p.age == 0.0f && p.life == 3.0f &&
                              std::fabs(p.position.z - 0.02f) < 1e-6f;
                   }},
        // A deep bubble rises at no more than 0.6 per second.
        AdvectCase{"DeepBubbleRises", Moving(16, 16, -2, 0, 5, 4.0f, kBubble), false,
                   [](const WhitewaterParticle& p) {
                       // The starting speed of 5 would carry it up by 0.5; limited to 0.6 it
                       // climbs 0.06, from -2 to -1.94.
                       return p.type == kBubble && std::fabs(p.position.z + 1.94f) < 1e-5f;
                   }},
        // Foam carried under the hull dies.
        AdvectCase{"FoamUnderTheHullDies", Moving(16, 16, 0, 0, 0, 9.0f, kFoam), true,
                   [](const WhitewaterParticle& p) { return p.age < 0.0f && p.type == kFoam; }},
        // Foam at the border ages up to five times as fast.
        AdvectCase{"FoamAtTheBorderAgesFaster", Moving(0.5f, 16, 0, 0, 0, 9.0f, kFoam), false,
                   [](const WhitewaterParticle& p) { return p.age > 0.45f && p.age <= 0.5f; }},
        AdvectCase{"FoamInTheMiddleAgesNormally", Moving(16, 16, 0, 0, 0, 9.0f, kFoam), false,
                   [](const WhitewaterParticle& p) {
                       // Away from the border the age grows by just the substep, and the foam is
                       // set 0.03 above the water. At the border the same step may add up to 0.5.
                       return std::fabs(p.age - 0.1f) < 1e-6f && p.position.z == 0.03f;
                   }},
        // Farther than 1.6 grid sizes from the grid's centre: dead.
        AdvectCase{"FarFromTheGridDies", Moving(16 + 52, 16, 5, 0, 0, 9.0f, kSpray), false,
                   [](const WhitewaterParticle& p) { return p.age < 0.0f; }}),
    [](const ::testing::TestParamInfo<AdvectCase>& info) { return info.param.name; });

TEST(WakeWhitewater, NoBubblesWithoutTheBubbleGain) {
    ScopedDevice device;
    constexpr int32_t n = 16;
    const size_t cells = n * n;
    DeviceArray<float> height(cells, 0.0f);
    DeviceArray<float> openWater(cells, 1.0f);
    DeviceArray<float> foam(cells, 0.9f);
    DeviceArray<float> foamSource(cells, 1.5f);
    DeviceArray<float> hullFoamSource(cells, 0.5f);
    DeviceArray<float> spraySource(cells, 2.0f);
    DeviceArray<float2> hullVelocity(cells, make_float2(6.0f, 0.0f));
    DeviceArray<int32_t> counter(1, 0);
    // Large enough to hold all particles emitted here, so the counter equals the number stored and
    // can serve as the loop's limit.
    DeviceArray<WhitewaterParticle> particles(20000);
    // Runs the emission with the same seed and inputs each time, so the gain is the one thing that
    // differs between two calls. The counter is reset first; particles left over from an earlier
    // run lie beyond the new count and are not looked at.
    auto types = [&](float gainC) {
        counter.Upload({0});
        DF_LAUNCH(kEmitOceanWakeWW, WakeCellGrid(n), WakeCellBlock(), 0, nullptr)
        (n, 0.5f, 0.0f, 0.0f, 0.0f, 1.0f, 0.04f, 42u, 1.5f, 1.5f, 2.0f, 2.0f, gainC, 12.0f,
         OceanGPUView{}, height.get(), openWater.get(), foam.get(), foamSource.get(),
         hullFoamSource.get(), spraySource.get(), hullVelocity.get(), 20000, counter.get(),
         particles.get());
        const int32_t count = counter.Download()[0];
        EXPECT_LE(count, 20000);
        const std::vector<WhitewaterParticle> emitted = particles.Download();
        int32_t bubbles = 0;
        for (int32_t i = 0; i < count; ++i) {
            bubbles += emitted[size_t(i)].type == kBubble ? 1 : 0;
        }
        return bubbles;
    };
    EXPECT_GT(types(0.6f), 0);
    EXPECT_EQ(types(0.01f), 0);
}

TEST(WakeWhitewater, APropellerAboveTheWaterEmitsNothing) {
    ScopedDevice device;
    constexpr int32_t n = 16;
    DeviceArray<float> height(n * n, 0.0f);
    DeviceArray<float> openWater(n * n, 1.0f);
    DeviceArray<int32_t> counter(1, 0);
    DeviceArray<WhitewaterParticle> particles(4096);
    WakePropsM props;
    props.count = 2;
    props.x[0] = 8.0f;
    props.y[0] = 8.0f;
    props.z[0] = 0.5f;  // above 0.3: nothing
    props.radius[0] = 0.4f;
    props.x[1] = 8.0f;
    props.y[1] = 6.0f;
    props.z[1] = -1.0f;
    props.radius[1] = 0.4f;
    // Launches one block per propeller and returns how many particles were counted. The counter is
    // set back to 0 so that the two calls do not add up.
    auto emit = [&](const WakePropsM& p) {
        counter.Upload({0});
        DF_LAUNCH(kEmitPropWW, dim3(unsigned(p.count)), dim3(kWakePropellerThreads), 0, nullptr)
        (p, n, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.04f, 7u, 1.0f, 0.0f, 4.0f, 10.0f, 300.0f, 100.0f,
         12.0f, OceanGPUView{}, height.get(), openWater.get(), 4096, counter.get(),
         particles.get());
        return counter.Download()[0];
    };
    // The first propeller is already too high here, so this count comes from the second alone.
    const int32_t both = emit(props);
    // Lifting the second one too leaves no propeller in the water, so the count must be exactly 0.
    props.z[1] = 0.5f;
    EXPECT_EQ(emit(props), 0);
    // Rates are per propeller: about 300 bubbles and 100 foam for the one under water.
    EXPECT_GT(both, 300);
    EXPECT_LT(both, 500);
}

TEST(OceanWakeSimGpu, AFailedSetUpGivesFlatFramesOfTheGridSize) {
    ScopedDevice device;
    WakeFolder folder;
    OceanWakeSettings settings;
    settings.resolution = 256;
    OceanSpectrum spectrum;
    OceanWakeSim sim;
    // Fails in the middle of the grid's allocations, so there is something to give back. Init
    // still succeeds, but without the GPU, and the memory and streams already taken must be
    // released.
    cuda_emulation::FailNthCall(RuntimeCall::kMalloc, 5);
    ASSERT_TRUE(sim.Init(settings, 1.0f, 0.0f, 0.0f));
    EXPECT_FALSE(sim.GpuActive());
    EXPECT_EQ(cuda_emulation::LiveDeviceBytes(), 0u);
    EXPECT_EQ(cuda_emulation::LiveStreams(), 0);
    WakeFrame frame;
    // Without the GPU a step must still succeed and give a valid frame of the requested size that
    // can be written out, so callers need no special case.
    ASSERT_TRUE(sim.Step(settings, spectrum, 0.0f, 1.0f, 0.04f, 0.0f, 0.0f, {}, 1337, frame));
    EXPECT_EQ(frame.n, 256);
    EXPECT_TRUE(frame.IsValid());
    EXPECT_TRUE(WriteWakeFrame(folder.Path("flat.qkwake"), frame));
}

TEST(OceanWakeSimGpu, WithoutAWhitewaterBufferTheWakeRunsOnWithoutParticles) {
    ScopedDevice device;
    OceanWakeSettings settings;
    settings.resolution = 256;
    OceanWakeSim sim;
    // The 22 grid fields and the counter come first, then the particles.
    cuda_emulation::FailNthCall(RuntimeCall::kMalloc, 24);
    ASSERT_TRUE(sim.Init(settings, 1.0f, 0.0f, 0.0f));
    // Unlike a missing grid field, a missing particle buffer does not switch the GPU off; it
    // merely brings the capacity down to 0.
    EXPECT_TRUE(sim.GpuActive());
    EXPECT_EQ(sim.ParticleCapacity(), 0);
    sim.ReleaseGpu();
    EXPECT_EQ(cuda_emulation::LiveDeviceBytes(), 0u);
    EXPECT_EQ(cuda_emulation::LiveStreams(), 0);
}

TEST(OceanWakeSimGpu, ATriangleBufferThatCannotGrowFailsTheStep) {
    ScopedDevice device;
    OceanWakeSettings settings;
    settings.resolution = 256;
    settings.whitewaterCapacity = 0;
    OceanSpectrum spectrum;
    OceanWakeSim sim;
    ASSERT_TRUE(sim.Init(settings, 1.0f, 0.0f, 0.0f));
    // Armed after Init, so that the first allocation made during the step is the one that fails.
    // Whereas a failed set-up falls back to flat frames, a failure here is reported to the caller.
    cuda_emulation::FailNthCall(RuntimeCall::kMalloc, 1);
    WakeFrame frame;
    EXPECT_FALSE(sim.Step(settings, spectrum, 0.0f, 1.0f, 0.04f, 0.0f, 0.0f,
                          BoxHull(0, 0, 6, 2, -1, 1, 0), 1337, frame));
}

// Seeds differ per boat; the hull's first immersion must not depend on them,
// or every boat but the first would start with a plunge.
TEST(OceanWakeSimGpu, EveryBoatsFirstFrameStartsFromItsOwnHull) {
    ScopedDevice device;
    OceanWakeSettings settings;
    settings.resolution = 256;
    settings.whitewaterOn = false;
    OceanSpectrum spectrum;
    const std::vector<ColliderTri> hull = BoxHull(0.0f, 0.0f, 6.0f, 2.0f, -1.0f, 1.5f, 6.0f);
    std::vector<int16_t> heights[2];
    float scales[2] = {0.0f, 0.0f};
    const uint32_t seeds[2] = {1337u, 1337u + 7919u};
    for (int32_t boat = 0; boat < 2; ++boat) {
        // A new simulator for each boat, stepped without a separate Init, so nothing carries over
        // from the first boat to the second.
        OceanWakeSim sim;
        WakeFrame frame;
        ASSERT_TRUE(sim.Step(settings, spectrum, 0.0f, 1.0f, 1.0f / 30.0f, 0.0f, 0.0f, hull,
                             seeds[boat], frame));
        heights[boat] = frame.heights;
        scales[boat] = frame.heightScale;
    }
    // The heights are stored as integers with a scale beside them, so both have to match: equal
    // integers under different scales would be different waves. Exact equality is meant, since the
    // hull and the sea are the same.
    EXPECT_EQ(scales[0], scales[1]);
    EXPECT_EQ(heights[0], heights[1]);
}

// A 12 m box hull running at 6 m/s along +X through a 256-cell, 180 m grid,
// on a flat sea: the wake rises and foams, and every frame is a whole file.
TEST(OceanWakeSimGpu, AMovingBoxRaisesAWakeWithFoam) {
    ScopedDevice device;
    WakeFolder folder;
    OceanWakeSettings settings;
    settings.resolution = 256;
    OceanSpectrum spectrum;
    OceanWakeSim sim;
    const float speed = 6.0f;
    const float frameDt = 1.0f / 30.0f;
    ASSERT_TRUE(sim.Init(settings, 1.0f, 0.0f, 0.0f));
    ASSERT_TRUE(sim.GpuActive());
    size_t particles = 0;
    for (int32_t frame = 0; frame < 10; ++frame) {
        // The box advances 6 / 30 = 0.2 m a frame, less than a third of a cell of 180 / 256 = 0.7
        // m, and ends at 1.8 m after ten frames.
        const float x = speed * frameDt * float(frame);
        WakeFrame out;
        ASSERT_TRUE(sim.Step(settings, spectrum, 0.0f, 1.0f, frameDt, x, 0.0f,
                             BoxHull(x, 0.0f, 6.0f, 2.0f, -1.0f, 1.5f, speed),
                             1337u + uint32_t(frame), out));
        ASSERT_TRUE(out.IsValid());
        ASSERT_EQ(out.n, 256);
        // Generic in both the layer and its values, because the layers need not share an element
        // type.
        const auto nonZero = [](const auto& layer) {
            return std::count_if(layer.begin(), layer.end(), [](auto v) { return v != 0; });
        };
        EXPECT_GT(nonZero(out.heights), 0) << "frame " << frame;
        EXPECT_GT(nonZero(out.hullMask), 0) << "frame " << frame;
        // Foam takes a few frames to build up, so it is not demanded of the first three.
        if (frame >= 3) {
            EXPECT_GT(nonZero(out.foam), 0) << "frame " << frame;
        }
        for (const WhitewaterParticle& p : out.particles) {
            ASSERT_TRUE(std::isfinite(p.position.x) && std::isfinite(p.position.z));
            // Dead particles carry a negative age and must not reach the frame.
            ASSERT_GE(p.age, 0.0f);
        }
        // Overwritten in each pass, so the check after the loop sees the last frame's count.
        particles = out.particles.size();
        const FilePath path = folder.Path("box_" + std::to_string(frame) + ".qkwake");
        ASSERT_TRUE(WriteWakeFrame(path, out));
        WakeFrame back;
        ASSERT_TRUE(ReadWakeFrame(path, back, false));
        EXPECT_EQ(back.heights, out.heights);
        EXPECT_EQ(back.particles.size(), out.particles.size());

        // The hull sits where the box is.
        float height = 0.0f;
        float foam = 0.0f;
        float mask = 0.0f;
        float depth = 0.0f;
        SampleWakeFrame(out, x, 0.0f, height, foam, mask, depth);
        // Sampled at the box's centre, well inside the hull, so blending between cells does not
        // lower the mask. The depth is again the draught of 1 plus 0.15.
        EXPECT_GT(mask, 0.9f);
        EXPECT_NEAR(depth, 1.15f, 0.05f);
    }
    EXPECT_GT(particles, 0u);
    // The simulator's count may be higher than the frame's, as it can include particles that the
    // frame leaves out, but never lower.
    EXPECT_EQ(sim.ParticleCount() >= int32_t(particles), true);
}

}  // namespace
}  // namespace df

namespace df {
namespace {

// A boat keyed far out (any position a float holds is accepted) still gives
// whole frames: the grid follows it without any position reaching an index
// that no cell has.
TEST(OceanWakeSimGpu, ABoatFarOutGivesWholeFrames) {
    ScopedDevice device;
    OceanWakeSettings settings;
    settings.resolution = 256;
    OceanSpectrum spectrum;
    // 3e9 is already beyond a 32-bit integer, and 4e32 beyond a 64-bit one, so converting such a
    // position to a cell index directly would be undefined. Both signs are tried.
    for (const float x : {4e32f, -4e32f, 3e9f}) {
        OceanWakeSim sim;
        for (int32_t frame = 0; frame < 2; ++frame) {
            // At 3e9 neighbouring floats lie 256 apart, so adding 6 rounds back to the same
            // position, and at 4e32 all the more. The second frame therefore sees a boat with a
            // velocity that has not moved.
            const float at = x + 6.0f * float(frame);
            WakeFrame out;
            ASSERT_TRUE(sim.Step(settings, spectrum, 0.0f, 1.0f, 1.0f / 30.0f, at, 0.0f,
                                 BoxHull(at, 0.0f, 6.0f, 2.0f, -1.0f, 1.5f, 6.0f),
                                 1337u + uint32_t(frame), out));
            EXPECT_EQ(out.n, 256) << x;
        }
    }
}

}  // namespace
}  // namespace df
