#pragma once

// Keeps whitewater bubbles read from a cache inside the cached liquid: viscous
// liquid holds them a little below its surface, and every bubble sphere is
// pushed fully under the surface and inside the closed domain walls. Both
// change only the caller's copy of the records; the surface is only read.
//
// Positions are in the simulator's domain space (x and y centred on the
// domain, z from 0 at the floor). The surface's normals point out of the
// liquid, one per vertex.

#include <vector>

#include "solver/SolverRecords.h"
#include "surface/FrameData.h"
#include "surface/WallSnap.h"

namespace df {

// The edge of the vertex cells: the mean length of the first edge (first to
// second corner) of the first 20,000 triangles, edges naming a missing vertex
// skipped; 0 when nothing could be measured.
float BubbleCellEdge(const FrameData& surface);

// How firmly liquid of this viscosity holds its bubbles: a smoothstep of
// viscosity / 0.8 (full from 0.8 on) times `keep` (visc_bubble_keep).
float ViscousBubbleHold(float viscosity, float keep);

// Moves each bubble that lies less than `depth` under the tangent plane of
// its nearest surface vertex toward `depth` under it by the fraction
// `strength`; depth = half bubble size held to 0.1 .. 0.4 cell edges. The
// nearest vertex is searched within one cell, then two. Nothing when
// strength <= 0 or the surface is unusable (no normals, no triangle, no cell
// edge).
void HoldBubblesInViscousLiquid(const FrameData& surface, std::vector<WhitewaterParticle>& records,
                                float halfBubbleSize, float strength);

// Pushes each bubble of radius r > 0 (radii: one per record) to r under the
// tangent plane of the surface vertex it penetrates most (vertices whose
// normal z is above 0.7 never push), in at most two rounds, then clamps it
// inside the closed walls. `surface` may be null or unusable: the walls still
// apply. Nothing when the radii do not match the records or no bubble has a
// radius.
//
// A bubble whose position is not finite is left as it is. One so far from the
// origin that its cell could not be named (2^20 cell edges or more away) is
// not searched for, and only the closed walls hold it; vertices that far push
// nothing. Holding in viscous liquid skips both alike.
void FitBubblesToSurface(const FrameData* surface, std::vector<WhitewaterParticle>& records,
                         const std::vector<float>& radii, const DomainWalls& walls);

}  // namespace df
