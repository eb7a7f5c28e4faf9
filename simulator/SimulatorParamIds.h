#pragma once
// The liquid simulator's class id and the ids of its parameter block (block 0,
// "Parameters"). Every reader of a simulator's parameters (the object, its
// rollouts, cache naming, presets, the settings mapping, scene capture) names
// them through this header, so the numbers live in one place. The internal
// names, which scripts and scene files use, are in the comments.

#include "platform/max/Max.h"

constexpr Class_ID QK_LIQUID_SIMULATOR_CLASS_ID(0x6d110002, 0x4a220002);

enum LiquidSimulatorParam : ParamID {
    kSimSizeX = 0,                // size_x
    kSimSizeY = 1,                // size_y
    kSimSizeZ = 2,                // size_z
    kSimCellSize = 3,             // cell_size
    kSimStartFrame = 4,           // start_frame
    kSimEndFrame = 5,             // end_frame
    kSimGravity = 6,              // gravity
    kSimFlip = 7,                 // flip
    kSimOutput = 8,               // output
    kSimSources = 9,              // sources
    kSimColliders = 10,           // colliders
    kSimShowMesh = 11,            // show_mesh
    kSimWhitewater = 12,          // whitewater
    kSimWhitewaterRate = 13,      // whitewater_rate
    kSimWhitewaterLife = 14,      // whitewater_life
    kSimSubsteps = 15,            // substeps
    kSimPressureIters = 16,       // pressure_iters
    kSimViscosity = 17,           // viscosity
    kSimClosedX = 18,             // closed_x
    kSimClosedY = 19,             // closed_y
    kSimClosedBottom = 20,        // closed_bottom
    kSimClosedTop = 21,           // closed_top
    kSimMotionBlurScale = 22,     // motion_blur_scale
    kSimShowParticles = 23,       // show_particles
    kSimShowWhitewater = 24,      // show_whitewater
    kSimUseCuda = 25,             // use_cuda
    kSimSmoothMesh = 26,          // smooth_mesh
    kSimCacheName = 27,           // cache_name
    kSimForces = 28,              // forces
    kSimVpUpdate = 29,            // vp_update
    kSimSurfaceTension = 30,      // surface_tension
    kSimStillLeveling = 31,       // still_leveling
    kSimFilmThicknessBias = 32,   // film_thickness_bias
    kSimSettleThreshold = 33,     // settle_threshold
    kSimRestDamping = 34,         // rest_damping
    kSimBorderSmooth = 35,        // border_smooth
    kSimSleepSteps = 36,          // sleep_steps
    kSimDropletAdhesion = 37,     // droplet_adhesion
    kSimPressureSolver = 38,      // pressure_solver
    kSimColliderRefs = 39,        // collider_refs
    kSimSleepStrength = 40,       // sleep_strength
    kSimSubstepsScaled = 41,      // substeps_scaled
    kSimWallStick = 42,           // wall_stick
    kSimOceanNode = 43,           // ocean_node
    kSimMixPercent = 44,          // mix_percent
    kSimSpeedPercent = 45,        // speed_percent
    kSimTurbulenceStrength = 46,  // turbulence_strength
    kSimTurbulenceSize = 47,      // turbulence_size
    kSimTurbulenceRate = 48,      // turbulence_rate
    kSimViewportDetail = 49,      // viewport_detail
};
