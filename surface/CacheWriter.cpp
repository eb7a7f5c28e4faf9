// Writing one frame as a version-3 "DFCACHE1" file.

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iterator>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "solver/ThreadPool.h"
#include "surface/CacheFile.h"
#include "surface/CacheQuantise.h"
#include "surface/DurableFile.h"

namespace df {

namespace {

uint32_t CacheFlagsFor(const FrameData& frame) {
    const size_t particleCount = frame.particlePositions.size();
    const size_t vertexCount = frame.vertices.size();
    uint32_t flags = 0;
    if (particleCount > 0 && frame.particleVelocities.size() == particleCount) {
        flags |= kCacheHasParticleVelocities;
    }
    if ((particleCount > 0 && frame.particleColours.size() == particleCount) ||
        (vertexCount > 0 && frame.vertexColours.size() == vertexCount)) {
        flags |= kCacheHasColours;
        if (frame.colourWeights) {
            flags |= kCacheColourWeights;
        }
    }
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

void GrowScale(float& largest, const Vec3& v) {
    GrowScale(largest, v.x);
    GrowScale(largest, v.y);
    GrowScale(largest, v.z);
}

// Bounds of the particle positions per axis over finite values; the reader
// refuses a non-finite origin or extent, so the writer never produces one.
void PositionBounds(const std::vector<Vec3>& positions, CacheQuantisation& quantisation) {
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
        extent[axis] = std::isfinite(span) ? std::max(span, 0.0001f) : FLT_MAX;
    }
    quantisation.posOrigin = Vec3(origin[0], origin[1], origin[2]);
    quantisation.posExtent = Vec3(extent[0], extent[1], extent[2]);
}

CacheQuantisation QuantisationFor(const FrameData& frame, uint32_t flags) {
    CacheQuantisation quantisation;
    const size_t vertexCount = frame.vertices.size();
    if (!frame.particlePositions.empty()) {
        PositionBounds(frame.particlePositions, quantisation);
    }
    if (vertexCount > 0 && frame.vertexVelocities.size() >= vertexCount) {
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

    void WriteBytes(const void* data, size_t bytes) {
        if (bytes > 0) {
            stream_.Write(data, bytes);
        }
    }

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

void WriteBody(DurableFile& stream, const FrameData& frame, const CacheHeader& header,
               const CacheQuantisation& quantisation) {
    SectionWriter out(stream);
    out.WriteBytes(&header, sizeof header);
    out.WriteBytes(&quantisation, sizeof quantisation);

    const size_t vertexCount = header.vertexCount;
    const size_t particleCount = header.particleCount;
    out.WriteBytes(frame.vertices.data(), vertexCount * sizeof(Vec3));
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

// A name beside the target, unique to this write, that the cache's own file
// patterns never match (it does not end in ".qkc").
std::filesystem::path TemporaryPathBeside(const std::filesystem::path& target) {
    static std::atomic<uint64_t> writeCounter{0};
    const uint64_t unique =
        writeCounter.fetch_add(1) ^
        (uint64_t(std::chrono::steady_clock::now().time_since_epoch().count()) << 16) ^
        uint64_t(std::hash<std::thread::id>{}(std::this_thread::get_id()));
    std::filesystem::path temporary = target;
    temporary += ".~" + std::to_string(unique) + ".tmp";
    return temporary;
}

// The temporary files of this process's writes in progress, which the stale
// file sweep of another write to the same folder must leave alone.
struct WritesInProgress {
    std::mutex mutex;
    std::set<std::filesystem::path> temporaries;
};

WritesInProgress& InProgress() {
    static WritesInProgress writes;
    return writes;
}

class InProgressEntry {
public:
    explicit InProgressEntry(const std::filesystem::path& temporary) : temporary_(temporary) {
        std::lock_guard<std::mutex> lock(InProgress().mutex);
        InProgress().temporaries.insert(temporary_);
    }
    ~InProgressEntry() {
        std::lock_guard<std::mutex> lock(InProgress().mutex);
        InProgress().temporaries.erase(temporary_);
    }
    InProgressEntry(const InProgressEntry&) = delete;
    InProgressEntry& operator=(const InProgressEntry&) = delete;

private:
    std::filesystem::path temporary_;
};

// A temporary file untouched for this long belongs to no live write: another
// process writing to the same folder (a second session, a remesh) keeps its
// file fresh while it writes, and a frame takes seconds, not minutes.
constexpr std::chrono::minutes kAbandonedAfter{10};

// Removes the temporary files an interrupted write (a crash, a power cut)
// left in `folder`: only names of the writer's own temporary pattern, never
// another file, never the file of a write still in progress here, and never
// one written to recently, which may be another process's write in progress.
void RemoveStaleTemporaries(const std::filesystem::path& folder) {
    const auto abandonedBefore = std::filesystem::file_time_type::clock::now() - kAbandonedAfter;
    std::error_code error;
    std::filesystem::directory_iterator entries(folder.empty() ? "." : folder, error);
    if (error) {
        return;
    }
    std::vector<std::filesystem::path> stale;
    for (; entries != std::filesystem::directory_iterator(); entries.increment(error)) {
        if (error) {
            break;
        }
        const std::filesystem::path& path = entries->path();
        if (!IsCacheTemporaryName(path.filename()) || !entries->is_regular_file(error)) {
            continue;
        }
        const auto written = entries->last_write_time(error);
        if (!error && written < abandonedBefore) {
            stale.push_back(path);
        }
    }
    std::lock_guard<std::mutex> lock(InProgress().mutex);
    for (const std::filesystem::path& path : stale) {
        if (InProgress().temporaries.count(path) == 0) {
            std::filesystem::remove(path, error);
        }
    }
}

bool OpenForWriting(DurableFile& stream, const std::filesystem::path& path) {
    if (stream.Open(path)) {
        return true;
    }
    const std::filesystem::path parent = path.parent_path();
    if (!parent.empty()) {
        std::error_code ignored;
        std::filesystem::create_directories(parent, ignored);
    }
    return stream.Open(path);
}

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
    // The native characters (wide on Windows), which never need converting.
    using Char = std::filesystem::path::value_type;
    const std::filesystem::path::string_type name = fileName.filename().native();
    const Char suffix[] = {Char('.'), Char('t'), Char('m'), Char('p')};
    const size_t suffixSize = std::size(suffix);
    if (name.size() <= suffixSize ||
        !std::equal(std::begin(suffix), std::end(suffix), name.end() - suffixSize)) {
        return false;
    }
    const size_t digitsEnd = name.size() - suffixSize;
    size_t digitsBegin = digitsEnd;
    while (digitsBegin > 0 && name[digitsBegin - 1] >= Char('0') &&
           name[digitsBegin - 1] <= Char('9')) {
        --digitsBegin;
    }
    // "<target>.~<digits>.tmp" with a target name before it.
    return digitsBegin < digitsEnd && digitsBegin >= 3 && name[digitsBegin - 1] == Char('~') &&
           name[digitsBegin - 2] == Char('.');
}

bool WriteCacheFrame(const std::wstring& path, const FrameData& frame) {
    if (!FitsInHeader(frame)) {
        return false;
    }
    std::filesystem::path target;
    std::filesystem::path temporary;
    try {
        target = std::filesystem::path(path);
        temporary = TemporaryPathBeside(target);
        CacheHeader header;
        std::memcpy(header.magic, kCacheMagic, sizeof header.magic);
        header.version = kCacheVersionWritten;
        header.vertexCount = uint32_t(frame.vertices.size());
        header.indexCount = uint32_t(frame.indices.size());
        header.particleCount = uint32_t(frame.particlePositions.size());
        header.whitewaterCount = uint32_t(frame.whitewater.size());
        header.flags = CacheFlagsFor(frame);
        const CacheQuantisation quantisation = QuantisationFor(frame, header.flags);

        RemoveStaleTemporaries(target.parent_path());
        const InProgressEntry inProgress(temporary);
        DurableFile stream;
        if (!OpenForWriting(stream, temporary)) {
            return false;
        }
        WriteBody(stream, frame, header, quantisation);
        // On disk under the temporary name, then renamed over the target: a
        // crash leaves the previous copy or the new one, never half a file.
        return stream.CommitAs(target);
    } catch (...) {
        // Out of memory for a temporary section, or a path that cannot be
        // converted: nothing replaced the previous copy.
        if (!temporary.empty()) {
            std::error_code ignored;
            std::filesystem::remove(temporary, ignored);
        }
        return false;
    }
}

}  // namespace df
