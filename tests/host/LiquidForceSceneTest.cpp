// A host scene in which particles fall into a cached pool of liquid: bound to
// a liquid force they come to float at its surface; without one they fall
// through it.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>

#include "host/Commands.h"
#include "host/SceneJson.h"
#include "platform/max/ParticleDrop.h"
#include "solver/NativeFilePath.h"
#include "surface/CacheFile.h"
#include "tests/host/LoadedPluginTest.h"

namespace {

class LiquidForceSceneTest : public HostCommandTest {
protected:
    LiquidForceSceneTest() : HostCommandTest("ondrix_force_scene_test") {}

    // A still pool 16 x 16 x 8 units in the simulator's domain, in every
    // frame of 0 .. frames - 1 (cache files named as the simulator names them).
    void WritePool(int frames) {
        df::FrameData pool;
        const float step = 1.0f / 3.0f;
        for (float z = 0.5f * step; z < 8.0f; z += step)
            for (float y = 0.5f * step; y < 16.0f; y += step)
                for (float x = 0.5f * step; x < 16.0f; x += step) {
                    pool.particlePositions.push_back({x - 8.0f, y - 8.0f, z});
                    pool.particleVelocities.push_back({});
                }
        const auto first = folder_ / "Pool_0000.qkc";
        ASSERT_TRUE(df::WriteCacheFrame(df::NativeFilePath::Of(first), pool));
        for (int f = 1; f < frames; ++f) {
            char name[32];
            std::snprintf(name, sizeof name, "Pool_%04d.qkc", f);
            std::filesystem::copy_file(first, folder_ / name);
        }
    }

    static ParticleDrop* DropOf(const wchar_t* name) {
        INode* node = GetCOREInterface()->GetINodeByName(name);
        return node ? dynamic_cast<ParticleDrop*>(node->GetObjectRef()) : nullptr;
    }
};

TEST_F(LiquidForceSceneTest, ParticlesDroppedIntoCachedLiquidFloatAtItsSurface) {
    WritePool(46);
    const host::Json nodes = host::Json::parse(R"([
        {"name": "Pool", "class": "QK_LiquidSimulator",
         "params": {"cell_size": 1.0, "cache_name": "Pool", "output": ")" +
                                               folder_.string() + R"("}},
        {"name": "Float", "class": "QK_LiquidForce",
         "transform": {"position": [0, 0, 20]},
         "params": {"simulator": "Pool", "agitation": 0.0, "objectRadius": 1.0}},
        {"name": "Floating", "class": "ParticleDrop",
         "transform": {"position": [0, 0, 20]},
         "params": {"count_x": 3, "count_y": 3, "spacing": 3.0, "forces": ["Float"]}},
        {"name": "Sinking", "class": "ParticleDrop",
         "transform": {"position": [0, 0, 20]},
         "params": {"count_x": 3, "count_y": 3, "spacing": 3.0}}
    ])");
    std::string error;
    ASSERT_TRUE(host::BuildNodes(nodes, false, error)) << error;
    ASSERT_TRUE(Run(R"({"command": "setTime", "frame": 45})")) << error_;

    ParticleDrop* floating = DropOf(L"Floating");
    ParticleDrop* sinking = DropOf(L"Sinking");
    ASSERT_TRUE(floating && sinking);
    floating->Eval(45 * GetTicksPerFrame());
    sinking->Eval(45 * GetTicksPerFrame());
    ASSERT_EQ(floating->StateFrame(), 45);
    ASSERT_EQ(floating->Positions().size(), 9u);
    for (size_t p = 0; p < floating->Positions().size(); ++p) {
        const Point3& at = floating->Positions()[p];
        // Resting about the pool's surface (z 8), not on its floor and not
        // above it; still horizontally where they fell in.
        EXPECT_GT(at.z, 7.0f) << p;
        EXPECT_LT(at.z, 9.0f) << p;
        EXPECT_LT(std::abs(floating->Velocities()[p].z), 0.2f) << p;
        EXPECT_LT(std::abs(at.x), 3.5f) << p;
        EXPECT_LT(std::abs(at.y), 3.5f) << p;
    }
    for (const Point3& at : sinking->Positions())
        EXPECT_LT(at.z, -100.0f);
}

}  // namespace
