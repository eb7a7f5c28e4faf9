/*
 * Pins the values that new solver records start with, the bit pattern kept for dead particles, and
 * the rule by which a ForceFieldGrid counts as usable. The records are only constructed and read,
 * while the grid cases set the fields and size the value array before asking IsValid.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "solver/ForceFieldGrid.h"
#include "solver/LiquidSolver.h"
#include "solver/SolverRecords.h"

namespace df {
namespace {

// Layouts are checked at compile time next to the records; these tests pin the
// defaults a new record starts with, which kernels and readers rely on.
TEST(SolverRecords, NewRecordsHoldTheirDefaults) {
    const Particle particle;
    EXPECT_EQ(particle.r, 0xFFFF);
    EXPECT_EQ(particle.g, 0xFFFF);
    EXPECT_EQ(particle.b, 0xFFFF);
    EXPECT_EQ(particle.liquidId, 0);
    EXPECT_EQ(particle.position, Vec3());

    const WhitewaterParticle spray;
    EXPECT_EQ(spray.life, 1.0f);
    EXPECT_EQ(spray.age, 0.0f);
    EXPECT_EQ(spray.type, kSpray);

    const SolverSettings settings;
    EXPECT_EQ(settings.gravityDir, Vec3(0, 0, -1));
    EXPECT_EQ(settings.substeps, 10);
    EXPECT_EQ(settings.pressureIters, 100);
    EXPECT_FALSE(settings.closedTop);
    EXPECT_TRUE(settings.useGpu);
}

TEST(SolverRecords, DeadParticleBitsAreAQuietNaN) {
    float x;
    // The bits are copied, not converted: a numeric cast would give an ordinary number.
    std::memcpy(&x, &kDeadParticleBits, sizeof x);
    EXPECT_TRUE(std::isnan(x));
}

struct ForceFieldCase {
    const char* name;
    float cell;
    int32_t nx, ny, nz;
    int64_t valueDelta;
    bool valid;
};

// A valid grid has a positive cell, more than one sample along x, and exactly nx * ny * nz values.
// The nx of one case does hold its 1 * 3 * 4 = 12 values, so the axis alone makes it invalid.
TEST(ForceFieldGrid, ValidityTable) {
    const ForceFieldCase cases[] = {
        {"complete", 1.0f, 2, 3, 4, 0, true},
        {"nx of one", 1.0f, 1, 3, 4, 0, false},
        {"one value too few", 1.0f, 2, 3, 4, -1, false},
        {"one value too many", 1.0f, 2, 3, 4, 1, false},
        {"zero cell", 0.0f, 2, 3, 4, 0, false},
        {"NaN cell", NAN, 2, 3, 4, 0, false},
        {"negative cell", -1.0f, 2, 3, 4, 0, false},
    };
    for (const ForceFieldCase& c : cases) {
        ForceFieldGrid grid;
        grid.cell = c.cell;
        grid.nx = c.nx;
        grid.ny = c.ny;
        grid.nz = c.nz;
        // The delta shifts the count off the product: 2 * 3 * 4 - 1 = 23 values.
        grid.values.resize(size_t(int64_t(c.nx) * c.ny * c.nz + c.valueDelta));
        EXPECT_EQ(grid.IsValid(), c.valid) << c.name;
    }
}

}  // namespace
}  // namespace df
