/*
 * Decides which whitewater records are shown and how large each one is, storing nothing per
 * particle. KeepWhitewaterParticle applies the enable, liquid and amount settings, and
 * PassesWhitewaterViewport thins by a separate fraction. The amount, viewport and variation draws
 * hash only a record's life bits and effective type, each mixed differently, so a record gives the
 * same answers on every call and records alike in both share them.
 */
#include "effects/WhitewaterSelection.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "solver/RecordLimits.h"

namespace df {

namespace {

constexpr uint32_t kGolden = 0x9E3779B9u;
constexpr uint32_t kAmountSalt = 0x517cc1b7u;
constexpr uint32_t kDrawMask = 0xFFFFu;
constexpr float kDrawScale = 1.0f / 65536.0f;
// Above this fraction everything passes, so 100 % never drops a draw of 65535.
constexpr float kAlmostAll = 0.9999f;

uint32_t LifeBits(const WhitewaterParticle& record) {
    return std::bit_cast<uint32_t>(record.life);
}

uint32_t TypeSeed(const WhitewaterParticle& record) {
    return static_cast<uint32_t>(EffectiveWhitewaterType(record.type)) * kGolden;
}

}  // namespace

uint32_t WhitewaterHash(uint32_t h) {
    h ^= h >> 16;
    h *= 0x85ebca6bu;
    h ^= h >> 13;
    h *= 0xc2b2ae35u;
    h ^= h >> 16;
    return h;
}

uint32_t WhitewaterAmountDraw(const WhitewaterParticle& record) {
    return WhitewaterHash(LifeBits(record) ^ TypeSeed(record) ^ kAmountSalt) & kDrawMask;
}

uint32_t WhitewaterViewportDraw(const WhitewaterParticle& record) {
    return WhitewaterHash(TypeSeed(record) ^ LifeBits(record) ^ kGolden) & kDrawMask;
}

uint32_t WhitewaterVariationDraw(const WhitewaterParticle& record) {
    return WhitewaterHash(LifeBits(record) ^ TypeSeed(record)) & kDrawMask;
}

bool KeepWhitewaterParticle(const WhitewaterParticle& record,
                            const WhitewaterDisplaySettings& settings) {
    if (!IsUsablePosition(record.position))
        return false;
    const int type = EffectiveWhitewaterType(record.type);
    if (!settings.enable[type])
        return false;
    // -2 rejects every liquid, zero or more keeps the one with that id, and other negative values
    // keep them all.
    if (settings.liquidIndex == -2 ||
        (settings.liquidIndex >= 0 && record.liquidId != settings.liquidIndex))
        return false;
    const float amount = settings.amount[type];
    // Written as a negation so that a NaN amount is rejected too.
    if (!(amount > 0.0f))
        return false;
    if (amount >= kAlmostAll)
        return true;
    // An amount of 0.25 keeps draws 0 to 16383, since 16384 / 65536 is exactly 0.25.
    return amount > static_cast<float>(WhitewaterAmountDraw(record)) * kDrawScale;
}

bool PassesWhitewaterViewport(const WhitewaterParticle& record, float viewportFraction) {
    const float vp = std::clamp(viewportFraction, 0.0f, 1.0f);
    if (!(vp > 0.0f))
        return false;
    if (vp >= kAlmostAll)
        return true;
    return static_cast<float>(WhitewaterViewportDraw(record)) * kDrawScale < vp;
}

float WhitewaterVariation(const WhitewaterParticle& record) {
    // Draw 0 gives -1 and draw 65535 gives 2 - 1 = 1.
    return static_cast<float>(WhitewaterVariationDraw(record)) / 32767.5f - 1.0f;
}

float WhitewaterSizeFactor(float variation, float typeVariation) {
    if (!(typeVariation > 0.0f))
        return 1.0f;
    // At variation -1, a type variation of 0.5 gives the factor 0.5; the cap of 0.95 and the floor
    // of 0.05 keep it positive.
    return std::max(0.05f, std::min(typeVariation, 0.95f) * variation + 1.0f);
}

float WhitewaterParticleSize(const WhitewaterDisplaySettings& settings, int type, float variation) {
    return WhitewaterSizeFactor(variation, settings.var[type]) * settings.size[type];
}

float WhitewaterRadius(const WhitewaterDisplaySettings& settings, int type, float variation) {
    return std::max(kSmallestWhitewaterSize,
                    WhitewaterParticleSize(settings, type, variation) * 0.5f);
}

int32_t WhitewaterLifeTicks(float life, int frameRate, int ticksPerFrame) {
    const double ticks = static_cast<double>(frameRate) * static_cast<double>(life) * ticksPerFrame;
    // NaN would pass through the clamp, and casting it to an integer is undefined.
    if (std::isnan(ticks))
        return 0;
    constexpr double kLow = std::numeric_limits<int32_t>::min();
    constexpr double kHigh = std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(std::clamp(ticks, kLow, kHigh));
}

}  // namespace df
