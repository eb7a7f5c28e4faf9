#pragma once
// The renderer's ray server: it keeps the geometry primitives registered for
// rendering and casts rays against them. Mesh primitives read their
// triangles from a mesh interface through its first voxel(s) and place them
// in the world with one (static) or two (moving) transform samples.

#include <atomic>
#include <cstddef>
#include <mutex>
#include <vector>

#include "platform/vray/MeshVoxel.h"
#include "platform/vray/TriangleBvh.h"

namespace VUtils {

// Object-to-world: rows 0..2 the images of the axes, row 3 the translation.
struct Transform {
    Vector rows[4] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 0}};
    Vector Point(const Vector& p) const {
        return rows[0] * p.x + rows[1] * p.y + rows[2] * p.z + rows[3];
    }
    Vector Direction(const Vector& v) const {
        return rows[0] * v.x + rows[1] * v.y + rows[2] * v.z;
    }
};

class GeometryGenerator;
class GeometryPrimitive;

// Möller-Trumbore: true, with the distance t along dir and the weights u, v
// of corners 1 and 2, for a hit in front of the origin (t > 1e-6).
bool RayTriangle(const Vector& o, const Vector& d, const Vector& p0, const Vector& p1,
                 const Vector& p2, float& t, float& u, float& v);

// The nearest intersection of a ray.
struct RayHit {
    bool hit = false;
    float t = 0.0f;
    int faceIndex = -1;
    // Weights of the face's corners 0, 1, 2.
    float bary[3] = {0, 0, 0};
    Vector point;
    // Geometric normal of the face in world space, unit length.
    Vector normal;
    // The face's corners in world space at the ray's time.
    Vector corners[3];
    const GeometryPrimitive* primitive = nullptr;
    GeometryGenerator* generator = nullptr;
    int renderID = -1;
};

struct ShadeContext;

// The object that answers shading for the hits of a primitive.
class GeometryGenerator {
public:
    virtual ~GeometryGenerator() = default;
    // The material id of the hit face (0 when the object has none).
    virtual uint32_t getMaterialID(const ShadeContext&) const { return 0; }
};

class GeometryPrimitive {
public:
    virtual ~GeometryPrimitive() = default;
    // Nearest hit with t in (0, best.t) at the normalised shutter time
    // (0 start, 1 end); updates best when closer.
    virtual void intersect(const Vector& origin, const Vector& dir, float time,
                           RayHit& best) const = 0;
    // Grows the world box (min x, y, z, max x, y, z) by the primitive.
    virtual void growWorldBox(float box[6]) const = 0;
    // Builds what the first ray would, so a caller can do it before its
    // threads start casting.
    virtual void prepare() const {}
    // The faces it holds (0 for a primitive that is no mesh).
    virtual size_t faceCount() const { return 0; }
};

// Mesh primitive base: world triangles from a mesh interface. The first ray
// builds a hierarchy of the triangles' world boxes over the whole shutter;
// the mesh must stay as it is while the primitive is registered, as the
// renderer requires of every mesh it reads.
class MeshPrimitiveBase : public GeometryPrimitive {
public:
    void intersect(const Vector& origin, const Vector& dir, float time,
                   RayHit& best) const override;
    void growWorldBox(float box[6]) const override;
    void prepare() const override { hierarchy(); }
    size_t faceCount() const override;
    MeshInterface* mesh() const { return mesh_; }
    GeometryGenerator* generator() const { return generator_; }
    const std::vector<Transform>& samples() const { return samples_; }

protected:
    // Forgets the hierarchy of the mesh held before.
    void reset(MeshInterface* mesh, const void* settings, GeometryGenerator* generator);

    MeshInterface* mesh_ = nullptr;
    GeometryGenerator* generator_ = nullptr;
    const void* settings_ = nullptr;
    std::vector<Transform> samples_;

private:
    const TriangleBvh& hierarchy() const;

    mutable std::mutex buildMutex_;
    mutable std::atomic<bool> built_{false};
    mutable TriangleBvh bvh_;
};

class StaticMeshInterfacePrimitive : public MeshPrimitiveBase {
public:
    void init(MeshInterface* mesh, const Transform& tm, const void* settings,
              GeometryGenerator* generator);
};

class MovingMeshInterfacePrimitive : public MeshPrimitiveBase {
public:
    void init(MeshInterface* mesh, int numSamples, const Transform* samples, const void* settings,
              GeometryGenerator* generator, float motionBlurDuration);
    float motionBlurDuration() const { return duration_; }

private:
    float duration_ = 0.0f;
};

class RayServer {
public:
    int newRenderID() { return nextRenderID_++; }
    // Registers a primitive; a primitive already registered is counted as a
    // duplicate and stays registered once.
    void addGeometry(GeometryPrimitive* primitive, int renderID);
    // Removes a registered primitive; anything else is ignored.
    void removeGeometry(GeometryPrimitive* primitive);

    // Host side.
    int numPrimitives() const { return static_cast<int>(entries_.size()); }
    bool contains(const GeometryPrimitive* primitive) const;
    int duplicateAdds() const { return duplicates_; }
    int renderIDOf(const GeometryPrimitive* primitive) const;
    // Nearest hit of the ray over every registered primitive.
    RayHit castRay(const Vector& origin, const Vector& dir, float time = 0.0f) const;
    // Prepares every registered primitive for casting.
    void prepare() const;
    // The world box of every registered primitive; false when there is none.
    bool worldBox(float box[6]) const;
    // The same of the `count` primitives registered from the `first`-th on.
    bool worldBox(float box[6], int first, int count) const;
    // The faces every registered primitive holds.
    size_t faceCount() const;

private:
    struct Entry {
        GeometryPrimitive* primitive;
        int renderID;
    };
    std::vector<Entry> entries_;
    int nextRenderID_ = 1;
    int duplicates_ = 0;
};

}  // namespace VUtils
