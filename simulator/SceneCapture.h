#pragma once
// The scene capture of a run's frame: what the UI thread reads from the scene
// for the solver, converted into the domain's coordinate system. The pieces
// that are plain arithmetic over captured data are declared here so they can
// be checked on their own.

#include <mutex>
#include <vector>

#include "platform/max/Max.h"
#include "simulator/SimSession.h"
#include "solver/ExternalForces.h"
#include "solver/SolverRecords.h"
#include "solver/SolverSettings.h"
#include "solver/SourceTri.h"

namespace df {
class LiquidSolver;
}

// The parameters of a path-follow warp by index, with the defaults used when
// the warp's block cannot be read (times in ticks).
struct PathFollowParams {
    int p0 = 1;
    float p1 = 100.0f;
    float p3 = 0.0f;
    float p4 = 0.0f;
    int p5 = 0;
    float p6 = 0.0f;
    float p7 = 0.0f;
    int p8 = 0;
    int p9 = 0;
    int p10 = 0;
    int p12 = 0;
    int p14 = 0;
    // Defaults of the two times that depend on the scene's frame length.
    static PathFollowParams Defaults(int ticksPerFrame);
};

// Appends one path (its points in domain space, in order; a closed path
// without its repeated first point) as segments and a descriptor. Fewer than
// two points add nothing.
void AppendPathFollow(const std::vector<Point3>& points, bool closed, const PathFollowParams& p,
                      std::vector<df::PathFollowDesc>& descriptors,
                      std::vector<df::PathFollowSeg>& segments);

// A Path Follow warp's path at t, appended as segments and a descriptor in
// domain space: the first shape node among the warp's references as
// polylines of 32 steps per segment (its first line only), the settings from
// the warp's classic block by index. Nothing for a warp without a shape path,
// outside its active times, or whose line has fewer than two points.
void CapturePathFollow(Object* warp, TimeValue t, int ticksPerFrame, const Matrix3& worldToDomain,
                       std::vector<df::PathFollowDesc>& descriptors,
                       std::vector<df::PathFollowSeg>& segments);

// The force functor over a frame's host force fields: the sum of every field
// at the world position and velocity, fields with a non-finite answer left
// out, as a domain-space acceleration per second squared. Host fields are not
// known to be safe to call from several threads, so calls go through `lock`.
df::ForceFunctor EvalForceFields(TimeValue t, const Matrix3& domainTransform,
                                 const Matrix3& worldToDomain,
                                 const std::vector<ForceField*>& fields, std::mutex& lock);

// Installs the frame's force grid: with an empty functor an invalid grid
// (both grids emptied); otherwise the functor sampled at every node, then
// applied to the whitewater for one frame.
void BuildForceGrid(df::LiquidSolver& solver, const df::ForceFunctor& functor, float frameRate);

// The substep floor of an ocean-linked frame: enough substeps that the
// fastest collider moves at most 0.85 cells per substep, at most 24; 0 when
// nothing moves.
int OceanSubstepFloor(const std::vector<df::ColliderTri>& colliders, float frameRate,
                      float cellSize);

// What a run over frames [startFrame, endFrame] reads of the scene once, as
// its start finds it and without changing it: the start frame's containers
// (with their colours) and whether an ocean is linked, and the emitting
// sources of every frame of the range as the frame's capture finds them (at
// most 256 frames of a longer range are looked at, each standing for its
// share of the range), the start frame's as that frame's hand-off takes them.
RunStartCapture CaptureRunStart(INode* simulatorNode, IParamBlock2* simulatorBlock, int startFrame,
                                int endFrame);

// One triangle per face of the node's render mesh at t, through the node's
// object transform and world-to-domain; empty when the node is not geometry.
void BuildContainerGeometry(INode* node, TimeValue t, const Matrix3& worldToDomain, View& view,
                            std::vector<df::SourceTri>& triangles);
