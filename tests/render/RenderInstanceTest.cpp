/*
 * Runs a liquid render instance through a renderer's calls against a small test scene and checks
 * what reaches the ray server and the shading queries. A typical test writes cache frames, then
 * calls frameBegin, which reads the mesh and sets the transforms, compileGeometry, which registers
 * the primitive, and frameEnd, which takes it out again unless the core asks to keep geometry.
 * Shading calls are made between compileGeometry and frameEnd, while the mesh is there. The scene
 * fixture holds the node, core settings and ray server that the test and the instance share, so
 * settings have to be in place before frameBegin. Other tests check the time rounding, matrix
 * inversion and shutter window functions directly.
 */
#include <cmath>
#include <limits>

#include "platform/max/PhysicalCamera.h"
#include "render/CameraShutter.h"
#include "tests/render/RenderFrames.h"
#include "tests/render/RenderScene.h"

using VUtils::Transform;
using VUtils::Vector;

namespace {

// Every vertex moves at 3 units per second along x, which is 0.1 units over one frame of 1/30 s.
// The equal velocities let a test measure the motion at vertex 0 alone.
df::FrameData MovingQuad() {
    df::FrameData f = QuadFrame();
    f.vertexVelocities.assign(4, df::Vec3{3, 0, 0});
    return f;
}

// The expected outcome, moving, is true just where motionBlurOn and velocities both are; duration
// has no say in it, as the zero-duration case shows.
struct PrimitiveCase {
    const char* name;
    bool motionBlurOn;
    bool velocities;
    float duration;
    bool moving;
};

// GoogleTest finds this overload through the parameter's namespace and prints the case by name in
// a failure, instead of dumping the struct's bytes.
void PrintTo(const PrimitiveCase& c, std::ostream* os) {
    *os << c.name;
}

// The scene fixture already brings a GoogleTest Test base, so the parameter comes in through
// WithParamInterface; TestWithParam would add a second Test base and make the class ambiguous.
class PrimitiveChoice : public RenderSceneTest,
                        public ::testing::WithParamInterface<PrimitiveCase> {};

TEST_P(PrimitiveChoice, MotionBlurAndVelocitiesPickStaticOrMovingPrimitive) {
    const PrimitiveCase& c = GetParam();
    // Cached surfaces always carry vertex velocities; a motion-blur scale of
    // 0 is how a simulator renders without them.
    WriteFrame(4, MovingQuad());
    block->SetValue(kSimMotionBlurScale, 0, c.velocities ? 1.0f : 0.0f);
    core.sequence.motionBlurOn = c.motionBlurOn;
    core.sequence.motionBlurDuration = c.duration;
    // With 160 ticks to a frame the shutter runs from tick 640 to tick 720, half a frame. The
    // interval stays the same in every case, while the duration setting varies.
    core.frame.mbStart = 4 * 160;
    core.frame.mbEnd = 4 * 160 + 80;
    QKLiquidRenderInstance* instance = NewInstance();
    instance->frameBegin(4 * 160, &core);
    instance->compileGeometry(&core);
    EXPECT_EQ(instance->isMoving(), c.moving);
    EXPECT_EQ(instance->sampleCount(), c.moving ? 2 : 1);
    // This has to stop the test on failure, since the checks below look into the one primitive
    // that was added.
    ASSERT_EQ(server.numPrimitives(), 1);
    const auto* primitive = instance->addedPrimitive();
    EXPECT_TRUE(server.contains(primitive));
    // The cast tells the two primitive kinds apart by their real type, so the test does not rest
    // on isMoving() alone.
    const auto* moving = dynamic_cast<const VUtils::MovingMeshInterfacePrimitive*>(primitive);
    EXPECT_EQ(moving != nullptr, c.moving);
    // The hit velocity channel is there whenever the cache has velocities.
    EXPECT_EQ(instance->meshData().startVoxel.getChannel(VUtils::VERT_VELOCITY_CHANNEL) != nullptr,
              c.velocities);
    if (moving != nullptr) {
        // The primitive gets the renderer's own duration, the end voxel at
        // least half a frame of motion.
        EXPECT_EQ(moving->motionBlurDuration(), c.duration);
        // A duration of 0 still gives motion over half a frame: 3 * 0.5 / 30 = 0.05 units. For a
        // duration of 1 the expected shift is 3 * 1 / 30 = 0.1 units.
        const float shutter = c.duration > 0 ? c.duration : 0.5f;
        const float dx = instance->meshData().endVoxel.getChannel(0)->GetVector(0).x -
                         instance->meshData().startVoxel.getChannel(0)->GetVector(0).x;
        EXPECT_NEAR(dx, 3.0f * shutter / 30.0f, 1e-3f);
    }
    // With the core's settings left as they are, the end of the frame both takes the primitive out
    // of the server and drops the mesh. Tests that keep geometry set clearGeometry to false first.
    instance->frameEnd(&core);
    EXPECT_EQ(server.numPrimitives(), 0);
    EXPECT_FALSE(instance->meshData().valid);
    Delete(instance);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PrimitiveChoice,
    ::testing::Values(PrimitiveCase{"blur_off_static", false, true, 0.5f, false},
                      PrimitiveCase{"blur_on_motion_scale_zero_static", true, false, 0.5f, false},
                      PrimitiveCase{"blur_on_moving", true, true, 1.0f, true},
                      PrimitiveCase{"blur_on_zero_duration", true, true, 0.0f, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Checks how the node is sampled at the two ends of the shutter. The samples are ready after
// frameBegin, so compileGeometry is not needed here.
TEST_F(RenderSceneTest, SamplesTakeTruncatedTickTimesAndDropTheSceneOffset) {
    WriteFrame(1, MovingQuad());
    std::vector<INode::TransformKey> keys(2);
    keys[0].time = 0;
    keys[0].local = TransMatrix(Point3(0, 0, 0));
    // The node moves 1000 units in 1000 ticks, so its x position equals the time in ticks, and
    // each expected x below shows directly which tick was sampled.
    keys[1].time = 1000;
    keys[1].local = TransMatrix(Point3(1000, 0, 0));
    node->SetTransformKeys(keys);
    core.sequence.motionBlurOn = true;
    // The fractions are chosen close to the next tick: 100.9 has to be sampled at 100 and 250.99
    // at 250. Rounding to the nearest tick would give 101 and 251 and fail the checks.
    core.frame.mbStart = 100.9;
    core.frame.mbEnd = 250.99;
    core.frame.sceneOffset[0] = 40.0, core.frame.sceneOffset[1] = -2.0,
    core.frame.sceneOffset[2] = 0.5;
    QKLiquidRenderInstance* instance = NewInstance();
    instance->frameBegin(160, &core);
    ASSERT_EQ(instance->sampleCount(), 2);
    // The scene offset is subtracted from the translation: 100 - 40 = 60 at the start of the
    // shutter and 250 - 40 = 210 at its end. The node stays at 0 in y and z, so there the result
    // is the negated offset, 2 and -0.5.
    EXPECT_FLOAT_EQ(instance->sample(0).rows[3].x, 100.0f - 40.0f);
    EXPECT_FLOAT_EQ(instance->sample(1).rows[3].x, 250.0f - 40.0f);
    EXPECT_FLOAT_EQ(instance->sample(1).rows[3].y, 2.0f);
    EXPECT_FLOAT_EQ(instance->sample(1).rows[3].z, -0.5f);
    // The node's own transform is taken at the frameBegin time, tick 160, and not at either end of
    // the shutter, but it drops the same scene offset.
    EXPECT_FLOAT_EQ(instance->nodeTransform().rows[3].x, 160.0f - 40.0f);
    Delete(instance);
}

struct TransformCase {
    const char* name;
    Matrix3 tm;
};

void PrintTo(const TransformCase& c, std::ostream* os) {
    *os << c.name;
}

class InverseOfNodeTransform : public ::testing::TestWithParam<TransformCase> {};

// Points are taken through the transform and back, which covers the translation; directions go the
// other way round, inverse first, and leave the translation out. Together they check the product
// in both orders.
TEST_P(InverseOfNodeTransform, TimesTransformIsIdentity) {
    // An offset that is not zero on any axis makes even the identity case carry a translation that
    // the inverse has to undo.
    const double offset[3] = {5.0, -7.0, 1.5};
    Transform m, inv;
    ASSERT_TRUE(RenderTransform(GetParam().tm, offset, m));
    ASSERT_TRUE(InverseTransform(m, inv));
    for (const Vector& p : {Vector(0, 0, 0), Vector(1, 2, 3), Vector(-4, 0.5f, 9)}) {
        const Vector back = inv.Point(m.Point(p));
        EXPECT_NEAR(back.x, p.x, 1e-4f);
        EXPECT_NEAR(back.y, p.y, 1e-4f);
        EXPECT_NEAR(back.z, p.z, 1e-4f);
        const Vector dir = m.Direction(inv.Direction(p));
        EXPECT_NEAR(dir.x, p.x, 1e-4f);
        EXPECT_NEAR(dir.z, p.z, 1e-4f);
    }
}

// The scale comes first, then the two rotations and the translation. Because the scale is uneven,
// transposing the 3x3 part would not pass for an inverse, as it would with rotations alone.
Matrix3 Composite() {
    Matrix3 m = ScaleMatrix(Point3(2.f, 0.5f, 3.f));
    m *= RotateZMatrix(0.7f);
    m *= RotateXMatrix(-1.1f);
    m.Translate(Point3(10, 20, -30));
    return m;
}

INSTANTIATE_TEST_SUITE_P(Transforms, InverseOfNodeTransform,
                         ::testing::Values(TransformCase{"identity", Matrix3()},
                                           TransformCase{"translation",
                                                         TransMatrix(Point3(3, -4, 5))},
                                           TransformCase{"rotate_scale_translate", Composite()},
                                           TransformCase{"mirror", ScaleMatrix(Point3(-1, 1, 1))}),
                         [](const auto& info) { return std::string(info.param.name); });

// The cached quad itself is good, so the transform is the one reason for the mesh to be invalid. A
// scale of 0 in y flattens space and has no inverse, and the second matrix has an infinite
// translation.
TEST_F(RenderSceneTest, SingularOrNonFiniteTransformRendersNothing) {
    WriteFrame(0, QuadFrame());
    QKLiquidRenderInstance* instance = NewInstance();
    for (const Matrix3& tm :
         {ScaleMatrix(Point3(1, 0, 1)),
          TransMatrix(Point3(std::numeric_limits<float>::infinity(), 0.f, 0.f))}) {
        node->SetNodeTM(0, tm);
        instance->frameBegin(0, &core);
        instance->compileGeometry(&core);
        EXPECT_FALSE(instance->meshData().valid);
        EXPECT_EQ(server.numPrimitives(), 0);
        // The inverse can still be asked for after a rejected transform, so it has to hold finite
        // numbers even when no true inverse exists.
        for (const Vector& row : instance->inverseTransform().rows)
            EXPECT_TRUE(std::isfinite(row.x) && std::isfinite(row.y) && std::isfinite(row.z));
        instance->frameEnd(&core);
    }
    Delete(instance);
}

// With clearGeometry off, frameEnd leaves the primitive in the server, so the next frame has to
// replace or reuse it without registering it a second time. Deleting the instance then has to take
// it out, or the server would keep a pointer to a primitive that is gone.
TEST_F(RenderSceneTest, KeptGeometryIsNeverAddedTwiceAndGoesWithTheInstance) {
    WriteFrame(0, QuadFrame());
    WriteFrame(1, MovingQuad());
    core.clearGeometry = false;
    core.sequence.motionBlurOn = true;
    QKLiquidRenderInstance* instance = NewInstance();
    // Frame 0 has no velocities and frame 1 has, so the kept geometry goes from a still mesh to a
    // moving one. Frame 1 is then rendered again to cover a repeat of the same frame.
    for (int frame : {0, 1, 1}) {
        instance->frameBegin(frame * 160, &core);
        instance->compileGeometry(&core);
        instance->frameEnd(&core);
        EXPECT_EQ(server.numPrimitives(), 1);
        // The kept primitive still reads this frame's mesh.
        EXPECT_TRUE(instance->meshData().valid);
    }
    EXPECT_EQ(server.duplicateAdds(), 0);
    EXPECT_TRUE(instance->isMoving());
    Delete(instance);
    EXPECT_EQ(server.numPrimitives(), 0);
}

// Frame 1 has no cache file. The expected count of 0 there also shows that the mesh of frame 0 is
// not shown in its place, and frame 2 shows that the instance recovers.
TEST_F(RenderSceneTest, MissingCacheFrameRendersNothingUntilTheNextFile) {
    WriteFrame(0, QuadFrame());
    WriteFrame(2, QuadFrame());
    QKLiquidRenderInstance* instance = NewInstance();
    const int added[] = {1, 0, 1};
    for (int frame = 0; frame < 3; ++frame) {
        instance->frameBegin(frame * 160, &core);
        instance->compileGeometry(&core);
        // The count is read before frameEnd, which would empty the server in every round.
        EXPECT_EQ(server.numPrimitives(), added[frame]) << "frame " << frame;
        instance->frameEnd(&core);
    }
    Delete(instance);
}

struct TimeCase {
    int ticks;
    int tpf;
    int frame;
};

void PrintTo(const TimeCase& c, std::ostream* os) {
    *os << "ticks=" << c.ticks << " "
        << "tpf=" << c.tpf << " "
        << "frame=" << c.frame;
}

class CacheFrameOfTime : public ::testing::TestWithParam<TimeCase> {};

// 400 ticks at 160 per frame is 2.5 and gives frame 3, while -400 gives -3 and -80, which is -0.5,
// gives -1. Just below the half, 399 gives 2 and 79 gives 0. A frame length of 0 ticks gives frame
// 0 instead of a division by zero.
TEST_P(CacheFrameOfTime, RoundsHalvesAwayFromZero) {
    EXPECT_EQ(RenderCacheFrame(GetParam().ticks, GetParam().tpf), GetParam().frame);
}

INSTANTIATE_TEST_SUITE_P(Times, CacheFrameOfTime,
                         ::testing::Values(TimeCase{400, 160, 3}, TimeCase{-400, 160, -3},
                                           TimeCase{399, 160, 2}, TimeCase{-80, 160, -1},
                                           TimeCase{79, 160, 0}, TimeCase{500, 0, 0}),
                         [](const auto& info) {
                             const TimeCase& c = info.param;
                             // GoogleTest accepts letters, digits and underscores in test names,
                             // so a minus sign is spelled out: -400 at 160 becomes
                             // Minus400TicksAt160PerFrame.
                             return (c.ticks < 0 ? "Minus" + std::to_string(-c.ticks)
                                                 : std::to_string(c.ticks)) +
                                    "TicksAt" + std::to_string(c.tpf) + "PerFrame";
                         });

// Checks that frameBegin picks its cache file by the same rounding: tick 400 lies between frames 2
// and 3, and the mesh is valid because frame 3 is the one on disk. No file exists for -3, so there
// the test looks at the frame number alone.
TEST_F(RenderSceneTest, HalfWayTimeReadsTheFrameAwayFromZero) {
    WriteFrame(3, QuadFrame());
    QKLiquidRenderInstance* instance = NewInstance();
    instance->frameBegin(400, &core);
    EXPECT_EQ(instance->lastFrame(), 3);
    EXPECT_TRUE(instance->meshData().valid);
    instance->frameEnd(&core);
    instance->frameBegin(-400, &core);
    EXPECT_EQ(instance->lastFrame(), -3);
    instance->frameEnd(&core);
    Delete(instance);
}

// Shading queries go through the mesh's face and vertex channels, so each one has to check the
// face index and the channel before it reads. A rejected query answers with zeros.
TEST_F(RenderSceneTest, ShadingQueriesAnswerFromTheMeshAndRejectBadFaces) {
    df::FrameData frame = QuadFrame();
    frame.vertexColours = {0x01FFFFFFu, 0x0100FFFFu, 0x01FFFFFFu, 0x02000000u};
    frame.colourWeights = true;
    frame.vertexVelocities.assign(4, df::Vec3{0, 30, 0});
    WriteFrame(0, frame);
    // The quarter turn takes the object's y axis to the world's -x, so the velocity (0, 30, 0) has
    // to come out along -x. An answer left in object space would show up in y.
    node->SetNodeTM(0, RotateZMatrix(static_cast<float>(M_PI / 2)));
    QKLiquidRenderInstance* instance = NewInstance();
    instance->frameBegin(0, &core);
    instance->compileGeometry(&core);
    VUtils::ShadeContext sc;
    sc.faceIndex = 0;
    sc.bary[0] = 0.2f, sc.bary[1] = 0.3f, sc.bary[2] = 0.5f;
    // Face 0 uses vertices 0, 1 and 2, whose colours all have 0x01 in the top byte. Vertex 3, with
    // 0x02 there, belongs to the other face.
    EXPECT_EQ(instance->getMaterialID(sc), 1u);
    Vector corners[3];
    ASSERT_EQ(instance->getMapChannelCorners(sc, 2, corners), 1);
    EXPECT_NEAR(corners[1].x, 1.0f, 1e-5f);  // vertex 1 is all liquid 2
    ASSERT_EQ(instance->getMapChannelCorners(sc, 0, corners), 1);
    EXPECT_NEAR(corners[0].x, 1.0f, 1e-5f);
    const Vector v = instance->getHitVelocity(sc);
    EXPECT_NEAR(v.x, -1.0f, 1e-3f);  // 30 units/s over 1/30 s, turned a quarter
    EXPECT_NEAR(v.y, 0.0f, 1e-3f);
    // The quad has faces 0 and 1, so 2 is the first index past the end. With 1 << 30, three
    // corners per face would come to more than a 32-bit int holds, so the index has to be checked
    // before it is multiplied.
    for (int bad : {-1, 2, 1 << 30}) {
        sc.faceIndex = bad;
        EXPECT_EQ(instance->getMaterialID(sc), 0u);
        EXPECT_EQ(instance->getMapChannelCorners(sc, 0, corners), 0);
        // The corners still hold values from the successful query above, so a zero shows that a
        // rejected query clears its output as well as returning 0.
        EXPECT_EQ(corners[2].x, 0.0f);
        EXPECT_EQ(instance->getHitVelocity(sc).x, 0.0f);
    }
    // Face 0 is valid again, so the next two queries can fail on the channel alone.
    sc.faceIndex = 0;
    EXPECT_EQ(instance->getMapChannelCorners(sc, 1, corners), 0);
    EXPECT_EQ(instance->getMapChannelCorners(sc, 5, corners), 0);
    instance->frameEnd(&core);
    // The same face gave material 1 before frameEnd. Once the mesh is dropped, the query has to
    // answer 0 and not read the old channels.
    EXPECT_EQ(instance->getMaterialID(sc), 0u);
    Delete(instance);
}

// Offset and duration are in frames, tpf is ticks per frame, and lo and hi are ticks counted from
// the frame's own time.
struct ShutterCase {
    const char* name;
    double offset, duration;
    int tpf, lo, hi;
};

void PrintTo(const ShutterCase& c, std::ostream* os) {
    *os << c.name << ": offset=" << c.offset << " "
        << "duration=" << c.duration << " "
        << "tpf=" << c.tpf << " "
        << "lo=" << c.lo << " "
        << "hi=" << c.hi;
}

class ShutterWindow : public ::testing::TestWithParam<ShutterCase> {};

// The window spans the shutter and the frame itself, with one tick of slack at each end. For
// offset -0.5 and duration 1 at 160 ticks per frame the shutter runs from -80 to 80, which gives
// -81 to 81.
TEST_P(ShutterWindow, CoversOffsetAndDurationWithSlack) {
    int lo = 0, hi = 0;
    ShutterTickWindow(GetParam().offset, GetParam().duration, GetParam().tpf, lo, hi);
    EXPECT_EQ(lo, GetParam().lo);
    EXPECT_EQ(hi, GetParam().hi);
}

// The far cases pin the limits of 100 frames. Offset 200 is held at 100, so the end is (100 + 1) *
// 160 + 1 = 16161, while lo stays at -1 because the frame itself is kept in the window. Offset
// -300 at 10 ticks gives -100 * 10 - 1 = -1001. A negative duration counts as 0, and a duration of
// 500 as 100.
INSTANTIATE_TEST_SUITE_P(
    Shutters, ShutterWindow,
    ::testing::Values(ShutterCase{"OneFrameFromTheFrame", 0, 1, 160, -1, 161},
                      ShutterCase{"HalfAFrameEarly", -0.5, 1, 160, -81, 81},
                      ShutterCase{"FarLate", 200, 1, 160, -1, 16161},
                      ShutterCase{"FarEarlyWithoutDuration", -300, 0, 10, -1001, 1},
                      ShutterCase{"NegativeDuration", 0, -5, 160, -1, 1},
                      ShutterCase{"LongDurationAtOneTick", 0, 500, 1, -1, 101}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

struct InterfaceCase {
    int id;
    const char* name;
};

void PrintTo(const InterfaceCase& c, std::ostream* os) {
    *os << c.name;
}

class ShadingInterfaces : public RenderSceneTest,
                          public ::testing::WithParamInterface<InterfaceCase> {};

// The interfaces are asked for without any frameBegin, so they have to be available before the
// first frame. An id that the instance does not know gives null.
TEST_P(ShadingInterfaces, EachIdGivesItsNamedInterfaceOfTheInstance) {
    QKLiquidRenderInstance* instance = NewInstance();
    VUtils::PluginInterface* found = instance->newInterface(GetParam().id);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->getInterfaceID(), GetParam().id);
    EXPECT_STREQ(found->getInterfaceName(), GetParam().name);
    // The instance is cast to its generator base before the comparison, so that both sides are
    // pointers to the same base class.
    EXPECT_EQ(found->getPlugin(), static_cast<VUtils::GeometryGenerator*>(instance));
    EXPECT_EQ(instance->newInterface(0x12345678), nullptr);
    Delete(instance);
}

INSTANTIATE_TEST_SUITE_P(
    Ids, ShadingInterfaces,
    ::testing::Values(
        InterfaceCase{VUtils::EXT_MAPPED_SURFACE, "EXT_MAPPED_SURFACE"},
        InterfaceCase{VUtils::EXT_SURFACE_USER_ATTRIBUTES, "EXT_SURFACE_USER_ATTRIBUTES"},
        InterfaceCase{VUtils::EXT_DEFAULT_SHADE_INSTANCE, "EXT_DEFAULT_SHADE_INSTANCE"},
        InterfaceCase{VUtils::EXT_OBJECT_SHADE_INSTANCE, "EXT_OBJECT_SHADE_INSTANCE"},
        InterfaceCase{VUtils::EXT_OBJECT_SHADE_INSTANCE_TRANSFORMS,
                      "EXT_OBJECT_SHADE_INSTANCE_TRANSFORMS"},
        InterfaceCase{VUtils::EXT_SURFACE_INFO, "EXT_SURFACE_INFO"}),
    [](const auto& info) { return std::string(info.param.name); });

// The node is shifted by 5 along x, which separates points from vectors: the world point x = 6
// becomes 1 in object space, while the vector (1, 0, 0) keeps its length because a shift does not
// touch directions.
TEST_F(RenderSceneTest, ObjectShadeInstanceMovesPointsBetweenSpaces) {
    WriteFrame(0, QuadFrame());
    node->SetNodeTM(0, TransMatrix(Point3(5.f, 0.f, 0.f)));
    QKLiquidRenderInstance* instance = NewInstance();
    instance->frameBegin(0, &core);
    // The static cast has no check at run time. It holds because the id passed in decides the type
    // of the interface that comes back, so the id and the cast type have to be changed together.
    auto* shade = static_cast<VUtils::ObjectShadeInstance*>(
        instance->newInterface(VUtils::EXT_OBJECT_SHADE_INSTANCE));
    VUtils::ShadeContext sc;
    sc.worldPoint = VUtils::Vector(6, 1, 2);
    EXPECT_FLOAT_EQ(shade->getBasePt(sc).x, 1.0f);
    EXPECT_FLOAT_EQ(shade->objectToWorldPt(VUtils::Vector(0, 0, 0)).x, 5.0f);
    EXPECT_FLOAT_EQ(shade->worldToObjectVec(VUtils::Vector(1, 0, 0)).x, 1.0f);
    auto* transforms = static_cast<VUtils::ObjectShadeInstanceTransforms*>(
        instance->newInterface(VUtils::EXT_OBJECT_SHADE_INSTANCE_TRANSFORMS));
    EXPECT_FLOAT_EQ(transforms->getWorldToObjectTransform().rows[3].x, -5.0f);
    instance->frameEnd(&core);
    Delete(instance);
}

}  // namespace

namespace {

// A unit quad whose colours grow with x (red) and y (green): the colour
// channel's u and v run along the quad's edges.
df::FrameData RampQuad() {
    df::FrameData f = QuadFrame();
    // In vertex order the corners are black, red, yellow and green, so red is full at the two
    // corners with x = 1 and green at the two with y = 1.
    f.vertexColours = {0x01000000u, 0x01FF0000u, 0x01FFFF00u, 0x0100FF00u};
    return f;
}

// The shading context the renderer makes of a ray straight down at (x, y).
VUtils::ShadeContext HitAt(const VUtils::RayServer& server, float x, float y) {
    // The ray starts at z = 10, above the flat test quads, and looks down. A miss is recorded as a
    // failure, but the function still returns a context, so the caller's later checks may fail
    // too.
    const VUtils::RayHit hit = server.castRay(Vector(x, y, 10), Vector(0, 0, -1));
    EXPECT_TRUE(hit.hit);
    VUtils::ShadeContext sc;
    sc.faceIndex = hit.faceIndex;
    std::copy(hit.bary, hit.bary + 3, sc.bary);
    std::copy(hit.corners, hit.corners + 3, sc.corners);
    sc.worldPoint = hit.point;
    sc.normal = hit.normal;
    return sc;
}

struct BasesCase {
    const char* name;
    int channel;
    bool backside;
    // Expected u and v bases (unit length); the third is the shading normal.
    Vector u, v;
};

void PrintTo(const BasesCase& c, std::ostream* os) {
    *os << c.name;
}

class UVWBases : public RenderSceneTest, public ::testing::WithParamInterface<BasesCase> {};

// The node is turned a quarter round z and stretched: the bases follow the
// world directions of the colour ramp at unit length; a channel without
// coordinates gives a frame round the normal; the third basis is the
// normal, turned round for a hit on the back.
TEST_P(UVWBases, FollowTheChannelAcrossTheWorldFace) {
    const BasesCase& c = GetParam();
    WriteFrame(0, RampQuad());
    // The scale comes first and the turn second: the object's x axis ends up as (0, 3, 0) in the
    // world and its y axis as (-1, 0, 0). At unit length these are the u and v bases expected for
    // the colour ramp.
    Matrix3 tm = ScaleMatrix(Point3(3.f, 1.f, 1.f)) * RotateZMatrix(static_cast<float>(M_PI / 2));
    node->SetNodeTM(0, tm);
    QKLiquidRenderInstance* instance = NewInstance();
    instance->frameBegin(0, &core);
    instance->compileGeometry(&core);
    // The transformed quad covers x from -1 to 0 and y from 0 to 3, so this point lies inside it.
    // In the object it is at about (0.43, 0.4), off the diagonal and so within a single face.
    VUtils::ShadeContext sc = HitAt(server, -0.4f, 1.3f);
    if (c.backside)
        sc.flags |= VUtils::RT_BACKSIDE;
    Vector bases[3];
    instance->getUVWbases(sc, c.channel, bases, 0);
    // The flag leaves sc.normal as it is; the turn for a back hit has to show in the third basis
    // alone.
    const float sign = c.backside ? -1.0f : 1.0f;
    EXPECT_NEAR(bases[2].x, sign * sc.normal.x, 1e-6f);
    EXPECT_NEAR(bases[2].z, sign * sc.normal.z, 1e-6f);
    EXPECT_NEAR(std::fabs(sc.normal.z), 1.0f, 1e-6f);
    // The ramp fixes the directions of u and v. The other channels give no such direction, so
    // their cases leave u and v unset and are held just to the checks below: unit length and
    // square to the normal.
    if (c.channel == 0) {
        EXPECT_NEAR(bases[0].x, c.u.x, 1e-5f);
        EXPECT_NEAR(bases[0].y, c.u.y, 1e-5f);
        EXPECT_NEAR(bases[1].x, c.v.x, 1e-5f);
        EXPECT_NEAR(bases[1].y, c.v.y, 1e-5f);
    }
    for (int k = 0; k < 2; ++k) {
        EXPECT_NEAR(VUtils::Dot(bases[k], bases[k]), 1.0f, 1e-5f) << k;
        EXPECT_NEAR(VUtils::Dot(bases[k], sc.normal), 0.0f, 1e-5f) << k;
    }
    instance->frameEnd(&core);
    Delete(instance);
}

INSTANTIATE_TEST_SUITE_P(
    Channels, UVWBases,
    ::testing::Values(BasesCase{"colour_ramp", 0, false, Vector(0, 1, 0), Vector(-1, 0, 0)},
                      BasesCase{"colour_ramp_back", 0, true, Vector(0, 1, 0), Vector(-1, 0, 0)},
                      BasesCase{"mask_weights_flat", 2, false, Vector(), Vector()},
                      BasesCase{"no_such_channel", 9, false, Vector(), Vector()}),
    [](const auto& info) { return std::string(info.param.name); });

// The user attributes interface hands on the node's user-defined
// properties; a node without that key, or without properties, has none.
TEST_F(RenderSceneTest, UserAttributesForwardTheNodesUserProperties) {
    WriteFrame(0, QuadFrame());
    // The text covers the parsing rules: blanks around key and value are dropped, both \r\n and \n
    // end a line, and a line without an equals sign is not a property. The lookups below use a
    // different case from the text, so keys have to match regardless of case.
    node->SetUserPropBuffer(MSTR(L"vray_matteSurface=false\r\n  Liquid_Kind =  honey  \r\nbare\n"));
    QKLiquidRenderInstance* instance = NewInstance();
    instance->frameBegin(0, &core);
    instance->compileGeometry(&core);
    auto* attributes = static_cast<VUtils::VRaySurfaceUserAttributes*>(
        instance->newInterface(VUtils::EXT_SURFACE_USER_ATTRIBUTES));
    const VUtils::ShadeContext sc = HitAt(server, 0.5f, 0.5f);
    std::wstring value;
    ASSERT_TRUE(attributes->getUserProperty(sc, L"liquid_kind", value));
    EXPECT_EQ(value, L"honey");
    ASSERT_TRUE(attributes->getUserProperty(sc, L"VRAY_MATTESURFACE", value));
    EXPECT_EQ(value, L"false");
    EXPECT_FALSE(attributes->getUserProperty(sc, L"bare", value));
    EXPECT_FALSE(attributes->getUserProperty(sc, L"missing", value));
    EXPECT_EQ(attributes->getNumUserAttributes(), 0);
    // The text is emptied without a new frameBegin, and the next query has to miss at once, so the
    // properties are read from the node at the time of the query and not kept from the start of
    // the frame.
    node->SetUserPropBuffer(MSTR(L""));
    EXPECT_FALSE(attributes->getUserProperty(sc, L"liquid_kind", value));
    instance->frameEnd(&core);
    Delete(instance);
}

}  // namespace

namespace {

// The offset and duration are in frames and go into the physical camera; lo and hi are the
// expected ticks from the frame's time.
struct CameraCase {
    const char* name;
    bool physical;
    bool motionBlur;
    bool viewAlive;
    float offset, duration;
    int lo, hi;
};

void PrintTo(const CameraCase& c, std::ostream* os) {
    *os << c.name;
}

class CameraShutterOfView : public RenderSceneTest,
                            public ::testing::WithParamInterface<CameraCase> {
protected:
    // The active view belongs to the global core interface, so a camera or a dead view left by one
    // case would carry over into later tests. The camera is let go before the base class tears
    // down, as the view may point at this fixture's own node.
    void TearDown() override {
        GetCOREInterface()->GetActiveViewExp().SetViewCamera(nullptr);
        GetCOREInterface()->GetActiveViewExp().SetAlive(true);
        RenderSceneTest::TearDown();
    }
};

// Only a physical camera with motion blur on moves the window off the frame.
TEST_P(CameraShutterOfView, TakesThePhysicalCamerasShutter) {
    const CameraCase& c = GetParam();
    Object* camera = nullptr;
    if (c.physical) {
        auto* physical = new PhysicalCameraObject;
        physical->motionBlur = c.motionBlur;
        physical->shutterOffset = c.offset;
        physical->shutterDuration = c.duration;
        camera = physical;
    } else {
        // This case puts the simulator's own node in the view as its camera. That object is not a
        // physical camera, so its shutter cannot be read and the default window has to come back.
        camera = SimulatorOfNode(node);
    }
    ViewExp& view = GetCOREInterface()->GetActiveViewExp();
    view.SetViewCamera(c.physical ? GetCOREInterface()->CreateObjectNode(camera, L"Camera") : node);
    view.SetAlive(c.viewAlive);
    int lo = 0, hi = 0;
    // The time is frame 3, tick 480, yet the expected windows lie round 0: the result is relative
    // to the time passed in.
    GetCameraShutterTicks(3 * 160, 160, lo, hi);
    EXPECT_EQ(lo, c.lo);
    EXPECT_EQ(hi, c.hi);
}

// Each case that cannot use the camera's shutter expects -1 to 161, the window of one whole frame
// from the frame's time. The offset of 200 is held at 100 frames, so its window ends at 101 * 160
// + 1 = 16161.
INSTANTIATE_TEST_SUITE_P(
    Views, CameraShutterOfView,
    ::testing::Values(CameraCase{"physical_early_shutter", true, true, true, -0.5f, 1, -81, 81},
                      CameraCase{"physical_offset_held", true, true, true, 200, 1, -1, 16161},
                      CameraCase{"physical_blur_off", true, false, true, -0.5f, 1, -1, 161},
                      CameraCase{"view_not_alive", true, true, false, -0.5f, 1, -1, 161},
                      CameraCase{"other_camera_object", false, true, true, -0.5f, 1, -1, 161}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
