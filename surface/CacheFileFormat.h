#pragma once

// The byte layout of a "DFCACHE1" frame file: little-endian, packed, not
// compressed. Version 3 is written; versions 1 to 3 are read.
//
//   header (32 bytes), then in version 3 the quantisation block (40 bytes),
//   vertices (3 f32), normals (3 i16), vertex velocities (3 i16), indices (u32),
//   particle positions (3 u16), whitewater (24-byte records), then the
//   optional sections announced by the flags: particle velocities (3 i16),
//   particle and vertex colours (u32 each), one skipped u32 per whitewater
//   record, and one flag byte per whitewater record.
//   Versions 1 and 2 store vertices, normals, vertex velocities and particle
//   positions as 3 f32, whitewater as raw 36-byte records, and (version 2
//   only) particle velocities as 3 f32.

#include <bit>
#include <cstdint>

#include "solver/Vec3.h"

namespace df {

static_assert(std::endian::native == std::endian::little,
              "cache files are read and written as the host's own bytes");

inline constexpr char kCacheMagic[8] = {'D', 'F', 'C', 'A', 'C', 'H', 'E', '1'};
inline constexpr uint32_t kCacheVersionWritten = 3;

enum CacheFlags : uint32_t {
    kCacheHasParticleVelocities = 1u << 0,
    kCacheHasColours = 1u << 1,
    kCacheHasWhitewaterExtraWords = 1u << 2,
    kCacheHasWhitewaterFlags = 1u << 3,
    kCacheColourWeights = 1u << 4,
};

struct CacheHeader {
    char magic[8];
    uint32_t version;
    uint32_t vertexCount;
    uint32_t indexCount;
    uint32_t particleCount;
    uint32_t whitewaterCount;
    uint32_t flags;
};
static_assert(sizeof(CacheHeader) == 32);

// Version 3: how the 16-bit sections decode.
struct CacheQuantisation {
    Vec3 posOrigin{0.0f, 0.0f, 0.0f};
    Vec3 posExtent{1.0f, 1.0f, 1.0f};
    float vertexVelScale = 1.0f;
    float particleVelScale = 1.0f;
    float whitewaterVelScale = 1.0f;
    float whitewaterTimeScale = 10.0f;
};
static_assert(sizeof(CacheQuantisation) == 40);

// Three 16-bit components of a version-3 section: signed for normals and
// velocities, unsigned for particle positions.
struct CacheShort3 {
    int16_t x, y, z;
};
struct CacheUShort3 {
    uint16_t x, y, z;
};
static_assert(sizeof(CacheShort3) == 6 && sizeof(CacheUShort3) == 6);

// One version-3 whitewater record.
struct CacheWhitewaterRecord {
    float position[3];
    int16_t velocity[3];
    uint16_t age;
    uint16_t life;
    uint8_t type;
    uint8_t zero;
};
static_assert(sizeof(CacheWhitewaterRecord) == 24);

// One version-1/2 whitewater record: the particle's first 33 bytes as stored
// then (position, velocity, age, life, type) and three ignored bytes.
struct CacheRawWhitewaterRecord {
    float position[3];
    float velocity[3];
    float age;
    float life;
    uint8_t type;
    uint8_t ignored[3];
};
static_assert(sizeof(CacheRawWhitewaterRecord) == 36);

// Bytes per entry of each section.
inline constexpr uint64_t kV3BytesPerVertex = 12 + 6 + 6;
inline constexpr uint64_t kV3BytesPerParticle = 6;
inline constexpr uint64_t kV3BytesPerParticleVelocity = 6;
inline constexpr uint64_t kV12BytesPerVertex = 12 + 12 + 12;
inline constexpr uint64_t kV12BytesPerParticle = 12;
inline constexpr uint64_t kBytesPerIndex = 4;
inline constexpr uint64_t kBytesPerColour = 4;

// A count in a header is refused from here on: every section size then stays
// far inside 64 bits and every vector index inside a signed 32-bit range.
inline constexpr uint32_t kMaxCacheCount = 0x80000000u;

}  // namespace df
