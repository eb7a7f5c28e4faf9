#pragma once

// Which records of a frame read from a cache file are kept. A cache file is
// outside input: a value that is not finite, or a position far outside the
// frame, would send every consumer of the frame (smoothing, the viewport,
// the renderer's box hierarchy) into overflow and NaN, and a record far
// from the others hides the rest of the frame from anything that frames it,
// so such records go before anyone sees the frame. What stays is a frame of
// usable records, so a cleaned frame reads as a success.
//
// Where a record can lie, the frame itself tells:
// - every record lies in the simulation domain that holds the frame's liquid
//   particles, and a domain is at most kLargestDomainSide a side (one that
//   follows an ocean scrolls, but its records move with its particles);
// - the surface is built around the liquid particles and lies within a few
//   cells of them, and the frame's own mesh tells its cell size: its
//   triangles' edges are about a cell long, whatever a few damaged vertices
//   make of theirs.
//
// How a bad record goes depends on its kind:
// - A particle or whitewater record stands alone: it is dropped with its
//   velocity and colour, and the rest of the frame stays as it was (the wake
//   cache keeps or drops its whitewater by the same rule, IsUsableWhitewater
//   in solver/RecordLimits.h).
// - A mesh vertex does not: a triangle cannot be drawn to a corner that is
//   not there, and half a triangle is no triangle. The vertex goes together
//   with every triangle that uses it; the rest of the surface keeps its
//   shape, so a damaged file shows a hole of a few triangles where it was
//   damaged rather than a surface that vanishes or spikes off to infinity.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "solver/RecordLimits.h"

namespace df {

struct CacheQuantisation;
struct FrameData;

// The most any genuine vertex lies from the box of its frame's particles, in
// edges of the frame's mesh (its lower-quartile edge length, which three
// damaged edges in four do not move). Genuine frames stay within two: about
// one on the CPU mesher, up to two on the GPU mesher of a domain that
// follows an ocean, whose band counts cells below its particles as liquid.
inline constexpr float kSurfaceReachInEdges = 8.0f;

// The box of a frame's liquid particles, when the frame tells it.
struct LiquidBox {
    bool known = false;
    RecordBounds box;
};

// The liquid box a version-3 file declares: its particles' quantisation box
// (unknown without particles).
LiquidBox DeclaredLiquidBox(const CacheQuantisation& quantisation, uint32_t particleCount);

// The box of raw particles (versions 1 and 2, which declare none): of the
// usable particles, those within one domain of the median particle on every
// axis, so that a few damaged ones do not move it.
LiquidBox LiquidBoxOfParticles(const std::vector<Vec3>& particles);

// Where every record of a frame with that liquid can lie: within the usable
// coordinates and, with a liquid box, within one domain of it.
RecordBounds RecordBoundsAround(const LiquidBox& liquid);

// How far the surface of the frame reaches beyond its liquid:
// kSurfaceReachInEdges times the lower-quartile length of its triangles'
// edges between vertices within `records` (0 for a frame without such
// edges).
float SurfaceReachOf(const FrameData& frame, const RecordBounds& records);

// Where the frame's mesh vertices can lie: within `records` and, with a
// liquid box and a reach above 0, within `reach` of it.
RecordBounds SurfaceBoundsAround(const LiquidBox& liquid, const RecordBounds& records, float reach);

// How a file stores the values beside the positions: quantised (version 3:
// decoded from 16-bit codes with bounded scales, so always usable) or raw
// (versions 1 and 2: floats as they were written, to be checked).
enum class StoredValues { kQuantised, kRaw };

// What a drop took out of the frame, and of how many.
struct Dropped {
    std::size_t records = 0;
    std::size_t of = 0;
    // Vertices only: the triangles that went with them or named a vertex the
    // frame does not hold.
    std::size_t triangles = 0;
    std::size_t ofTriangles = 0;
};

// Each drops the records of its kind whose position lies outside the bounds,
// or that carry another raw value that is not finite (a velocity: not
// usable, RecordLimits.h), and keeps the arrays that belong to the kind
// (normals, velocities and colours per vertex or per particle) aligned.
// Vertices go with every triangle that uses them; triangles that name a
// vertex the frame does not hold, and a trailing partial triangle, go too.
Dropped DropVerticesOutside(FrameData& frame, const RecordBounds& bounds, StoredValues stored);
Dropped DropParticlesOutside(FrameData& frame, const RecordBounds& bounds, StoredValues stored);
// Whitewater records, raw or decoded, are kept by IsUsableWhitewater.
Dropped DropWhitewaterOutside(FrameData& frame, const RecordBounds& bounds);

}  // namespace df
