/*
 * Turns particle records into one triangle mesh for the renderer. A selection pass stores pointers
 * to the records that pass the keep test, a counting pass sizes the arrays from them, and a
 * writing pass fills those arrays one particle after another. Counting and writing have to choose
 * the same solid for each record, because the writer has no bounds checks of its own. Both solids
 * are unit shapes around the origin, so one table serves as vertex offsets and as normals.
 */
#include "effects/WhitewaterShapes.h"

#include <climits>
#include <cmath>
#include <new>

namespace df {

namespace {

// The corners are the cyclic permutations of (0, ±1, ±g), with g the golden ratio, about 1.618.
// Each has length sqrt(1 + g*g), about 1.902, so the division turns 1 into about 0.526 and g into
// about 0.851 and puts all twelve on the unit sphere.
WhitewaterIcosahedron MakeIcosahedron() {
    const float g = (1.0f + std::sqrt(5.0f)) * 0.5f;
    const Vec3 corners[kIcosahedronVertexCount] = {{-1, g, 0}, {1, g, 0}, {-1, -g, 0}, {1, -g, 0},
                                                   {0, -1, g}, {0, 1, g}, {0, -1, -g}, {0, 1, -g},
                                                   {g, 0, -1}, {g, 0, 1}, {-g, 0, -1}, {-g, 0, 1}};
    constexpr uint32_t kTriangles[kIcosahedronTriangleCount * 3] = {
        0, 11, 5,  0, 5,  1, 0, 1, 7, 0, 7,  10, 0, 10, 11, 1, 5, 9, 5, 11,
        4, 11, 10, 2, 10, 7, 6, 7, 1, 8, 3,  9,  4, 3,  4,  2, 3, 2, 6, 3,
        6, 8,  3,  8, 9,  4, 9, 5, 2, 4, 11, 6,  2, 10, 8,  6, 7, 9, 8, 1};
    WhitewaterIcosahedron shape;
    for (const Vec3& c : corners)
        shape.vertices.push_back(c / std::sqrt(Dot(c, c)));
    shape.indices.assign(std::begin(kTriangles), std::end(kTriangles));
    const std::vector<Vec3>& v = shape.vertices;
    for (std::size_t i = 0; i < shape.indices.size(); i += 3) {
        uint32_t* tri = &shape.indices[i];
        // The solid is convex and surrounds the origin, so a face normal that points against one
        // of its own corners points inwards. Swapping two indices reverses that triangle, which
        // lets the table be written without regard to winding.
        if (Dot(Cross(v[tri[1]] - v[tri[0]], v[tri[2]] - v[tri[0]]), v[tri[0]]) < 0.0f)
            std::swap(tri[1], tri[2]);
    }
    return shape;
}

// Tests the raw type byte, while the geometry builder goes through EffectiveWhitewaterType. An
// unknown type gets the octahedron either way, and that agreement keeps the counted sizes right
// for the writes.
bool IsBubble(const WhitewaterParticle& record) {
    return record.type == kBubble;
}

// The transform's linear part alone: a velocity is a direction.
Vec3 ApplyDirection(const WetTransform& m, const Vec3& d) {
    return {d.x * m.row[0].x + d.y * m.row[1].x + d.z * m.row[2].x,
            d.x * m.row[0].y + d.y * m.row[1].y + d.z * m.row[2].y,
            d.x * m.row[0].z + d.y * m.row[1].z + d.z * m.row[2].z};
}

}  // namespace

const Vec3 kOctahedronAxes[kOctahedronVertexCount] = {{1, 0, 0},  {-1, 0, 0}, {0, 1, 0},
                                                      {0, -1, 0}, {0, 0, 1},  {0, 0, -1}};
// The entries index kOctahedronAxes, so the order of the two tables is tied. The first triangle,
// 0, 2, 4, joins +x, +y and +z, and its edges give the normal (1, 1, 1), away from the centre.
const uint32_t kOctahedronIndices[kOctahedronTriangleCount * 3] = {
    0, 2, 4, 2, 1, 4, 1, 3, 4, 3, 0, 4, 2, 0, 5, 1, 2, 5, 3, 1, 5, 0, 3, 5};

const WhitewaterIcosahedron& BubbleIcosahedron() {
    // A function-local static is initialised once even when several threads arrive together, and
    // is only read afterwards.
    static const WhitewaterIcosahedron shape = MakeIcosahedron();
    return shape;
}

WhitewaterShapeCounts CountWhitewaterShapes(const std::vector<const WhitewaterParticle*>& kept) {
    WhitewaterShapeCounts counts;
    for (const WhitewaterParticle* record : kept) {
        const bool bubble = IsBubble(*record);
        // Two foam particles and one bubble give 2 * 6 + 12 = 24 vertices and 2 * 8 + 20 = 36
        // triangles. The sums are 64-bit so that a huge selection can still be compared with the
        // limit.
        counts.vertices += bubble ? kIcosahedronVertexCount : kOctahedronVertexCount;
        counts.triangles += bubble ? kIcosahedronTriangleCount : kOctahedronTriangleCount;
    }
    return counts;
}

// Triangles reach the limit before vertices do, as both solids have more faces than corners:
// 107,374,182 bubbles still fit, one more does not.
bool WhitewaterShapesFit(const WhitewaterShapeCounts& counts) {
    return counts.vertices <= static_cast<uint64_t>(INT_MAX) &&
           counts.triangles <= static_cast<uint64_t>(INT_MAX);
}

void SelectWhitewater(const std::vector<WhitewaterParticle>& records,
                      const WhitewaterDisplaySettings& settings,
                      std::vector<const WhitewaterParticle*>& kept) {
    // The stored pointers stay valid only while `records` is neither resized nor destroyed.
    kept.clear();
    for (const WhitewaterParticle& record : records)
        if (KeepWhitewaterParticle(record, settings))
            kept.push_back(&record);
}

// The caller provides the room: 12 vertices and 60 indices for a bubble, 6 and 24 for any other
// type. With firstVertex 6, a table index of 2 is written as 8.
int WriteWhitewaterShape(int type, const Vec3& centre, float radius, Vec3* vertices,
                         uint32_t firstVertex, uint32_t* indices) {
    if (type == kBubble) {
        const WhitewaterIcosahedron& shape = BubbleIcosahedron();
        for (int k = 0; k < kIcosahedronVertexCount; ++k)
            vertices[k] = centre + shape.vertices[k] * radius;
        for (std::size_t i = 0; i < shape.indices.size(); ++i)
            indices[i] = firstVertex + shape.indices[i];
        return kIcosahedronVertexCount;
    }
    for (int k = 0; k < kOctahedronVertexCount; ++k)
        vertices[k] = centre + kOctahedronAxes[k] * radius;
    for (int i = 0; i < kOctahedronTriangleCount * 3; ++i)
        indices[i] = firstVertex + kOctahedronIndices[i];
    return kOctahedronVertexCount;
}

bool BuildWhitewaterFrameGeometry(const std::vector<const WhitewaterParticle*>& kept,
                                  const WhitewaterDisplaySettings& settings,
                                  const WetTransform& transform, FrameData& out) {
    out = FrameData();
    const WhitewaterShapeCounts counts = CountWhitewaterShapes(kept);
    // Checked before any array is sized; the limit also keeps the 32-bit `vertex` counter below
    // from wrapping.
    if (kept.empty() || !WhitewaterShapesFit(counts))
        return false;
    try {
        out.vertices.resize(counts.vertices);
        out.normals.resize(counts.vertices);
        out.vertexVelocities.resize(counts.vertices);
        out.indices.resize(counts.triangles * 3);
        out.faceIds.resize(counts.triangles);
    } catch (const std::bad_alloc&) {
        // The renderer's thread must not see an exception: no geometry.
        out = FrameData();
        return false;
    }
    const WhitewaterIcosahedron& icosahedron = BubbleIcosahedron();
    uint32_t vertex = 0;
    std::size_t triangle = 0;
    for (const WhitewaterParticle* record : kept) {
        const int type = EffectiveWhitewaterType(record->type);
        // The radius comes from the settings alone and the transform is applied only to the
        // centre, so a scaling transform spreads the particles without enlarging them.
        const float radius = WhitewaterRadius(settings, type, WhitewaterVariation(*record));
        const Vec3 centre = transform.Apply(record->position);
        const Vec3 velocity = ApplyDirection(transform, record->velocity);
        const int written = WriteWhitewaterShape(type, centre, radius, &out.vertices[vertex],
                                                 vertex, &out.indices[triangle * 3]);
        // The vertices are offset along these same unrotated directions, so each normal points
        // straight from the particle's centre through its vertex.
        const Vec3* unit = type == kBubble ? icosahedron.vertices.data() : kOctahedronAxes;
        for (int k = 0; k < written; ++k) {
            out.normals[vertex + k] = unit[k];
            out.vertexVelocities[vertex + k] = velocity;
        }
        const int triangles =
            type == kBubble ? kIcosahedronTriangleCount : kOctahedronTriangleCount;
        for (int k = 0; k < triangles; ++k)
            out.faceIds[triangle + k] = static_cast<uint16_t>(type);
        // Both cursors advance by the size of the shape just written, so the next particle starts
        // directly behind it.
        vertex += static_cast<uint32_t>(written);
        triangle += static_cast<std::size_t>(triangles);
    }
    return true;
}

}  // namespace df
