// Reading one "DFCACHE1" file of version 1, 2 or 3.
//
// A cache file is outside input: before anything is sized, the bytes the
// header announces are computed in 64 bits and compared with the file's
// length, so a damaged or hostile header is refused instead of asking for a
// huge allocation. What the sections hold is outside input too: a frame read
// whole goes through the record filter (CacheRecordFilter.h) before the
// caller sees it.

#include <cmath>
#include <cstring>
#include <filesystem>
#include <vector>

#include "solver/InputFile.h"
#include "solver/ThreadPool.h"
#include "surface/CacheFile.h"
#include "surface/CacheQuantise.h"
#include "surface/CacheRecordFilter.h"
#include "surface/CoordinateLimit.h"

namespace df {

namespace {

template <class T>
bool ReadArray(InputFile& input, std::vector<T>& values, uint64_t count) {
    if (!input.Has(count * sizeof(T))) {
        input.Skip(count * sizeof(T));  // fails, like a short read
        return false;
    }
    values.resize(count);
    return input.Read(values.data(), count * sizeof(T));
}

// Reads `count` encoded entries into a temporary array and decodes them.
template <class Encoded, class T, class Decode>
bool ReadDecoded(InputFile& input, std::vector<T>& values, uint64_t count, Decode decode) {
    std::vector<Encoded> encoded;
    if (!ReadArray(input, encoded, count)) {
        return false;
    }
    values.resize(count);
    auto body = [&](uint64_t begin, uint64_t end) {
        for (uint64_t i = begin; i < end; ++i) {
            values[i] = decode(encoded[i]);
        }
    };
    SpawnParallelFor(count, body);
    return true;
}

Vec3 DecodeScaled(const CacheShort3& q, float scale) {
    return {DecodeSigned(q.x, scale), DecodeSigned(q.y, scale), DecodeSigned(q.z, scale)};
}

bool CountsAreBounded(const CacheHeader& header) {
    return header.vertexCount < kMaxCacheCount && header.indexCount < kMaxCacheCount &&
           header.particleCount < kMaxCacheCount && header.whitewaterCount < kMaxCacheCount;
}

// Every value decoded with the block must come out finite and every
// particle usable: the scales are finite and the particles' box (from the
// origin to origin + extent) lies within the usable coordinates. The writer
// never stores anything else; a block that does not is damage that makes
// every particle unreadable.
bool IsUsable(const CacheQuantisation& quantisation) {
    const Vec3& origin = quantisation.posOrigin;
    const Vec3& extent = quantisation.posExtent;
    return IsUsablePosition(origin) && IsFinite(extent) && IsUsablePosition(origin + extent) &&
           std::isfinite(quantisation.vertexVelScale) &&
           std::isfinite(quantisation.particleVelScale) &&
           std::isfinite(quantisation.whitewaterVelScale) &&
           std::isfinite(quantisation.whitewaterTimeScale);
}

void EmptyParticles(FrameData& frame) {
    frame.particlePositions.clear();
    frame.particleVelocities.clear();
    frame.whitewater.clear();
}

// Bytes of the mesh sections: the vertices with their normals and
// velocities, then the indices.
uint64_t MeshBytes(const CacheHeader& header, uint64_t bytesPerVertex) {
    return header.vertexCount * bytesPerVertex + header.indexCount * kBytesPerIndex;
}

// Bytes of the version-3 sections between the mesh and the colours: particle
// positions, whitewater and, when flagged, particle velocities.
uint64_t ParticleBytesV3(const CacheHeader& header) {
    uint64_t bytes = header.particleCount * kV3BytesPerParticle +
                     header.whitewaterCount * sizeof(CacheWhitewaterRecord);
    if (header.flags & kCacheHasParticleVelocities) {
        bytes += header.particleCount * kV3BytesPerParticleVelocity;
    }
    return bytes;
}

// Bytes after the header (and the quantisation block) that the mode reads
// and that must be there for the read to succeed.
uint64_t RequiredBytesV3(const CacheHeader& header, bool meshOnly) {
    return MeshBytes(header, kV3BytesPerVertex) + (meshOnly ? 0 : ParticleBytesV3(header));
}

uint64_t RequiredBytesV12(const CacheHeader& header, bool meshOnly) {
    uint64_t bytes = MeshBytes(header, kV12BytesPerVertex);
    if (!meshOnly) {
        bytes += header.particleCount * kV12BytesPerParticle +
                 header.whitewaterCount * sizeof(CacheRawWhitewaterRecord);
        if (header.version == 2 && (header.flags & kCacheHasParticleVelocities) &&
            header.particleCount > 0) {
            bytes += header.particleCount * kV12BytesPerParticle;
        }
    }
    return bytes;
}

bool ReadMeshV3(InputFile& input, const CacheHeader& header, const CacheQuantisation& quantisation,
                FrameData& frame) {
    const uint64_t vertexCount = header.vertexCount;
    const float velScale = quantisation.vertexVelScale;
    return ReadArray(input, frame.vertices, vertexCount) &&
           ReadDecoded<CacheShort3>(input, frame.normals, vertexCount,
                                    [](const CacheShort3& q) {
                                        return Vec3(q.x * kNormalDecode, q.y * kNormalDecode,
                                                    q.z * kNormalDecode);
                                    }) &&
           ReadDecoded<CacheShort3>(
               input, frame.vertexVelocities, vertexCount,
               [velScale](const CacheShort3& q) { return DecodeScaled(q, velScale); }) &&
           ReadArray(input, frame.indices, header.indexCount);
}

bool ReadParticlesV3(InputFile& input, const CacheHeader& header,
                     const CacheQuantisation& quantisation, FrameData& frame) {
    const Vec3 origin = quantisation.posOrigin;
    const Vec3 extent = quantisation.posExtent;
    if (!ReadDecoded<CacheUShort3>(input, frame.particlePositions, header.particleCount,
                                   [&](const CacheUShort3& q) {
                                       return Vec3(origin.x + DecodeUnsigned(q.x, extent.x),
                                                   origin.y + DecodeUnsigned(q.y, extent.y),
                                                   origin.z + DecodeUnsigned(q.z, extent.z));
                                   })) {
        return false;
    }
    const float velScale = quantisation.whitewaterVelScale;
    const float timeScale = quantisation.whitewaterTimeScale;
    if (!ReadDecoded<CacheWhitewaterRecord>(
            input, frame.whitewater, header.whitewaterCount,
            [&](const CacheWhitewaterRecord& record) {
                WhitewaterParticle particle;
                particle.position =
                    Vec3(record.position[0], record.position[1], record.position[2]);
                particle.velocity = DecodeScaled(
                    CacheShort3{record.velocity[0], record.velocity[1], record.velocity[2]},
                    velScale);
                particle.age = DecodeUnsigned(record.age, timeScale);
                particle.life = DecodeUnsigned(record.life, timeScale);
                particle.type = record.type;
                return particle;
            })) {
        return false;
    }
    frame.particleVelocities.clear();
    if ((header.flags & kCacheHasParticleVelocities) && header.particleCount > 0) {
        const float particleVelScale = quantisation.particleVelScale;
        return ReadDecoded<CacheShort3>(
            input, frame.particleVelocities, header.particleCount,
            [particleVelScale](const CacheShort3& q) { return DecodeScaled(q, particleVelScale); });
    }
    return true;
}

// The whitewater flag bytes are optional: a short section leaves them 0.
void ReadWhitewaterFlags(InputFile& input, const CacheHeader& header, FrameData& frame) {
    const uint64_t count = header.whitewaterCount;
    if ((header.flags & kCacheHasWhitewaterExtraWords) && count > 0 && input.Good()) {
        input.Skip(count * 4);
    }
    if ((header.flags & kCacheHasWhitewaterFlags) && count > 0 && input.Good()) {
        std::vector<uint8_t> flags;
        if (ReadArray(input, flags, count)) {
            for (uint64_t i = 0; i < count; ++i) {
                frame.whitewater[i].liquidId = flags[i];
            }
        } else {
            input.ClearError();
        }
    }
}

// Reads or skips the two colour sections of a version-3 file at the input's
// position. A short section leaves both colour arrays empty and the input
// usable.
void ReadCacheColours(InputFile& input, const CacheHeader& header, FrameData& frame,
                      bool readParticleColours, bool readVertexColours) {
    frame.particleColours.clear();
    frame.vertexColours.clear();
    if (!(header.flags & kCacheHasColours) || !input.Good()) {
        return;
    }
    // Both sections must be there; a file cut inside them keeps no colours.
    const uint64_t bytes = (uint64_t(header.particleCount) + header.vertexCount) * kBytesPerColour;
    bool complete = input.Has(bytes);
    if (complete && header.particleCount > 0) {
        complete = readParticleColours
                       ? ReadArray(input, frame.particleColours, header.particleCount)
                       : input.Skip(header.particleCount * kBytesPerColour);
    }
    if (complete && header.vertexCount > 0) {
        complete = readVertexColours ? ReadArray(input, frame.vertexColours, header.vertexCount)
                                     : input.Skip(header.vertexCount * kBytesPerColour);
    }
    if (!complete) {
        input.Skip(bytes);
        input.ClearError();
        frame.particleColours.clear();
        frame.vertexColours.clear();
    }
}

bool ReadSectionsV3(InputFile& input, const CacheHeader& header,
                    const CacheQuantisation& quantisation, FrameData& frame, bool meshOnly,
                    bool particlesOnly) {
    if (!input.Has(RequiredBytesV3(header, meshOnly && !particlesOnly))) {
        return false;
    }
    if (particlesOnly) {
        frame.ClearMesh();
        if (!input.Skip(MeshBytes(header, kV3BytesPerVertex))) {
            return false;
        }
    } else {
        if (!ReadMeshV3(input, header, quantisation, frame)) {
            return false;
        }
    }
    if (meshOnly && !particlesOnly) {
        EmptyParticles(frame);
        frame.particleColours.clear();
        frame.vertexColours.clear();
        if (header.flags & kCacheHasColours) {
            if (input.Skip(ParticleBytesV3(header))) {
                ReadCacheColours(input, header, frame, false, true);
            }
            input.ClearError();
        }
        return true;
    }
    if (!ReadParticlesV3(input, header, quantisation, frame)) {
        return false;
    }
    ReadCacheColours(input, header, frame, true, !particlesOnly);
    ReadWhitewaterFlags(input, header, frame);
    return true;
}

bool ReadVersion3(InputFile& input, const CacheHeader& header, FrameData& frame, bool meshOnly,
                  bool particlesOnly) {
    CacheQuantisation quantisation;
    if (!input.Read(&quantisation, sizeof quantisation) || !IsUsable(quantisation) ||
        !ReadSectionsV3(input, header, quantisation, frame, meshOnly, particlesOnly)) {
        return false;
    }
    // The particles decode into their box, which lies within the bounds:
    // only the positions stored raw, and the triangles, are checked.
    const RecordBounds bounds = RecordBoundsFor(&quantisation, header.particleCount);
    DropVerticesOutside(frame, bounds, StoredValues::kQuantised);
    DropWhitewaterOutside(frame, bounds, StoredValues::kQuantised);
    return true;
}

bool ReadSectionsV12(InputFile& input, const CacheHeader& header, FrameData& frame, bool meshOnly,
                     bool particlesOnly) {
    if (!input.Has(RequiredBytesV12(header, meshOnly && !particlesOnly))) {
        return false;
    }
    if (particlesOnly) {
        frame.ClearMesh();
        if (!input.Skip(MeshBytes(header, kV12BytesPerVertex))) {
            return false;
        }
    } else {
        if (!ReadArray(input, frame.vertices, header.vertexCount) ||
            !ReadArray(input, frame.normals, header.vertexCount) ||
            !ReadArray(input, frame.vertexVelocities, header.vertexCount) ||
            !ReadArray(input, frame.indices, header.indexCount)) {
            return false;
        }
        if (meshOnly) {
            EmptyParticles(frame);
            return true;
        }
    }
    frame.particleColours.clear();
    frame.vertexColours.clear();
    if (!ReadArray(input, frame.particlePositions, header.particleCount) ||
        !ReadDecoded<CacheRawWhitewaterRecord>(
            input, frame.whitewater, header.whitewaterCount,
            [](const CacheRawWhitewaterRecord& record) {
                WhitewaterParticle particle;
                particle.position =
                    Vec3(record.position[0], record.position[1], record.position[2]);
                particle.velocity =
                    Vec3(record.velocity[0], record.velocity[1], record.velocity[2]);
                particle.age = record.age;
                particle.life = record.life;
                particle.type = record.type;
                return particle;
            })) {
        return false;
    }
    frame.particleVelocities.clear();
    if (header.version == 2 && (header.flags & kCacheHasParticleVelocities) &&
        header.particleCount > 0) {
        return ReadArray(input, frame.particleVelocities, header.particleCount);
    }
    return true;
}

// Versions 1 and 2 declare no box for their records: only the usable
// coordinates bound them.
bool ReadVersion12(InputFile& input, const CacheHeader& header, FrameData& frame, bool meshOnly,
                   bool particlesOnly) {
    if (!ReadSectionsV12(input, header, frame, meshOnly, particlesOnly)) {
        return false;
    }
    const RecordBounds bounds = RecordBoundsFor(nullptr, header.particleCount);
    DropVerticesOutside(frame, bounds, StoredValues::kRaw);
    DropParticlesOutside(frame, bounds, StoredValues::kRaw);
    DropWhitewaterOutside(frame, bounds, StoredValues::kRaw);
    return true;
}

}  // namespace

bool ReadCacheFrame(const FilePath& path, FrameData& frame, bool meshOnly, bool particlesOnly) {
    try {
        if (IsCacheTemporaryName(path.Native().filename())) {
            return false;
        }
        InputFile input(path);
        if (!input.IsOpen()) {
            return false;
        }
        CacheHeader header;
        if (!input.Read(&header, sizeof header) ||
            std::memcmp(header.magic, kCacheMagic, sizeof header.magic) != 0 ||
            header.version < 1 || header.version > 3 || !CountsAreBounded(header)) {
            return false;
        }
        frame.colourWeights = header.version == 3 && (header.flags & kCacheColourWeights);
        if (header.version == 3) {
            return ReadVersion3(input, header, frame, meshOnly, particlesOnly);
        }
        return ReadVersion12(input, header, frame, meshOnly, particlesOnly);
    } catch (...) {
        // Out of memory for a frame the file really holds.
        return false;
    }
}

}  // namespace df
