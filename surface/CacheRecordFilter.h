#pragma once

// Which records of a frame read from a cache file are kept. A cache file is
// outside input: a value that is not finite, or a position far outside the
// frame, would send every consumer of the frame (smoothing, the viewport,
// the renderer's box hierarchy) into overflow and NaN, so such records go
// before anyone sees the frame. What stays is a frame of usable records, so
// a cleaned frame reads as a success.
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

#include <cstdint>

#include "solver/RecordLimits.h"

namespace df {

struct CacheQuantisation;
struct FrameData;

// Every record of a frame lies in one simulation domain (at most 100000
// units a side; one that follows an ocean moves all of it together), and the
// surface only a few cells beyond the liquid: nothing genuine lies farther
// than this from the box of the frame's liquid particles.
inline constexpr float kFrameReach = 2.0e5f;

// The box of usable coordinates, cut down to the liquid particles' box grown
// by kFrameReach when the file declares that box: the quantisation block of
// a version-3 file with particles. `quantisation` is null for versions 1 and
// 2, which have no such block.
RecordBounds RecordBoundsFor(const CacheQuantisation* quantisation, uint32_t particleCount);

// How a file stores the values beside the positions: quantised (version 3:
// decoded from 16-bit codes with bounded scales, so always usable) or raw
// (versions 1 and 2: floats as they were written, to be checked).
enum class StoredValues { kQuantised, kRaw };

// Each drops the records of its kind whose position lies outside the bounds,
// or that carry another raw value that is not finite (a velocity: not
// usable, RecordLimits.h), and keeps the arrays
// that belong to the kind (normals, velocities and colours per vertex or
// per particle) aligned. Vertices go with every triangle that uses them;
// triangles that name a vertex the frame does not hold, and a trailing
// partial triangle, go too.
void DropVerticesOutside(FrameData& frame, const RecordBounds& bounds, StoredValues stored);
void DropParticlesOutside(FrameData& frame, const RecordBounds& bounds, StoredValues stored);
// Whitewater records, raw or decoded, are kept by IsUsableWhitewater.
void DropWhitewaterOutside(FrameData& frame, const RecordBounds& bounds);

}  // namespace df
