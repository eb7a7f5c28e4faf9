// The "QKWAKE01" file: a 52-byte header, the grids and 24-byte particle
// records, little-endian and unpadded.

#include <bit>
#include <cmath>
#include <cstring>
#include <string>

#include "ocean/WakeFrame.h"
#include "solver/DurableFile.h"
#include "solver/InputFile.h"
#include "solver/ReadNotes.h"
#include "solver/RecordLimits.h"

namespace df {

static_assert(std::endian::native == std::endian::little,
              "wake files are little-endian and written from memory as they are");

namespace {

constexpr char kWakeMagic[8] = {'Q', 'K', 'W', 'A', 'K', 'E', '0', '1'};
constexpr uint32_t kWakeVersion = 1;
constexpr uint32_t kWakeHasHullLayers = 1u;
constexpr uint64_t kWakeHeaderBytes = 52;
// Position 12 bytes, velocity three 16-bit codes, age and life 16 bits each, type one byte and a
// zero byte: 12 + 6 + 4 + 1 + 1 = 24.
constexpr uint64_t kWakeParticleBytes = 24;

// Copied to and from the file as one block, so the order and width of the fields are the format.
// Eight magic bytes and eleven 4-byte fields make 52 bytes without padding; the assertions below
// stop the build when a change shifts them.
struct WakeHeader {
    char magic[8];
    uint32_t version;
    uint32_t n;
    uint32_t particleCount;
    float originX;
    float originY;
    float size;
    float heightScale;
    float depthScale;
    float velocityScale;
    float timeScale;
    uint32_t flags;
};
static_assert(sizeof(WakeHeader) == kWakeHeaderBytes);
static_assert(offsetof(WakeHeader, flags) == 48);

bool IsFinite(float x) {
    return std::isfinite(x);
}

// Two bytes of height and one of foam per cell, plus one each for hull coverage and hull depth. A
// side of 16 gives 768 bytes, or 1280 with hull layers.
uint64_t GridBytes(uint64_t n, bool hullLayers) {
    return (hullLayers ? 5 : 3) * n * n;
}

// A layer that holds something, but not every cell.
bool IsPartialLayer(const std::vector<uint8_t>& layer, size_t cells) {
    return !layer.empty() && layer.size() < cells;
}

// Raises the running maximum to the magnitude of x. NaN and infinity are passed over, so one
// broken velocity cannot spoil the scale that all particles of the file share.
void GrowFinite(float& largest, float x) {
    const float magnitude = std::fabs(x);
    if (std::isfinite(magnitude) && magnitude > largest) {
        largest = magnitude;
    }
}

// Copying through memcpy keeps values at any byte offset legal, whatever their alignment. The
// caller ensures that the value fits behind the offset.
template <class T>
void Put(std::vector<char>& bytes, size_t offset, const T& value) {
    std::memcpy(bytes.data() + offset, &value, sizeof value);
}

template <class T>
T Get(const char* bytes, size_t offset) {
    T value;
    std::memcpy(&value, bytes + offset, sizeof value);
    return value;
}

// Packs the particles with a finite position into consecutive records. The buffer is sized once
// from count, so count must be the number of particles that pass the same position test below; a
// smaller one would let Put write past the end. Both scales must be above zero, which the starting
// values in WriteWakeFrame ensure.
std::vector<char> PackParticles(const std::vector<WhitewaterParticle>& particles,
                                float velocityScale, float timeScale, uint32_t count) {
    std::vector<char> bytes(size_t(count) * kWakeParticleBytes);
    const float inverseVelocity = 1.0f / velocityScale;
    const float inverseTime = 1.0f / timeScale;
    size_t offset = 0;
    for (const WhitewaterParticle& p : particles) {
        if (!IsFinite(p.position)) {
            continue;
        }
        Put(bytes, offset, p.position);
        const float velocity[3] = {p.velocity.x, p.velocity.y, p.velocity.z};
        for (int32_t axis = 0; axis < 3; ++axis) {
            // The velocity is already a fraction of the scale here, so the height quantiser is
            // reused with a scale of 1. The fastest component of the file lands on 32767 or
            // -32767.
            const float v = IsFinite(velocity[axis]) ? velocity[axis] * inverseVelocity : 0.0f;
            Put(bytes, offset + 12 + 2 * size_t(axis), QuantiseWakeHeight(v, 1.0f));
        }
        auto time = [inverseTime](float seconds) {
            const float unit =
                IsFinite(seconds) ? std::fmin(std::fmax(seconds * inverseTime, 0.0f), 1.0f) : 0.0f;
            // With a time scale of 4 seconds an age of 1 becomes 0.25 * 65535 + 0.5, stored as
            // 16384, and reads back as about 1.00002. Negative times were clamped to 0 above.
            return uint16_t(unit * 65535.0f + 0.5f);
        };
        Put(bytes, offset + 18, time(p.age));
        Put(bytes, offset + 20, time(p.life));
        Put(bytes, offset + 22, p.type);
        Put(bytes, offset + 23, uint8_t(0));
        offset += kWakeParticleBytes;
    }
    return bytes;
}

// Heights re-quantised from `from` to the larger stored scale `to`.
std::vector<int16_t> RescaledHeights(const std::vector<int16_t>& heights, float from, float to) {
    std::vector<int16_t> out(heights.size());
    // Works on codes, not heights: going from 5e-5 to 1e-4 halves them, so 20000 becomes 10000 and
    // still means the same height. Passing 32767 as the quantiser's scale maps a code back onto
    // the code range.
    const float factor = from / to;
    for (size_t i = 0; i < heights.size(); ++i) {
        out[i] = QuantiseWakeHeight(float(heights[i]) * factor, 32767.0f);
    }
    return out;
}

std::vector<uint8_t> RescaledDepths(const std::vector<uint8_t>& depths, float from, float to) {
    std::vector<uint8_t> out(depths.size());
    // The 255 turns the byte into a fraction, as QuantiseWakeByte multiplies by 255 again. From a
    // scale of 0.5 to 1.0, byte 200 becomes 100.
    const float factor = from / (255.0f * to);
    for (size_t i = 0; i < depths.size(); ++i) {
        out[i] = QuantiseWakeByte(float(depths[i]) * factor);
    }
    return out;
}

// Writes the frame's layers into `out` and commits it.
bool WriteLayers(DurableFile& out, const WakeHeader& header, const WakeFrame& f, bool hullLayers,
                 const std::vector<char>& particles) {
    const size_t cells = size_t(f.n) * size_t(f.n);
    const std::vector<int16_t> heights =
        f.heightScale < kWakeHeightScaleFloor
            ? RescaledHeights(f.heights, f.heightScale, kWakeHeightScaleFloor)
            : std::vector<int16_t>();
    // An empty vector means that no rescaling was needed, and the frame's own layer is written
    // without a copy. A rescaled layer cannot be empty, because the side is at least 16 by now.
    const std::vector<int16_t>& storedHeights = heights.empty() ? f.heights : heights;
    // The order of these writes is the file layout, and ReadInto reads in the same order: header,
    // heights, foam, hull coverage, hull depth, particles. The file carries no offsets, so both
    // sides must change together.
    out.Write(&header, sizeof header);
    out.Write(storedHeights.data(), cells * sizeof(int16_t));
    out.Write(f.foam.data(), cells);
    if (hullLayers) {
        const std::vector<uint8_t> depths =
            f.depthScale < kWakeDepthScaleFloor
                ? RescaledDepths(f.hullDepth, f.depthScale, kWakeDepthScaleFloor)
                : std::vector<uint8_t>();
        const std::vector<uint8_t>& storedDepths = depths.empty() ? f.hullDepth : depths;
        out.Write(f.hullMask.data(), cells);
        out.Write(storedDepths.data(), cells);
    }
    out.Write(particles.data(), particles.size());
    return out.Commit();
}

bool WriteAll(const FilePath& path, const WakeHeader& header, const WakeFrame& f, bool hullLayers,
              const std::vector<char>& particles, std::string* why) {
    DurableFile out;
    // A failed Open skips the layers. The DurableFile lives in this function so that its failure
    // text can still be asked for after WriteLayers has returned.
    const bool written = out.Open(path) && WriteLayers(out, header, f, hullLayers, particles);
    if (!written && why != nullptr) {
        *why = out.FailureText();
    }
    return written;
}

// The grid lies within the usable coordinates, so every length derived from
// it is a usable one.
bool GridIsUsable(const WakeHeader& h) {
    // The far corner is tested as well, because an origin and a size can each be usable while
    // their sum is not.
    return IsUsableCoordinate(h.originX) && IsUsableCoordinate(h.originY) &&
           IsUsableCoordinate(h.size) && IsUsableCoordinate(h.originX + h.size) &&
           IsUsableCoordinate(h.originY + h.size) && IsFinite(h.timeScale);
}

// Where the frame's particles may lie: they die 1.6 grid sides from the
// grid's centre, so twice the side around the grid holds every one; their
// height depends on the ocean's level, which the file does not hold.
RecordBounds ParticleBounds(const WakeFrame& f) {
    RecordBounds bounds = UsablePositions();
    // With an origin of 0 and a side of 18000 the bounds run from -36000 to 54000 on both
    // horizontal axes. Z keeps the general limits.
    const float reach = 2.0f * std::fabs(f.size);
    bounds.low.x = f.originX - reach;
    bounds.low.y = f.originY - reach;
    bounds.high.x = f.originX + f.size + reach;
    bounds.high.y = f.originY + f.size + reach;
    return bounds;
}

template <class T>
bool AnyNonZero(const std::vector<T>& values) {
    for (T value : values) {
        if (value != 0) {
            return true;
        }
    }
    return false;
}

std::string GridSideText(const WakeFrame& f) {
    return "the grid's side of " + NoteNumber(f.size) + " units";
}

// Leaves out the grids whose scale lies beyond its bound, and says so. Codes
// that are all 0 decode to 0 with any scale: such a grid loses nothing.
void LeaveOutUnboundedGrids(const FilePath& path, WakeFrame& f) {
    // Needs the frame's size, which sets the bound of both scales. After a read that skipped the
    // grids the layers are empty, so nothing is noted, but an unusable scale is still replaced by
    // the default.
    if (!WakeHeightScale(f).Usable()) {
        if (AnyNonZero(f.heights)) {
            NoteRead(path, ScaleBeyondBoundNote("wake heights", f.heightScale, GridSideText(f),
                                                "the wake shows flat"));
            // Zeroed rather than cleared: IsValid wants a height for every cell, and an empty
            // layer would make the whole frame invalid and lose its foam too.
            f.heights.assign(f.heights.size(), 0);
        }
        f.heightScale = WakeFrame{}.heightScale;
    }
    if (!WakeDepthScale(f).Usable()) {
        if (AnyNonZero(f.hullDepth)) {
            NoteRead(path, ScaleBeyondBoundNote("hull depths", f.depthScale, GridSideText(f),
                                                "the ocean is not cut away under the hull"));
            // Both layers go together, since HasHullLayers needs both; the sampler then leaves the
            // hull values at zero.
            f.hullMask.clear();
            f.hullDepth.clear();
        }
        f.depthScale = WakeFrame{}.depthScale;
    }
}

// The inverse of PackParticles, with the same record offsets. The frame's origin and size must be
// set beforehand, as the particle bounds come from them. The file holds no liquid id, so it is set
// to 0.
void DecodeParticles(const std::vector<char>& bytes, const QuantisedScale& velocityScale,
                     float timeScale, WakeFrame& f) {
    const size_t count = bytes.size() / kWakeParticleBytes;
    const float timeStep = timeScale / 65535.0f;
    const RecordBounds bounds = ParticleBounds(f);
    f.particles.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        const char* record = bytes.data() + i * kWakeParticleBytes;
        WhitewaterParticle p;
        p.position = Get<Vec3>(record, 0);
        p.velocity = Vec3(velocityScale.Signed(float(Get<int16_t>(record, 12))),
                          velocityScale.Signed(float(Get<int16_t>(record, 14))),
                          velocityScale.Signed(float(Get<int16_t>(record, 16))));
        p.age = float(Get<uint16_t>(record, 18)) * timeStep;
        p.life = float(Get<uint16_t>(record, 20)) * timeStep;
        p.type = Get<uint8_t>(record, 22);
        p.liquidId = 0;
        if (IsUsableWhitewater(p, bounds)) {
            f.particles.push_back(p);
        }
    }
}

bool ReadInto(const FilePath& path, WakeFrame& f, WakeFileParts parts) {
    InputFile in(path);
    if (!in.IsOpen()) {
        // A frame not simulated yet is simply not there; anything else at its
        // path was refused unread, and the note says what it is.
        const std::string notAFile = WhyNotAFile(in.Kind());
        if (!notAFile.empty()) {
            NoteRead(path, "not read: it " + notAFile);
        }
        return false;
    }
    WakeHeader h;
    // The order of the tests matters: the header is uninitialised until Read succeeds. The limits
    // on n keep the later cast to int32_t and the cell count, at most 4096 * 4096, in range.
    if (!in.Read(&h, sizeof h) || std::memcmp(h.magic, kWakeMagic, sizeof kWakeMagic) != 0 ||
        h.version != kWakeVersion || h.n < uint32_t(kWakeFrameMinN) ||
        h.n > uint32_t(kWakeFrameMaxN)) {
        return false;
    }
    if (!GridIsUsable(h)) {
        NoteRead(path,
                 "not read: its grid lies beyond the usable coordinates, or its time scale "
                 "is not finite");
        return false;
    }
    // The file holds exactly what the header announces, checked before
    // anything is sized for it (64-bit arithmetic keeps a huge particle count
    // from wrapping): with a wrong hull flag or count every byte after it
    // would be read at a shifted place.
    const bool hullLayers = (h.flags & kWakeHasHullLayers) != 0;
    const uint64_t gridBytes = GridBytes(h.n, hullLayers);
    const uint64_t particleBytes = uint64_t(h.particleCount) * kWakeParticleBytes;
    // A side of 16 with hull layers and 2 particles announces 52 + 1280 + 48 = 1380 bytes. A
    // longer file is refused just as a shorter one.
    const uint64_t announced = kWakeHeaderBytes + gridBytes + particleBytes;
    if (in.Length() != announced) {
        NoteRead(path, "not read: its header announces " + std::to_string(announced) +
                           " bytes and the file holds " + std::to_string(in.Length()));
        return false;
    }

    f.n = int32_t(h.n);
    f.originX = h.originX;
    f.originY = h.originY;
    f.size = h.size;
    f.heightScale = h.heightScale;
    f.depthScale = h.depthScale;
    const size_t cells = size_t(h.n) * size_t(h.n);
    // The grids lie before the particles, so they must be skipped over to reach the records. The
    // results of the skip and of the single grid reads are not tested one by one; the Good() check
    // below covers them together.
    if (parts == WakeFileParts::kHeaderAndParticles) {
        in.Skip(gridBytes);
    } else {
        f.heights.resize(cells);
        f.foam.resize(cells);
        in.Read(f.heights.data(), cells * 2);
        in.Read(f.foam.data(), cells);
        if (hullLayers) {
            f.hullMask.resize(cells);
            f.hullDepth.resize(cells);
            in.Read(f.hullMask.data(), cells);
            in.Read(f.hullDepth.data(), cells);
        }
    }
    if (!in.Good()) {
        return false;
    }
    LeaveOutUnboundedGrids(path, f);
    if (parts == WakeFileParts::kGrids || h.particleCount == 0) {
        return true;
    }
    // The length check above has tied this size to the real length of the file, so a made-up
    // particle count cannot cause a huge allocation.
    std::vector<char> bytes(particleBytes);
    if (!in.Read(bytes.data(), particleBytes)) {
        return false;
    }
    // An unusable scale costs only the velocities; positions, times and types are still decoded.
    const QuantisedScale velocityScale = QuantisedScale::Within(h.velocityScale, kLargestSpeed);
    if (!velocityScale.Usable()) {
        NoteRead(path, ScaleBeyondBoundNote("whitewater velocities", h.velocityScale,
                                            NoteNumber(kLargestSpeed) + " units a second",
                                            "the whitewater shows without motion blur"));
    }
    DecodeParticles(bytes, velocityScale, h.timeScale, f);
    return true;
}

}  // namespace

