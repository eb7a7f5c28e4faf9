#pragma once
// The render shapes of whitewater: a closed octahedron for each spray or foam
// particle and a closed icosahedron for each bubble, laid out particle by
// particle with the record's effective type as the face id. Counted first, so
// the arrays are sized once and a selection too large for a mesh is refused
// before anything is built. Standard library only.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "effects/WetFrameRecords.h"
#include "effects/WhitewaterSelection.h"
#include "surface/FrameData.h"

namespace df {

// The unit icosahedron of every bubble: 12 vertices of length 1 and 20
// triangles facing outwards, built once on first use.
struct WhitewaterIcosahedron {
    std::vector<Vec3> vertices;
    std::vector<uint32_t> indices;
};
const WhitewaterIcosahedron& BubbleIcosahedron();

// The octahedron of spray and foam: vertices at +-radius along x, y, z (in
// that order) and eight triangles facing outwards.
inline constexpr int kOctahedronVertexCount = 6;
inline constexpr int kOctahedronTriangleCount = 8;
inline constexpr int kIcosahedronVertexCount = 12;
inline constexpr int kIcosahedronTriangleCount = 20;
extern const Vec3 kOctahedronAxes[kOctahedronVertexCount];
extern const uint32_t kOctahedronIndices[kOctahedronTriangleCount * 3];

struct WhitewaterShapeCounts {
    uint64_t vertices = 0;
    uint64_t triangles = 0;
};
WhitewaterShapeCounts CountWhitewaterShapes(const std::vector<const WhitewaterParticle*>& kept);
// Whether a mesh of these counts can be built: each count within what the
// host mesh's int indices and counts hold.
bool WhitewaterShapesFit(const WhitewaterShapeCounts& counts);

// The records that pass the keep test, in record order, as pointers into
// `records`.
void SelectWhitewater(const std::vector<WhitewaterParticle>& records,
                      const WhitewaterDisplaySettings& settings,
                      std::vector<const WhitewaterParticle*>& kept);

// Writes one particle's shape: its vertices (centre + radius x unit shape)
// at `vertices` and its triangles, offset by firstVertex, at `indices`.
// Returns the number of vertices written.
int WriteWhitewaterShape(int type, const Vec3& centre, float radius, Vec3* vertices,
                         uint32_t firstVertex, uint32_t* indices);

// The renderer's geometry of the kept records moved by `transform` (into the
// whitewater node's space): vertices, triangles, outward normals, the
// particle's velocity on every vertex and the type as face id. The frame is
// emptied first; false when nothing was kept or the counts do not fit.
bool BuildWhitewaterFrameGeometry(const std::vector<const WhitewaterParticle*>& kept,
                                  const WhitewaterDisplaySettings& settings,
                                  const WetTransform& transform, FrameData& out);

}  // namespace df
