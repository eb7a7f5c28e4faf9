#pragma once

// The eight mesh keys of dev_tuning.ini that steer the post-processing of
// cached surfaces. They are read by a reader of their own (the solver's
// tuning table ignores them, and this reader ignores the solver's keys), with
// the same file, line syntax and reload rule.

namespace df {

// Always held clamped to the ranges in the comments.
struct MeshTuning {
    float smoothLambda = 0.5f;       // 0 .. 1: Taubin pass weight
    float smoothMu = -0.53f;         // -1 .. 0: Taubin back pass (skipped unless below 0)
    float smoothIterScale = 1.0f;    // 0 .. 10: multiplier of the Taubin iterations
    float viscRelaxIters = 369.0f;   // 0 .. 1000: leveling passes at full viscosity
    float viscRelaxLambda = 0.697f;  // 0 .. 1: leveling pass weight
    float viscRelaxMu = -0.71f;      // -1 .. 0: leveling back pass (skipped unless below 0)
    float meshDespike = 1.0f;        // 0 .. 1: despike strength, 0 turns it off
    float viscBubbleKeep = 1.0f;     // 0 .. 1: how firmly viscous liquid holds bubbles
};

// Each value to its range; below the lower bound, or NaN, gives the lower bound.
MeshTuning ClampMeshTuning(const MeshTuning& tuning);

// The current record, re-read from dev_tuning.ini when the file appeared or
// its last-write time changed, back to the defaults when it disappeared.
// Callers ask again each time they need the values. Safe from any thread.
MeshTuning ReadMeshTuning();

}  // namespace df