// Testing n first keeps a negative side from turning into a huge cell count. A NaN size fails the
// comparison and makes the frame invalid.
bool WakeFrame::IsValid() const {
    const size_t cells = n > 0 ? size_t(n) * size_t(n) : 0;
    return n > 0 && size > 0.001f && heights.size() == cells && foam.size() == cells;
}

bool WakeFrame::HasHullLayers() const {
    const size_t cells = n > 0 ? size_t(n) * size_t(n) : 0;
    // Without the n > 0 test an empty frame would pass, as its empty layers match a cell count of
    // 0.
    return n > 0 && hullMask.size() == cells && hullDepth.size() == cells;
}

// Clamps to the scale, then rounds: height 0.5 at scale 2 is 0.25 * 32767 = 8191.75, stored as
// 8192. The range is symmetric, so -32768 is not produced.
int16_t QuantiseWakeHeight(float height, float heightScale) {
    const float unit = std::fmin(std::fmax(height / heightScale, -1.0f), 1.0f);
    // NaN fails both comparisons above and would stay NaN: flat instead.
    return std::isfinite(unit) ? int16_t(std::lrint(unit * 32767.0f)) : int16_t(0);
}

// 0.5 becomes 127.5 + 0.5 = 128. Values outside 0..1 are clamped and NaN gives 0.
uint8_t QuantiseWakeByte(float unitValue) {
    const float unit = std::fmin(std::fmax(unitValue, 0.0f), 1.0f);
    return std::isfinite(unit) ? uint8_t(unit * 255.0f + 0.5f) : uint8_t(0);
}

