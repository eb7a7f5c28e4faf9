// Reading one "DFCACHE1" file of version 1, 2 or 3.
//
// A cache file is outside input. Its sections lie back to back without any
// mark between them, so one wrong count in the header moves every section
// after it: the reader takes a file only when its length is exactly what its
// header announces, checked in 64 bits before anything is sized, and refuses
// it otherwise, since it cannot tell which count is wrong. The writer
// replaces a file whole, so only damage leaves a file of another length. What
// the sections hold is outside input too: velocities decode through scales
// kept within the fastest speed anything may have (solver/QuantisedScale.h),
// and a frame read whole goes through the record filter (CacheRecordFilter.h)
// before the caller sees it. What a read leaves out it says through the read
// notes (solver/ReadNotes.h).

#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "solver/InputFile.h"
#include "solver/QuantisedScale.h"
#include "solver/ReadNotes.h"
#include "solver/RecordLimits.h"
#include "solver/ThreadPool.h"
#include "surface/CacheFile.h"
#include "surface/CacheQuantise.h"
#include "surface/CacheRecordFilter.h"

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

// The velocity channels of a version-3 file: each scale is kept only within
// the fastest speed anything read may have, and a channel whose scale is not
// is left out.
struct VelocityScales {
    QuantisedScale vertex;
    QuantisedScale particle;
    QuantisedScale whitewater;

    explicit VelocityScales(const CacheQuantisation& quantisation)
        : vertex(QuantisedScale::Within(quantisation.vertexVelScale, kLargestSpeed)),
          particle(QuantisedScale::Within(quantisation.particleVelScale, kLargestSpeed)),
          whitewater(QuantisedScale::Within(quantisation.whitewaterVelScale, kLargestSpeed)) {}
};

Vec3 DecodeVelocity(const CacheShort3& q, const QuantisedScale& scale) {
    return {scale.Signed(q.x), scale.Signed(q.y), scale.Signed(q.z)};
}

bool CountsAreBounded(const CacheHeader& header) {
    return header.vertexCount < kMaxCacheCount && header.indexCount < kMaxCacheCount &&
           header.particleCount < kMaxCacheCount && header.whitewaterCount < kMaxCacheCount;
}

