// Writing one frame as a version-3 "DFCACHE1" file.

#include <algorithm>
#include <cfloat>
#include <cstring>
#include <vector>

#include "solver/DurableFile.h"
#include "solver/ThreadPool.h"
#include "surface/CacheFile.h"
#include "surface/CacheQuantise.h"

namespace df {

namespace {

// Decides which optional sections the file gets; QuantisationFor and WriteBody both go by these
// bits. An array tested here counts only when its size equals the number of items, so a partial
// one is treated as absent.
uint32_t CacheFlagsFor(const FrameData& frame) {
    const size_t particleCount = frame.particlePositions.size();
    const size_t vertexCount = frame.vertices.size();
    uint32_t flags = 0;
    if (particleCount > 0 && frame.particleVelocities.size() == particleCount) {
        flags |= kCacheHasParticleVelocities;
    }
    // One matching array is enough, since WriteBody fills in for the other. The tests for a count
    // above zero matter because two empty arrays have equal sizes too and would set the flag.
    if ((particleCount > 0 && frame.particleColours.size() == particleCount) ||
        (vertexCount > 0 && frame.vertexColours.size() == vertexCount)) {
        flags |= kCacheHasColours;
        if (frame.colourWeights) {
            flags |= kCacheColourWeights;
        }
    }
    // A single non-zero liquid id brings in the id section, one byte for every whitewater
    // particle; when all ids are 0 the section is left out.
    for (const WhitewaterParticle& particle : frame.whitewater) {
        if (particle.liquidId != 0) {
            flags |= kCacheHasWhitewaterFlags;
            break;
        }
    }
    return flags;
}

// Grows `largest` to |x| for finite x only, so one broken value cannot turn
// a whole section's scale infinite.
void GrowScale(float& largest, float x) {
    const float magnitude = std::fabs(x);
    if (magnitude > largest && magnitude <= FLT_MAX) {
        largest = magnitude;
    }
}

// Whitewater times above the largest power of two a float holds would need an
// infinite power-of-two scale; like non-finite times they are left out of the
// scale (and stored as its largest code), so the frame's other times keep
// their precision.
void GrowTimeScale(float& largest, float time) {
    const float kLargestPowerOfTwo = 0x1p127f;
    const float magnitude = std::fabs(time);
    if (magnitude > largest && magnitude <= kLargestPowerOfTwo) {
        largest = magnitude;
    }
}

// Takes the largest single component, not the vector's length, because each component is encoded
// on its own: (3, -4, 0) raises the scale to 4, not 5.
void GrowScale(float& largest, const Vec3& v) {
    GrowScale(largest, v.x);
    GrowScale(largest, v.y);
    GrowScale(largest, v.z);
}

// Bounds of the particle positions per axis over finite values; the reader
// refuses a non-finite origin or extent, so the writer never produces one.
void PositionBounds(const std::vector<Vec3>& positions, CacheQuantisation& quantisation) {
    // Each axis starts inside out, so low stays above high exactly when no finite value was seen
    // on it.
    float low[3] = {FLT_MAX, FLT_MAX, FLT_MAX};
    float high[3] = {-FLT_MAX, -FLT_MAX, -FLT_MAX};
    for (const Vec3& p : positions) {
        const float c[3] = {p.x, p.y, p.z};
        for (int axis = 0; axis < 3; ++axis) {
            if (std::isfinite(c[axis])) {
                low[axis] = std::min(low[axis], c[axis]);
                high[axis] = std::max(high[axis], c[axis]);
            }
        }
    }
    float origin[3];
    float extent[3];
    for (int axis = 0; axis < 3; ++axis) {
        if (low[axis] > high[axis]) {
            origin[axis] = 0.0f;
            extent[axis] = 1.0f;
            continue;
        }
        origin[axis] = low[axis];
        const float span = high[axis] - low[axis];
        // WriteBody divides by the extent, so a flat axis gets 0.0001 instead of 0. Two finite
        // ends can also lie too far apart for a float: -3e38 and 3e38 give an infinite span,
        // stored as FLT_MAX.
        extent[axis] = std::isfinite(span) ? std::max(span, 0.0001f) : FLT_MAX;
    }
    quantisation.posOrigin = Vec3(origin[0], origin[1], origin[2]);
    quantisation.posExtent = Vec3(extent[0], extent[1], extent[2]);
}

// Fits a scale to each encoded section. Its conditions have to match those in WriteBody, or a
// section would be encoded with a scale never fitted to its values. Members for absent sections
// keep their defaults.
CacheQuantisation QuantisationFor(const FrameData& frame, uint32_t flags) {
    CacheQuantisation quantisation;
    const size_t vertexCount = frame.vertices.size();
    if (!frame.particlePositions.empty()) {
        PositionBounds(frame.particlePositions, quantisation);
    }
    if (vertexCount > 0 && frame.vertexVelocities.size() >= vertexCount) {
        // A small positive start keeps the scale above zero when nothing moves, as WriteBody takes
        // its inverse.
        quantisation.vertexVelScale = 0.0001f;
        for (size_t i = 0; i < vertexCount; ++i) {
            GrowScale(quantisation.vertexVelScale, frame.vertexVelocities[i]);
        }
    }
    if (flags & kCacheHasParticleVelocities) {
        quantisation.particleVelScale = 0.0001f;
        for (const Vec3& velocity : frame.particleVelocities) {
            GrowScale(quantisation.particleVelScale, velocity);
        }
    }
    if (!frame.whitewater.empty()) {
        quantisation.whitewaterVelScale = 0.0001f;
        float longestTime = 0.01f;
        for (const WhitewaterParticle& particle : frame.whitewater) {
            GrowScale(quantisation.whitewaterVelScale, particle.velocity);
            GrowTimeScale(longestTime, particle.age);
            GrowTimeScale(longestTime, particle.life);
        }
        // A power of two keeps a particle's decoded life the same from frame
        // to frame while the longest time in the frame changes; display
        // selection keys on it.
        quantisation.whitewaterTimeScale = PowerOfTwoAtOrAbove(longestTime);
    }
    return quantisation;
}

// Expects the inverse of a scale that covers the values, which brings finite components into -1 to
// 1: with a scale of 4, a component of -2 becomes -0.5 before it is turned into a code.
CacheShort3 EncodeScaled(const Vec3& v, float inverseScale) {
    return {EncodeSigned(v.x * inverseScale), EncodeSigned(v.y * inverseScale),
            EncodeSigned(v.z * inverseScale)};
}

// Encodes each entry of a section into one temporary array and writes it in
// one call.
class SectionWriter {
public:
    explicit SectionWriter(DurableFile& stream) : stream_(stream) {}

