#pragma once

// The numbers of the buoyancy bake, apart from the scene: where a hull floats
// (Archimedes on a grid of hull heights), how high the ocean stands under its
// bow, stern and sides, and how bow and stern follow those heights as two
// damped springs, frame by frame.

#include <cstdint>
#include <vector>

#include "ocean/OceanFFT.h"
#include "solver/Vec3.h"

namespace df {

// Where a hull floats: the waterline (scene units, world z) and the weight
// that the hull's size suggests.
struct HullFloat {
    double waterline = 0.0;
    double weightTonnes = 0.0;
};

// The hull's world-space vertices and its faces (three vertex indices each).
// False without vertices or faces, with an index outside the vertices, or
// with a hull too small to measure.
bool AnalyzeHullMesh(const std::vector<Vec3>& vertices, const std::vector<int32_t>& faceCorners,
                     float metresPerUnit, HullFloat& out);

// The sampling footprint of a boat, from the half sizes of its local box.
struct BoatFootprint {
    float halfLength = 1.0f;  // along the boat's y axis
    float halfBeam = 1.0f;    // along its x axis
    float armX = 1.0f;        // the four-point arms
    float armY = 1.0f;
};
BoatFootprint MakeBoatFootprint(float halfX, float halfY);

// The ocean's heights at the boat's four points (scene units, relative to
// the still water), from 55 samples along and across the hull.
struct BoatWaterHeights {
    float bow = 0.0f;
    float stern = 0.0f;
    float starboard = 0.0f;
    float port = 0.0f;
};
// position: the boat's world x and y; heading: the world angle of its local
// y axis (atan2 of its direction). The spectrum must be evaluated.
BoatWaterHeights SampleBoatWaterHeights(const OceanSpectrum& spectrum, float metresPerUnit,
                                        const BoatFootprint& footprint, float positionX,
                                        float positionY, float heading);

// What one frame asks of the boat: the heights its bow and stern should
// reach, their mean with the sides, its roll, and where the boat is.
struct BuoyancyTarget {
    float bow = 0.0f;
    float stern = 0.0f;
    float mean = 0.0f;
    float roll = 0.0f;   // radians
    float boatZ = 0.0f;  // z of the boat's own transform
    float positionX = 0.0f;
    float positionY = 0.0f;
};

struct BuoyancyMotionParams {
    float frameDt = 1.0f / 30.0f;  // s
    float metresPerUnit = 0.01f;
    float boatScale = 1.0f;  // k: hull length / 30 m, clamped
    float smoothing = 0.85f;
    float halfHeight = 1.0f;  // hz of the local box, scene units
    float armY = 1.0f;
};

// Per frame: the height offset to add to the boat's own z, and its pitch
// and roll (radians).
struct BuoyancyMotion {
    std::vector<float> offset;
    std::vector<float> pitch;
    std::vector<float> roll;
};

// Runs the bow and stern springs over the frames (four substeps a frame)
// and smooths the roll forward and backward.
BuoyancyMotion SolveBuoyancyMotion(const BuoyancyMotionParams& params,
                                   const std::vector<BuoyancyTarget>& frames);

}  // namespace df
