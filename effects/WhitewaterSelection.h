#pragma once
// Which whitewater records a whitewater object shows and renders, and how big
// each one is. Every choice hangs on a hash of the record's life value (its
// bit pattern is the particle's identity, the same in every frame it lives)
// and its type, so the kept subset and the sizes do not flicker from frame to
// frame and need no random state. Standard library only.

#include <cstdint>

#include "solver/SolverRecords.h"

namespace df {

inline constexpr int kWhitewaterTypeCount = 3;

// The selection settings of a whitewater object at one time; index 0, 1, 2
// of each triple is spray, foam, bubbles. The defaults are those of an
// object without a parameter block.
struct WhitewaterDisplaySettings {
    bool enable[kWhitewaterTypeCount] = {true, true, true};
    // The liquid source whose whitewater passes: -1 every liquid, -2 none
    // (a source the simulator does not list), else its index in the list.
    int32_t liquidIndex = -1;
    float amount[kWhitewaterTypeCount] = {1.0f, 1.0f, 1.0f};
    float size[kWhitewaterTypeCount] = {0.15f, 0.1f, 0.5f};
    float var[kWhitewaterTypeCount] = {0.15f, 0.15f, 0.15f};
};

// The smallest radius a shape gets, and the smallest size a setting takes.
inline constexpr float kSmallestWhitewaterSize = 0.005f;

// A record's type as the rules use it: an unknown type byte counts as spray.
inline int EffectiveWhitewaterType(uint8_t type) {
    return type > 2 ? 0 : type;
}

// The finaliser of MurmurHash3 (fmix32).
uint32_t WhitewaterHash(uint32_t h);

// The three draws of a record, each the low 16 bits of its hash.
uint32_t WhitewaterAmountDraw(const WhitewaterParticle& record);
uint32_t WhitewaterViewportDraw(const WhitewaterParticle& record);
uint32_t WhitewaterVariationDraw(const WhitewaterParticle& record);

// Whether a record is shown and rendered: its position usable (a record
// that is not finite or lies beyond any scene has no place to be drawn at),
// its type enabled, its liquid the chosen one, and its amount draw below the
// type's amount.
bool KeepWhitewaterParticle(const WhitewaterParticle& record,
                            const WhitewaterDisplaySettings& settings);

// Whether a record passes the viewport percentage (a fraction, clamped to
// 0..1): none at 0, all from 0.9999 on.
bool PassesWhitewaterViewport(const WhitewaterParticle& record, float viewportFraction);

// The record's size variation value in -1..1.
float WhitewaterVariation(const WhitewaterParticle& record);
// The size factor of a variation value under a type's variation setting.
float WhitewaterSizeFactor(float variation, float typeVariation);
// Diameter and radius of a particle of effective type `type`.
float WhitewaterParticleSize(const WhitewaterDisplaySettings& settings, int type, float variation);
float WhitewaterRadius(const WhitewaterDisplaySettings& settings, int type, float variation);

// A life in seconds as ticks (frame rate x life x ticks per frame,
// truncated), clamped to what an int holds; a life that is not a number
// counts as 0, as a file may hold anything.
int32_t WhitewaterLifeTicks(float life, int frameRate, int ticksPerFrame);

}  // namespace df
