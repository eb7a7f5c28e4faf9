#pragma once

// The shape of the ocean mesh: a square grid of N x N cells around the mesh
// centre (half-size D), surrounded by J square rings of 4N vertices whose
// spacing grows geometrically out to the outer half-size R_o. Vertices are
// the (N + 1)^2 grid row by row, then the rings from the inside out; ring
// vertices run counter-clockwise from the corner (-M, -M). Everything here
// works on plane positions relative to the mesh centre, in scene units.

#include <cstdint>
#include <vector>

#include "ocean/OceanChunks.h"

namespace df {

struct OceanMeshCounts {
    int32_t n = 8;  // angular segments (grid cells per side), even, at least 8
    int32_t j = 4;  // rings, at least 4
    int64_t vertices = 0;
    int64_t faces = 0;
};

// N = max(2 trunc(lround(segments x detail) / 2), 8), J =
// max(lround(rings x 0.4 x detail), 4), and the element counts (N + 1)^2 +
// 4 N J and 2 (N^2 + 4 N J). False when the counts do not fit the host
// mesh's int element counts (also for non-finite products).
bool ComputeOceanMeshCounts(int32_t angularSegments, int32_t radialRings, float detail,
                            OceanMeshCounts& out);

// Grid coordinate i (0..N): (2 i / N - 1) x D.
float OceanGridCoordinate(int32_t i, int32_t n, float detailHalfSize);

// Half-sizes of rings 1..J. The first step is the grid spacing (at least 1);
// when the space out to R_o is wider than J such steps the steps grow by the
// factor b that makes them fill it (bisection on [1, 2.5]); otherwise the
// rings are spaced evenly by (R_o - D) / J, so they never fold back. The
// last ring lies at R_o.
std::vector<float> OceanRingHalfSizes(float detailHalfSize, float outerHalfSize, int32_t n,
                                      int32_t j);

// The growth factor b with step (b^J - 1) / (b - 1) = span, 28 bisection
// steps on [1, 2.5]; 1 when span is at most J x step x 1.001.
double OceanRingGrowth(double step, double span, int32_t j);

// Vertex S (0..4N-1) of a ring of half-size m.
void OceanRingVertex(int32_t s, int32_t n, float m, float& x, float& y);

// Entry s (0..4N-1) of the grid's boundary loop: the grid vertex index, in
// the order of a ring.
int64_t OceanBoundaryVertex(int32_t s, int32_t n);

// Per vertex: plane position, ring half-size (grid: max(|x|, |y|)), spacing.
struct OceanMeshLayout {
    OceanMeshCounts counts;
    float detailHalfSize = 0.0f;
    std::vector<float> ringHalfSizes;  // J entries
    std::vector<float> planeX;
    std::vector<float> planeY;
    std::vector<float> ringRadius;
    std::vector<float> spacing;
};

// Fills plane positions and ring radii for the counts and half-sizes.
void LayOutOceanMesh(const OceanMeshCounts& counts, float detailHalfSize, float outerHalfSize,
                     OceanMeshLayout& layout, const OceanChunkOptions& options = {});

// Spacing of every vertex: the mean length of the quad edges that meet at it
// (grid rows and columns, ring edges along the ring and toward the previous
// and next ring or the grid boundary), from the current plane positions.
bool ComputeOceanSpacing(OceanMeshLayout& layout, const OceanChunkOptions& options = {});

// Calls face(index, a, b, c, diagonalFirst) for each of the 2 (N^2 + 4 N J)
// faces in mesh order. diagonalFirst is true for the first triangle of a
// quad (edge visibility 1, 1, 0) and false for the second (0, 1, 1).
template <class FaceFn>
void ForEachOceanFace(int32_t n, int32_t j, FaceFn&& face) {
    const int64_t k = int64_t(n) + 1;
    int64_t f = 0;
    for (int64_t r = 0; r < n; ++r) {
        for (int64_t q = 0; q < n; ++q) {
            const int64_t a = r * k + q;
            const int64_t b = a + 1;
            const int64_t c = a + k;
            const int64_t d = a + k + 1;
            face(f++, a, b, d, true);
            face(f++, a, d, c, false);
        }
    }
    const int64_t ringSize = 4 * int64_t(n);
    const int64_t ringsStart = k * k;
    for (int64_t l = 0; l < j; ++l) {
        const int64_t outerStart = ringsStart + l * ringSize;
        const int64_t innerStart = outerStart - ringSize;
        for (int64_t i = 0; i < ringSize; ++i) {
            const int64_t next = (i + 1) % ringSize;
            const int64_t inner = l == 0 ? OceanBoundaryVertex(int32_t(i), n) : innerStart + i;
            const int64_t innerNext =
                l == 0 ? OceanBoundaryVertex(int32_t(next), n) : innerStart + next;
            const int64_t outer = outerStart + i;
            const int64_t outerNext = outerStart + next;
            face(f++, inner, outer, outerNext, true);
            face(f++, inner, outerNext, innerNext, false);
        }
    }
}

// A boat's pull on the mesh: vertices within radius of the boat are drawn
// toward it so the detail area around the boat gets finer.
struct OceanBoatZone {
    float offsetX = 0.0f;  // boat position relative to the mesh centre
    float offsetY = 0.0f;
    float radius = 0.0f;
    float nearRadius = 0.0f;   // 0.6 x boat length
    float detailRatio = 1.0f;  // R_d / D
};

// The radial remapping g(f) of a zone, f = distance / radius in [0, 1]:
// linear with slope S up to R, a smooth blend to slope U' up to U, then a
// smooth return to g(1) = 1.
struct OceanRelaxMap {
    float r = 0.0f;
    float s = 1.0f;
    float u = 0.0f;
    float d = 0.0f;
    float slope = 1.0f;  // U'
    float gU = 0.0f;
};

// False when the zone leaves the mesh as it is (radius too small, or the
// compression S is 0.999 or more).
bool MakeOceanRelaxMap(const OceanBoatZone& zone, OceanRelaxMap& map);
float OceanRelaxRadius(const OceanRelaxMap& map, float f);

// Moves the plane positions of vertices [first, end) inside the zone.
void RelaxOceanVertices(float* planeX, float* planeY, const OceanBoatZone& zone,
                        const OceanRelaxMap& map, int64_t first, int64_t end);

}  // namespace df