// Every position decoded with the block must be usable and every time
// finite: the particles' box (from the origin to origin + extent) lies within
// the usable coordinates and within one domain, and the time scale is
// finite. The writer never stores anything else; a block that does not is
// damage that makes every particle unreadable. The velocity scales are each
// their own channel's.
bool IsUsable(const CacheQuantisation& quantisation) {
    const Vec3& origin = quantisation.posOrigin;
    const Vec3& extent = quantisation.posExtent;
    return IsUsablePosition(origin) && IsFinite(extent) && IsUsablePosition(origin + extent) &&
           std::fabs(extent.x) <= kLargestDomainSide && std::fabs(extent.y) <= kLargestDomainSide &&
           std::fabs(extent.z) <= kLargestDomainSide &&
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

// Bytes of the version-3 sections after the particle velocities: the colours,
// the extra words and the whitewater flags, each when flagged.
uint64_t TrailingBytesV3(const CacheHeader& header) {
    uint64_t bytes = 0;
    if (header.flags & kCacheHasColours) {
        bytes += (uint64_t(header.particleCount) + header.vertexCount) * kBytesPerColour;
    }
    if (header.flags & kCacheHasWhitewaterExtraWords) {
        bytes += header.whitewaterCount * uint64_t(4);
    }
    if (header.flags & kCacheHasWhitewaterFlags) {
        bytes += header.whitewaterCount;
    }
    return bytes;
}

uint64_t BodyBytesV12(const CacheHeader& header) {
    uint64_t bytes = MeshBytes(header, kV12BytesPerVertex) +
                     header.particleCount * kV12BytesPerParticle +
                     header.whitewaterCount * sizeof(CacheRawWhitewaterRecord);
    if (header.version == 2 && (header.flags & kCacheHasParticleVelocities)) {
        bytes += header.particleCount * kV12BytesPerParticle;
    }
    return bytes;
}

// The length of a file that holds exactly what its header announces; with
// 32-bit counts the sum stays far inside 64 bits.
uint64_t AnnouncedBytes(const CacheHeader& header) {
    if (header.version == 3) {
        return sizeof(CacheHeader) + sizeof(CacheQuantisation) +
               MeshBytes(header, kV3BytesPerVertex) + ParticleBytesV3(header) +
               TrailingBytesV3(header);
    }
    return sizeof(CacheHeader) + BodyBytesV12(header);
}

bool ReadMeshV3(InputFile& input, const CacheHeader& header, const QuantisedScale& velocityScale,
                FrameData& frame) {
    const uint64_t vertexCount = header.vertexCount;
    if (!ReadArray(input, frame.vertices, vertexCount) ||
        !ReadDecoded<CacheShort3>(input, frame.normals, vertexCount, [](const CacheShort3& q) {
            return Vec3(q.x * kNormalDecode, q.y * kNormalDecode, q.z * kNormalDecode);
        })) {
        return false;
    }
    // Velocities left out leave the surface without any.
    frame.vertexVelocities.clear();
    const bool velocitiesRead =
        velocityScale.Usable()
            ? ReadDecoded<CacheShort3>(
                  input, frame.vertexVelocities, vertexCount,
                  [&](const CacheShort3& q) { return DecodeVelocity(q, velocityScale); })
            : input.Skip(vertexCount * sizeof(CacheShort3));
    return velocitiesRead && ReadArray(input, frame.indices, header.indexCount);
}

bool ReadParticlesV3(InputFile& input, const CacheHeader& header,
                     const CacheQuantisation& quantisation, const VelocityScales& scales,
                     FrameData& frame) {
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
    const float timeScale = quantisation.whitewaterTimeScale;
    // Records whose velocities are left out stay, still.
    if (!ReadDecoded<CacheWhitewaterRecord>(
            input, frame.whitewater, header.whitewaterCount,
            [&](const CacheWhitewaterRecord& record) {
                WhitewaterParticle particle;
                particle.position =
                    Vec3(record.position[0], record.position[1], record.position[2]);
                particle.velocity = DecodeVelocity(
                    CacheShort3{record.velocity[0], record.velocity[1], record.velocity[2]},
                    scales.whitewater);
                particle.age = DecodeUnsigned(record.age, timeScale);
                particle.life = DecodeUnsigned(record.life, timeScale);
                particle.type = record.type;
                return particle;
            })) {
        return false;
    }
    frame.particleVelocities.clear();
    if (!(header.flags & kCacheHasParticleVelocities) || header.particleCount == 0) {
        return true;
    }
    if (!scales.particle.Usable()) {
        return input.Skip(header.particleCount * kV3BytesPerParticleVelocity);
    }
    return ReadDecoded<CacheShort3>(
        input, frame.particleVelocities, header.particleCount,
        [&](const CacheShort3& q) { return DecodeVelocity(q, scales.particle); });
}

// The extra words are skipped; the flag bytes are each record's liquid id.
bool ReadWhitewaterFlags(InputFile& input, const CacheHeader& header, FrameData& frame) {
    const uint64_t count = header.whitewaterCount;
    if ((header.flags & kCacheHasWhitewaterExtraWords) && !input.Skip(count * 4)) {
        return false;
    }
    if (!(header.flags & kCacheHasWhitewaterFlags) || count == 0) {
        return true;
    }
    std::vector<uint8_t> flags;
    if (!ReadArray(input, flags, count)) {
        return false;
    }
    for (uint64_t i = 0; i < count; ++i) {
        frame.whitewater[i].liquidId = flags[i];
    }
    return true;
}

// Reads or skips the two colour sections of a version-3 file at the input's
// position.
bool ReadCacheColours(InputFile& input, const CacheHeader& header, FrameData& frame,
                      bool readParticleColours, bool readVertexColours) {
    frame.particleColours.clear();
    frame.vertexColours.clear();
    if (!(header.flags & kCacheHasColours)) {
        return true;
    }
    const uint64_t particles = header.particleCount, vertices = header.vertexCount;
    return (readParticleColours ? ReadArray(input, frame.particleColours, particles)
                                : input.Skip(particles * kBytesPerColour)) &&
           (readVertexColours ? ReadArray(input, frame.vertexColours, vertices)
                              : input.Skip(vertices * kBytesPerColour));
}

bool ReadSectionsV3(InputFile& input, const CacheHeader& header,
                    const CacheQuantisation& quantisation, const VelocityScales& scales,
                    FrameData& frame, bool meshOnly, bool particlesOnly) {
    if (particlesOnly) {
        frame.ClearMesh();
        if (!input.Skip(MeshBytes(header, kV3BytesPerVertex))) {
            return false;
        }
    } else if (!ReadMeshV3(input, header, scales.vertex, frame)) {
        return false;
    }
    if (meshOnly && !particlesOnly) {
        EmptyParticles(frame);
        return input.Skip(ParticleBytesV3(header)) &&
               ReadCacheColours(input, header, frame, false, true);
    }
    return ReadParticlesV3(input, header, quantisation, scales, frame) &&
           ReadCacheColours(input, header, frame, true, !particlesOnly) &&
           ReadWhitewaterFlags(input, header, frame);
}

// Says which velocity channels the read left out of what the mode reads.
void NoteVelocitiesLeftOut(const FilePath& path, const CacheHeader& header,
                           const CacheQuantisation& quantisation, const VelocityScales& scales,
                           bool meshOnly, bool particlesOnly) {
    const std::string bound = NoteNumber(kLargestSpeed) + " units a second";
    const bool mesh = !particlesOnly;
    const bool particles = particlesOnly || !meshOnly;
    if (mesh && header.vertexCount > 0 && !scales.vertex.Usable()) {
        NoteRead(path, ScaleBeyondBoundNote("vertex velocities", quantisation.vertexVelScale, bound,
                                            "the surface shows without motion blur"));
    }
    if (particles && header.whitewaterCount > 0 && !scales.whitewater.Usable()) {
        NoteRead(path,
                 ScaleBeyondBoundNote("whitewater velocities", quantisation.whitewaterVelScale,
                                      bound, "the whitewater shows without motion blur"));
    }
    if (particles && (header.flags & kCacheHasParticleVelocities) && header.particleCount > 0 &&
        !scales.particle.Usable()) {
        NoteRead(path, ScaleBeyondBoundNote("particle velocities", quantisation.particleVelScale,
                                            bound, "the liquid's particles are taken as still"));
    }
}

// "3 of 4210 vertices left out (with 12 of 8400 triangles): they are <why>".
std::string LeftOutNote(const Dropped& dropped, const std::string& kind, const std::string& why) {
    std::string note = std::to_string(dropped.records) + " of " + std::to_string(dropped.of) + " " +
                       kind + " left out";
    if (dropped.triangles > 0) {
        note += " (with " + std::to_string(dropped.triangles) + " of " +
                std::to_string(dropped.ofTriangles) + " triangles)";
    }
    return note + ": they are " + why;
}

// Drops the mesh vertices and whitewater records that cannot belong to a
// frame of that liquid, and says what it dropped.
void DropRecordsBeyondTheLiquid(const FilePath& path, FrameData& frame, const LiquidBox& liquid,
                                StoredValues stored) {
    const RecordBounds records = RecordBoundsAround(liquid);
    const float reach = SurfaceReachOf(frame, records);
    const Dropped vertices =
        DropVerticesOutside(frame, SurfaceBoundsAround(liquid, records, reach), stored);
    const std::string farOff = "beyond " + NoteNumber(kLargestCoordinate) + " units";
    if (vertices.records > 0) {
        const std::string where =
            liquid.known ? "farther from the frame's liquid particles than its surface reaches (" +
                               NoteNumber(reach) + " units)"
                         : farOff;
        NoteRead(path, LeftOutNote(vertices, "vertices",
                                   "not finite, or " + where + "; the surface shows without them"));
    } else if (vertices.triangles > 0) {
        NoteRead(path, std::to_string(vertices.triangles) + " of " +
                           std::to_string(vertices.ofTriangles) +
                           " triangles left out: they name vertices the frame does not hold");
    }
    const Dropped whitewater = DropWhitewaterOutside(frame, records);
    if (whitewater.records > 0) {
        const std::string where =
            liquid.known ? "farther from the frame's liquid particles than a domain reaches (" +
                               NoteNumber(kLargestDomainSide) + " units)"
                         : farOff;
        NoteRead(path, LeftOutNote(whitewater, "whitewater records", "not finite, or " + where));
    }
}

bool ReadVersion3(const FilePath& path, InputFile& input, const CacheHeader& header,
                  FrameData& frame, bool meshOnly, bool particlesOnly) {
    CacheQuantisation quantisation;
    if (!input.Read(&quantisation, sizeof quantisation)) {
        return false;
    }
    if (!IsUsable(quantisation)) {
        NoteRead(path,
                 "not read: the box its particles are stored in, or their time scale, is "
                 "not usable");
        return false;
    }
    const VelocityScales scales(quantisation);
    if (!ReadSectionsV3(input, header, quantisation, scales, frame, meshOnly, particlesOnly)) {
        return false;
    }
    NoteVelocitiesLeftOut(path, header, quantisation, scales, meshOnly, particlesOnly);
    // The particles decode into their box, which lies within one domain:
    // only the positions stored raw, and the triangles, are checked.
    DropRecordsBeyondTheLiquid(path, frame, DeclaredLiquidBox(quantisation, header.particleCount),
                               StoredValues::kQuantised);
    return true;
}

// Reads what the mode asks for; a mesh-only read reads the particles'
// positions into `liquid` alone, to tell where the mesh can lie.
bool ReadSectionsV12(InputFile& input, const CacheHeader& header, FrameData& frame, bool meshOnly,
                     bool particlesOnly, std::vector<Vec3>& liquid) {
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
            return ReadArray(input, liquid, header.particleCount);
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

// Versions 1 and 2 declare no box for their records: the liquid's particles
// tell it, the few of them that lie far from the rest left out.
bool ReadVersion12(const FilePath& path, InputFile& input, const CacheHeader& header,
                   FrameData& frame, bool meshOnly, bool particlesOnly) {
    std::vector<Vec3> liquid;
    if (!ReadSectionsV12(input, header, frame, meshOnly, particlesOnly, liquid)) {
        return false;
    }
    const LiquidBox box = LiquidBoxOfParticles(meshOnly ? liquid : frame.particlePositions);
    const Dropped particles =
        DropParticlesOutside(frame, RecordBoundsAround(box), StoredValues::kRaw);
    if (particles.records > 0) {
        NoteRead(path, LeftOutNote(particles, "particles",
                                   "not finite, or farther from the other particles than a "
                                   "domain reaches (" +
                                       NoteNumber(kLargestDomainSide) + " units)"));
    }
    DropRecordsBeyondTheLiquid(path, frame, box, StoredValues::kRaw);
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
            header.version < 1 || header.version > 3) {
            return false;
        }
        if (!CountsAreBounded(header) || input.Length() != AnnouncedBytes(header)) {
            NoteRead(path, "not read: its header announces " +
                               std::to_string(AnnouncedBytes(header)) +
                               " bytes and the file holds " + std::to_string(input.Length()) +
                               ", so a count in it is wrong and no section can be trusted");
            return false;
        }
        frame.colourWeights = header.version == 3 && (header.flags & kCacheColourWeights);
        if (header.version == 3) {
            return ReadVersion3(path, input, header, frame, meshOnly, particlesOnly);
        }
        return ReadVersion12(path, input, header, frame, meshOnly, particlesOnly);
    } catch (...) {
        // Out of memory for a frame the file really holds.
        return false;
    }
}

}  // namespace df