// Goes over the particles twice: first to count them and find the velocity and time scales, then
// to pack them with those scales. The checks come before any file is opened, and a frame refused
// by them leaves why untouched.
bool WriteWakeFrame(const FilePath& path, const WakeFrame& f, std::string* why) {
    if (!f.IsValid() || f.n < kWakeFrameMinN || f.n > kWakeFrameMaxN) {
        return false;
    }
    for (float x : {f.originX, f.originY, f.size, f.heightScale, f.depthScale}) {
        if (!IsFinite(x)) {
            return false;
        }
    }
    const size_t cells = size_t(f.n) * size_t(f.n);
    // A full layer beside an empty one passes here, but HasHullLayers is then false and neither is
    // stored.
    if (IsPartialLayer(f.hullMask, cells) || IsPartialLayer(f.hullDepth, cells)) {
        return false;
    }
    const bool hullLayers = f.HasHullLayers();

    WakeHeader h{};
    std::memcpy(h.magic, kWakeMagic, sizeof kWakeMagic);
    h.version = kWakeVersion;
    h.n = uint32_t(f.n);
    h.originX = f.originX;
    h.originY = f.originY;
    h.size = f.size;
    // WriteLayers compares the frame's own scales with the same floors to decide on re-quantising.
    // Header and layers must use the same floor, or the heights and depths would read back at the
    // wrong size.
    h.heightScale = std::fmax(f.heightScale, kWakeHeightScaleFloor);
    h.depthScale = std::fmax(f.depthScale, kWakeDepthScaleFloor);
    // The starting values are lower limits that keep the divisions in PackParticles finite when
    // nothing moves or every time is zero.
    h.velocityScale = 1e-4f;
    h.timeScale = 0.01f;
    uint32_t count = 0;
    for (const WhitewaterParticle& p : f.particles) {
        // Must stay the same test as in PackParticles, whose buffer is sized from this count.
        if (!IsFinite(p.position)) {
            continue;
        }
        ++count;
        GrowFinite(h.velocityScale, p.velocity.x);
        GrowFinite(h.velocityScale, p.velocity.y);
        GrowFinite(h.velocityScale, p.velocity.z);
        // Signed: a negative age does not raise the scale.
        if (IsFinite(p.age) && p.age > h.timeScale) {
            h.timeScale = p.age;
        }
        if (IsFinite(p.life) && p.life > h.timeScale) {
            h.timeScale = p.life;
        }
    }
    h.particleCount = count;
    h.flags = hullLayers ? kWakeHasHullLayers : 0u;
    const std::vector<char> particles =
        PackParticles(f.particles, h.velocityScale, h.timeScale, count);

    return WriteAll(path, h, f, hullLayers, particles, why);
}

bool ReadWakeFrame(const FilePath& path, WakeFrame& frame, WakeFileParts parts) {
    frame = WakeFrame{};
    if (!ReadInto(path, frame, parts)) {
        // A read can fail after the header and grids were filled in, so the partial frame is
        // thrown away.
        frame = WakeFrame{};
        return false;
    }
    return true;
}

bool ReadWakeFrame(const FilePath& path, WakeFrame& frame, bool headerAndParticlesOnly) {
    // An enum class does not convert to bool, so this call reaches the overload above and not
    // itself.
    return ReadWakeFrame(
        path, frame,
        headerAndParticlesOnly ? WakeFileParts::kHeaderAndParticles : WakeFileParts::kAll);
}

}  // namespace df
