/*
 * Turns one liquid or whitewater node into renderable geometry, frame by frame, and answers
 * shading queries about it. The frame-begin step fills the shared mesh data, the transforms and
 * the motion samples; the geometry step registers one of two member primitives that point at that
 * data; the frame-end step releases whatever the renderer no longer keeps. The order matters,
 * because each step relies on what the previous one left. A failure at any point leaves the mesh
 * data invalid, so the node renders nothing and queries fall back to zero values.
 */
#include "render/LiquidRenderInstance.h"

#include <cmath>
#include <new>

#include "platform/max/Interface.h"
#include "render/DefaultMaterials.h"
#include "simulator/ApplicationLog.h"
#include "simulator/CacheNaming.h"
#include "simulator/DomainWallsAt.h"
#include "simulator/LiquidSimulator.h"
#include "simulator/PluginFilePath.h"
#include "solver/FileKind.h"
#include "solver/ShortText.h"
#include "surface/CacheFile.h"
#include "surface/LiquidMeshSmoothing.h"
#include "surface/WallSnap.h"

using VUtils::Transform;
using VUtils::Vector;

namespace {

int gLiveRenderInstances = 0;
WhitewaterGeometryBuilder gWhitewaterGeometry = nullptr;

// ReadFrame picks its route by this id: a match goes to the installed builder, everything else to
// the cache file.
constexpr Class_ID kWhitewaterClassID(0x6d110003, 0x4a220003);

bool Finite(const Vector& v) {
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

}  // namespace

void SetWhitewaterGeometryBuilder(WhitewaterGeometryBuilder builder) {
    gWhitewaterGeometry = builder;
}

int RenderCacheFrame(TimeValue t, int ticksPerFrame) {
    if (ticksPerFrame < 1)
        return 0;
    // Dividing as double keeps the fraction for rounding. With 160 ticks per frame, 240 gives 1.5
    // and so frame 2, and -80 gives -0.5 and so frame -1.
    return static_cast<int>(std::lround(static_cast<double>(t) / ticksPerFrame));
}

bool RenderTransform(const Matrix3& tm, const double sceneOffset[3], Transform& out) {
    for (int r = 0; r < 3; ++r)
        out.rows[r] = Vector(tm[r].x, tm[r].y, tm[r].z);
    const Point3 p = tm.GetTrans();
    // Subtracting in double before narrowing keeps small distances from a large offset. A position
    // of 1000000.125 less an offset of 1000000.1 gives about 0.025; with the offset narrowed to
    // float first it would give 0.
    out.rows[3] = Vector(static_cast<float>(static_cast<double>(p.x) - sceneOffset[0]),
                         static_cast<float>(static_cast<double>(p.y) - sceneOffset[1]),
                         static_cast<float>(static_cast<double>(p.z) - sceneOffset[2]));
    for (const Vector& row : out.rows)
        if (!Finite(row))
            return false;
    return true;
}

// The two arguments must be different objects: the output is reset before the translation of the
// input is read.
bool InverseTransform(const Transform& tm, Transform& out) {
    double m[3][3];
    for (int r = 0; r < 3; ++r)
        m[r][0] = tm.rows[r].x, m[r][1] = tm.rows[r].y, m[r][2] = tm.rows[r].z;
    // Cofactors of the row-vector matrix, transposed: inv = adj / det.
    double inv[3][3];
    inv[0][0] = m[1][1] * m[2][2] - m[1][2] * m[2][1];
    inv[0][1] = m[0][2] * m[2][1] - m[0][1] * m[2][2];
    inv[0][2] = m[0][1] * m[1][2] - m[0][2] * m[1][1];
    inv[1][0] = m[1][2] * m[2][0] - m[1][0] * m[2][2];
    inv[1][1] = m[0][0] * m[2][2] - m[0][2] * m[2][0];
    inv[1][2] = m[0][2] * m[1][0] - m[0][0] * m[1][2];
    inv[2][0] = m[1][0] * m[2][1] - m[1][1] * m[2][0];
    inv[2][1] = m[0][1] * m[2][0] - m[0][0] * m[2][1];
    inv[2][2] = m[0][0] * m[1][1] - m[0][1] * m[1][0];
    // The first column of the adjugate holds the cofactors of the matrix's first row, so the
    // determinant needs no further products. A uniform scale of 2 gives 2 * 4 = 8, and each
    // diagonal entry of the inverse becomes 4 / 8 = 0.5.
    const double det = m[0][0] * inv[0][0] + m[0][1] * inv[1][0] + m[0][2] * inv[2][0];
    out = Transform();
    if (det == 0.0 || !std::isfinite(det))
        return false;
    Transform result;
    for (int r = 0; r < 3; ++r)
        result.rows[r] =
            Vector(static_cast<float>(inv[r][0] / det), static_cast<float>(inv[r][1] / det),
                   static_cast<float>(inv[r][2] / det));
    const Vector& t = tm.rows[3];
    // A world point is p * M + t, so the inverse must take t back through the inverted axes. With
    // scale 2 and t = (10, 0, 0) the row is (-5, 0, 0), and world x 10 maps to 10 * 0.5 - 5 = 0.
    result.rows[3] = (result.rows[0] * t.x + result.rows[1] * t.y + result.rows[2] * t.z) * -1.0f;
    // A tiny determinant passes the test above but can still overflow float here.
    for (const Vector& row : result.rows)
        if (!Finite(row))
            return false;
    out = result;
    return true;
}

QKLiquidRenderInstance::QKLiquidRenderInstance(VUtils::VRenderObject* renderObject, INode* node,
                                               VUtils::VRayCore* core, int renderID) {
    init(renderObject, node, core, renderID);
    ++gLiveRenderInstances;
}

QKLiquidRenderInstance::~QKLiquidRenderInstance() {
    // The primitive reads the mesh data, so it has to leave the ray server before the data is
    // freed.
    RemovePrimitive();
    ClearRenderMeshData(meshData_);
    --gLiveRenderInstances;
}

int QKLiquidRenderInstance::LiveCount() {
    return gLiveRenderInstances;
}

void QKLiquidRenderInstance::RemovePrimitive() {
    // Both pointers are set together in compileGeometry. The primitives are members, so they are
    // unregistered and not deleted, and clearing the pointers makes a repeated call harmless.
    if (added_ != nullptr && addedTo_ != nullptr)
        addedTo_->removeGeometry(added_);
    added_ = nullptr;
    addedTo_ = nullptr;
}

// Gets the frame's surface from the builder or the cache and reports whether there is one; on
// false, frameBegin clears the mesh data.
bool QKLiquidRenderInstance::ReadFrame(TimeValue t, df::FrameData& frame, float& motionScale) {
    INode* node = getNode();
    if (node == nullptr)
        return false;
    // The node may refer to a modifier stack; the class id and parameters wanted belong to the
    // object at its base.
    Object* object =
        node->GetObjectRef() != nullptr ? node->GetObjectRef()->FindBaseObject() : nullptr;
    if (object == nullptr)
        return false;
    IParamBlock2* block = object->GetParamBlock(0);
    const bool whitewater = object->ClassID() == kWhitewaterClassID;
    if (block == nullptr && !whitewater)
        return false;
    // Set before reading, so it names the frame asked for even when no file is found.
    lastFrame_ = RenderCacheFrame(t, GetTicksPerFrame());
    // Whitewater leaves here: the smoothing and wall snapping below are for the liquid surface
    // only. Its block may be null and is passed on as it is.
    if (whitewater)
        return gWhitewaterGeometry != nullptr &&
               gWhitewaterGeometry(node, block, t, frame, motionScale);
    const std::wstring path = CacheFramePath(node, block, lastFrame_);
    if (path.empty())
        return false;
    if (!ReadCacheFrame(FileSystemPath(path), frame, true, false)) {
        // A missing frame is simply not simulated yet; anything else at its
        // path was refused unread, and the log says what it is.
        const std::string notAFile = df::WhyNotAFile(df::KindOf(FileSystemPath(path)));
        if (!notAFile.empty())
            LogOndrix(SYSLOG_WARN, L"Ondrix: the cache frame \"%s\" %hs; it was not rendered.",
                      df::ShortText(path).c_str(), notAFile.c_str());
        return false;
    }
    const int level = std::max(block->GetInt(kSimSmoothMesh, t), 0);
    const int passes = df::LevelingPasses(block->GetFloat(kSimViscosity, t));
    // Either setting alone is enough to run the smoothing; a negative level was clamped to 0
    // above.
    if (level > 0 || passes > 0)
        df::SmoothLiquidMesh(frame, level, true, passes, false, static_cast<float>(GetFrameRate()));
    // Snapping follows smoothing, which moves vertices and could pull them off the walls again.
    df::SnapMeshToClosedWalls(frame, DomainWallsAt(block, t));
    motionScale = MotionBlurScale(block, t);
    return true;
}

void QKLiquidRenderInstance::frameBegin(TimeValue t, VUtils::VRayCore* core) {
    VRenderInstance::frameBegin(t, core);
    mesh = &emptyMesh_;
    const VUtils::VRayFrameData& frameData = core->getFrameData();
    const VUtils::VRaySequenceData& sequence = core->getSequenceData();
    INode* node = getNode();
    lastFrame_ = -1;

    // The order of the chain matters: the inverse is taken from the transform just written, and a
    // node whose transform cannot be used has no file read for it.
    const bool transformOk =
        node != nullptr &&
        RenderTransform(node->GetObjTMAfterWSM(t), frameData.sceneOffset, transform_) &&
        InverseTransform(transform_, inverse_);
    df::FrameData frame;
    float motionScale = 1.0f;
    if (transformOk && ReadFrame(t, frame, motionScale)) {
        // Without a positive duration the end positions are built for half a frame. At 160 ticks
        // per frame and motion scale 1 that is 0.5 / 30, about 0.017 seconds of movement.
        const float shutter =
            sequence.motionBlurDuration > 0.0f ? sequence.motionBlurDuration : 0.5f;
        BuildRenderMeshData(meshData_, frame, GetLiquidColors(node, t), motionScale, shutter);
    } else {
        // Otherwise the previous frame's mesh would be registered again.
        ClearRenderMeshData(meshData_);
    }

    // The mesh has motion only when the frame had a velocity for every vertex and the motion scale
    // was above 0. It also implies a successful read, so the node is not null in the loop below.
    moving_ = sequence.motionBlurOn && meshData_.hasMotion;
    samples_.assign(moving_ ? 2 : 1, transform_);
    if (moving_) {
        for (int i = 0; i < 2; ++i) {
            // Sample 0 falls on the shutter's start and sample 1 on its end: 760 and 840 for a
            // shutter from 760 to 840.
            const double tick = frameData.mbStart + i * (frameData.mbEnd - frameData.mbStart);
            const TimeValue sampleTime = static_cast<TimeValue>(tick);
            // One unusable sample drops the whole mesh; compileGeometry then sees invalid data and
            // registers nothing, although the moving flag stays set.
            if (!RenderTransform(node->GetObjTMAfterWSM(sampleTime), frameData.sceneOffset,
                                 samples_[i]))
                ClearRenderMeshData(meshData_);
        }
    }
}

void QKLiquidRenderInstance::compileGeometry(VUtils::VRayCore* core) {
    // A primitive still registered from an earlier call must go before it is initialised again, or
    // it would be added twice.
    RemovePrimitive();
    if (!meshData_.valid)
        return;
    const VUtils::VRaySequenceData& sequence = core->getSequenceData();
    VUtils::RayServer* server = sequence.rayserver;
    if (server == nullptr)
        return;
    if (moving_) {
        movingPrimitive_.init(&meshData_, static_cast<int>(samples_.size()), samples_.data(),
                              sequence.settings, this, sequence.motionBlurDuration);
        added_ = &movingPrimitive_;
    } else {
        staticPrimitive_.init(&meshData_, samples_[0], sequence.settings, this);
        added_ = &staticPrimitive_;
    }
    // Remembered so that removal goes to the server that received the primitive, whichever one the
    // sequence names later.
    addedTo_ = server;
    server->addGeometry(added_, server->newRenderID());
}

void QKLiquidRenderInstance::frameEnd(VUtils::VRayCore* core) {
    VRenderInstance::frameEnd(core);
    // Removal comes first because it nulls the pointer that decides below whether the data can be
    // freed.
    if (VUtils::needsClearGeometry(core))
        RemovePrimitive();
    // A primitive the renderer keeps goes on reading the data.
    if (added_ == nullptr)
        ClearRenderMeshData(meshData_);
}

uint32_t QKLiquidRenderInstance::getMaterialID(const VUtils::ShadeContext& sc) const {
    const VUtils::MeshVoxel* voxel = meshData_.valid ? &meshData_.startVoxel : nullptr;
    const VUtils::MeshChannel* info =
        voxel != nullptr ? voxel->getChannel(VUtils::FACE_INFO_CHANNEL) : nullptr;
    if (info == nullptr || sc.faceIndex < 0 || sc.faceIndex >= info->Count())
        return 0;
    // Word 2 of the face info is where the mesh build stores the material id; the other two words
    // are zero.
    return info->Word(sc.faceIndex, 2);
}

int QKLiquidRenderInstance::getMapChannelCorners(const VUtils::ShadeContext& sc, int channel,
                                                 Vector out[3]) const {
    for (int k = 0; k < 3; ++k)
        out[k] = Vector();
    // Channels 2 to 4 map to mask weights 0 to 2, so channel 3 reads the weights of liquid 3.
    // Channel 1 has no data.
    const std::vector<Vector>* colours = channel == 0 ? &meshData_.colours : nullptr;
    const std::vector<float>* weights =
        channel >= 2 && channel <= 4 ? &meshData_.maskWeights[channel - 2] : nullptr;
    if ((colours == nullptr && weights == nullptr) || sc.faceIndex < 0)
        return 0;
    const size_t size = colours != nullptr ? colours->size() : weights->size();
    // Faces are stored as three consecutive indices: face 5 uses entries 15 to 17. The list is
    // empty when the frame has no vertex colours.
    const size_t first = static_cast<size_t>(sc.faceIndex) * 3;
    if (size == 0 || first + 3 > meshData_.faces.size())
        return 0;
    for (int k = 0; k < 3; ++k) {
        const uint32_t v = meshData_.faces[first + k];
        if (v >= size)
            return 0;
        out[k] = colours != nullptr ? (*colours)[v]
                                    : Vector((*weights)[v], (*weights)[v], (*weights)[v]);
    }
    return 1;
}

void QKLiquidRenderInstance::getUVWbases(const VUtils::ShadeContext& sc, int channel,
                                         Vector bases[3], int) const {
    DefaultShadeData::getUVWbases(sc, channel, bases, 1);
    // Replaces the third base the inherited call wrote, so it must come after it.
    bases[2] = sc.flags & VUtils::RT_BACKSIDE ? sc.normal * -1.0f : sc.normal;
}

// Blends the three corner velocities by the hit's barycentric weights. The stored values already
// include the motion scale and the seconds per frame, so nothing is scaled here.
Vector QKLiquidRenderInstance::getHitVelocity(const VUtils::ShadeContext& sc) const {
    const VUtils::MeshVoxel* voxel = meshData_.valid ? &meshData_.startVoxel : nullptr;
    if (voxel == nullptr)
        return Vector();
    const VUtils::MeshChannel* velocity = voxel->getChannel(VUtils::VERT_VELOCITY_CHANNEL);
    const VUtils::MeshChannel* faces = voxel->getChannel(VUtils::FACE_TOPO_CHANNEL);
    if (velocity == nullptr || faces == nullptr || sc.faceIndex < 0 ||
        sc.faceIndex >= faces->Count())
        return Vector();
    Vector v;
    for (int k = 0; k < 3; ++k) {
        const uint32_t vi = faces->Word(sc.faceIndex, k);
        if (vi >= static_cast<uint32_t>(velocity->Count()))
            return Vector();
        v = v + velocity->GetVector(static_cast<int>(vi)) * sc.bary[k];
    }
    // Transformed as a direction, so the node's position does not add to the velocity.
    return objectToWorldVector(v);
}

// The pointers lead to members of this instance: they are valid as long as it lives and must not
// be deleted.
VUtils::PluginInterface* QKLiquidRenderInstance::newInterface(int id) {
    switch (id) {
        case VUtils::EXT_SURFACE_INFO:
            return &surfaceInfo_;
        case VUtils::EXT_MAPPED_SURFACE:
            return &mapped_;
        case VUtils::EXT_SURFACE_USER_ATTRIBUTES:
            return &userAttributes_;
        case VUtils::EXT_DEFAULT_SHADE_INSTANCE:
            return &defaultShade_;
        case VUtils::EXT_OBJECT_SHADE_INSTANCE:
            return &objectShade_;
        case VUtils::EXT_OBJECT_SHADE_INSTANCE_TRANSFORMS:
            return &transforms_;
        default:
            return nullptr;
    }
}

QKLiquidRenderInstance* CreateLiquidRenderInstance(INode* node, VUtils::VRayCore* core,
                                                   int renderID, void*,
                                                   VUtils::VRenderObject* renderObject) {
    return new (std::nothrow) QKLiquidRenderInstance(renderObject, node, core, renderID);
}