    template <class T>
    void Write(const std::vector<T>& values) {
        WriteBytes(values.data(), values.size() * sizeof(T));
    }

    // An empty section makes no call, since data() of an empty vector may be null. Nothing is
    // returned, so WriteCacheFrame has to learn of a failed write from Commit.
    void WriteBytes(const void* data, size_t bytes) {
        if (bytes > 0) {
            stream_.Write(data, bytes);
        }
    }

    // Each call of encode fills its own element, so the parallel ranges may run in any order, but
    // encode must only read what it captures. If the array for the section cannot be allocated,
    // WriteCacheFrame catches the exception.
    template <class T, class Encode>
    void WriteEncoded(size_t count, Encode encode) {
        std::vector<T> encoded(count);
        auto body = [&](uint64_t begin, uint64_t end) {
            for (uint64_t i = begin; i < end; ++i) {
                encoded[i] = encode(size_t(i));
            }
        };
        SpawnParallelFor(count, body);
        Write(encoded);
    }

private:
    DurableFile& stream_;
};

// The order of the writes is the file layout: sections follow one another without markers, so a
// reader has to work out each start from the header's counts and flags. Moving, adding or dropping
// a write changes the format.
void WriteBody(DurableFile& stream, const FrameData& frame, const CacheHeader& header,
               const CacheQuantisation& quantisation) {
    SectionWriter out(stream);
    out.WriteBytes(&header, sizeof header);
    out.WriteBytes(&quantisation, sizeof quantisation);

    const size_t vertexCount = header.vertexCount;
    const size_t particleCount = header.particleCount;
    out.WriteBytes(frame.vertices.data(), vertexCount * sizeof(Vec3));
    // The section is written even when the frame has too few normals; each vertex then gets (0, 0,
    // 32767), the largest signed 16-bit value in z, for a normal along +z. Surplus normals are
    // ignored.
    const bool hasNormals = frame.normals.size() >= vertexCount;
    out.WriteEncoded<CacheShort3>(vertexCount, [&](size_t i) {
        return hasNormals ? EncodeScaled(frame.normals[i], 1.0f) : CacheShort3{0, 0, 32767};
    });
    const bool hasVertexVelocities = frame.vertexVelocities.size() >= vertexCount;
    const float inverseVertexVel = 1.0f / quantisation.vertexVelScale;
    out.WriteEncoded<CacheShort3>(vertexCount, [&](size_t i) {
        return hasVertexVelocities ? EncodeScaled(frame.vertexVelocities[i], inverseVertexVel)
                                   : CacheShort3{0, 0, 0};
    });
    out.Write(frame.indices);

    const Vec3 origin = quantisation.posOrigin;
    // Maps each axis onto 0 to 1 across the bounds: with origin 2 and extent 4, a coordinate of 3
    // gives (3 - 2) x 0.25 = 0.25.
    const Vec3 inverseExtent(1.0f / quantisation.posExtent.x, 1.0f / quantisation.posExtent.y,
                             1.0f / quantisation.posExtent.z);
    out.WriteEncoded<CacheUShort3>(particleCount, [&](size_t i) {
        const Vec3& p = frame.particlePositions[i];
        return CacheUShort3{EncodeUnsigned((p.x - origin.x) * inverseExtent.x),
                            EncodeUnsigned((p.y - origin.y) * inverseExtent.y),
                            EncodeUnsigned((p.z - origin.z) * inverseExtent.z)};
    });

    const float inverseWhitewaterVel = 1.0f / quantisation.whitewaterVelScale;
    const float inverseTime = 1.0f / quantisation.whitewaterTimeScale;
    // Positions stay full floats. Age and life share one scale: at 8, an age of 2 and a life of 4
    // become 0.25 and 0.5. The liquid id is not part of this record and goes into its own section
    // at the end.
    out.WriteEncoded<CacheWhitewaterRecord>(header.whitewaterCount, [&](size_t i) {
        const WhitewaterParticle& particle = frame.whitewater[i];
        const CacheShort3 velocity = EncodeScaled(particle.velocity, inverseWhitewaterVel);
        return CacheWhitewaterRecord{
            {particle.position.x, particle.position.y, particle.position.z},
            {velocity.x, velocity.y, velocity.z},
            EncodeUnsigned(particle.age * inverseTime),
            EncodeUnsigned(particle.life * inverseTime),
            particle.type,
            0};
    });

    if (header.flags & kCacheHasParticleVelocities) {
        const float inverseParticleVel = 1.0f / quantisation.particleVelScale;
        out.WriteEncoded<CacheShort3>(particleCount, [&](size_t i) {
            return EncodeScaled(frame.particleVelocities[i], inverseParticleVel);
        });
    }
    // The flag promises both colour arrays, particles first. The filler word also fits mix
    // weights: its low bytes are 255, and 255 x (1 - weight) = 255 means a weight of 0 for liquids
    // 2, 3 and 4.
    if (header.flags & kCacheHasColours) {
        if (frame.particleColours.size() == particleCount) {
            out.Write(frame.particleColours);
        } else {
            out.Write(std::vector<uint32_t>(particleCount, kNoColourWord));
        }
        if (frame.vertexColours.size() == vertexCount) {
            out.Write(frame.vertexColours);
        } else {
            out.Write(std::vector<uint32_t>(vertexCount, kNoColourWord));
        }
    }
    if (header.flags & kCacheHasWhitewaterFlags) {
        out.WriteEncoded<uint8_t>(header.whitewaterCount,
                                  [&](size_t i) { return frame.whitewater[i].liquidId; });
    }
}

// Must pass before WriteCacheFrame narrows the counts to 32 bits. The other arrays need no test,
// as what is written of them is bounded by these four counts.
bool FitsInHeader(const FrameData& frame) {
    for (size_t count : {frame.vertices.size(), frame.indices.size(),
                         frame.particlePositions.size(), frame.whitewater.size()}) {
        if (count >= kMaxCacheCount) {
            return false;
        }
    }
    return true;
}

}  // namespace

bool IsCacheTemporaryName(const std::filesystem::path& fileName) {
    return IsDurableTemporaryName(fileName);
}

// Returns false with a reason in why, which may be null and is left alone on success.
bool WriteCacheFrame(const FilePath& path, const FrameData& frame, std::string* why) {
    if (!FitsInHeader(frame)) {
        if (why != nullptr) {
            *why = "the frame holds more than a cache file can count";
        }
        return false;
    }
    try {
        CacheHeader header;
        std::memcpy(header.magic, kCacheMagic, sizeof header.magic);
        header.version = kCacheVersionWritten;
        header.vertexCount = uint32_t(frame.vertices.size());
        header.indexCount = uint32_t(frame.indices.size());
        header.particleCount = uint32_t(frame.particlePositions.size());
        header.whitewaterCount = uint32_t(frame.whitewater.size());
        header.flags = CacheFlagsFor(frame);
        // The flags have to be set before this call and before WriteBody, which both branch on
        // them.
        const CacheQuantisation quantisation = QuantisationFor(frame, header.flags);

        DurableFile stream;
        bool written = stream.Open(path);
        if (written) {
            WriteBody(stream, frame, header, quantisation);
            written = stream.Commit();
        }
        if (!written && why != nullptr) {
            *why = stream.FailureText();
        }
        return written;
    } catch (...) {
        // Out of memory for a temporary section: the durable file discards
        // its temporary copy and the previous copy stays.
        if (why != nullptr) {
            *why = "out of memory";
        }
        return false;
    }
}

}  // namespace df
