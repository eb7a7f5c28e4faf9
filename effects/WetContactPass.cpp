#include "effects/WetContactPass.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>

#include "surface/CacheFile.h"

namespace df {

void WetBox::Add(const Vec3& p) {
    min = {std::min(min.x, p.x), std::min(min.y, p.y), std::min(min.z, p.z)};
    max = {std::max(max.x, p.x), std::max(max.y, p.y), std::max(max.z, p.z)};
}

bool WetBox::IsFinite() const {
    return std::isfinite(min.x) && std::isfinite(min.y) && std::isfinite(min.z) &&
           std::isfinite(max.x) && std::isfinite(max.y) && std::isfinite(max.z);
}

WetBox BoxOfFinitePoints(const Vec3* points, std::size_t count) {
    WetBox box;
    for (std::size_t i = 0; i < count; ++i) {
        const Vec3& p = points[i];
        if (std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z))
            box.Add(p);
    }
    return box;
}

uint8_t WetnessByte(float best, float contact, float soft) {
    const float reach = contact + soft;
    if (best >= reach * reach)
        return 0;
    float u = 1.f;
    if (best > contact * contact) {
        const float x =
            std::clamp((std::sqrt(best) - contact) / (soft > 1e-6f ? soft : 1.f), 0.f, 1.f);
        u = 1.f - x * x * (3.f - 2.f * x);
    }
    return static_cast<uint8_t>(std::lround(u * 255.f));
}

namespace {

// 21 bits per axis in a 64-bit key.
constexpr int kKeyBits = 21;
constexpr int64_t kCellsPerAxis = int64_t(1) << kKeyBits;
// Cells are a little wider than the reach, so the rounding of a position's
// cell coordinate can never put a point within reach two cells away.
constexpr double kCellMargin = 1.0 + 1e-4;

struct ContactPoint {
    uint64_t key;
    Vec3 position;
};

// Cells counted from the search box's minimum: every position the pass bins
// or looks up lies in that box, so each coordinate is a small non-negative
// number whose conversion to an integer is defined, and the cell edge is
// wide enough for the box's extent to fit the key's 21 bits.
struct CellGrid {
    double origin[3] = {0, 0, 0};
    double inverseEdge = 0;

    CellGrid(const WetBox& searchBox, float reach) {
        origin[0] = searchBox.min.x, origin[1] = searchBox.min.y, origin[2] = searchBox.min.z;
        const double extent = std::max({double(searchBox.max.x) - searchBox.min.x,
                                        double(searchBox.max.y) - searchBox.min.y,
                                        double(searchBox.max.z) - searchBox.min.z});
        const double edge = std::max(double(reach) * kCellMargin, extent / (kCellsPerAxis - 1));
        inverseEdge = 1.0 / edge;
        count[0] = Cell(searchBox.max.x, 0) + 1;
        count[1] = Cell(searchBox.max.y, 1) + 1;
        count[2] = Cell(searchBox.max.z, 2) + 1;
    }
    // Cells along each axis that the search box spans.
    int64_t count[3] = {1, 1, 1};
    int64_t Cell(float coordinate, int axis) const {
        const double c = std::floor((double(coordinate) - origin[axis]) * inverseEdge);
        return static_cast<int64_t>(std::clamp(c, 0.0, double(kCellsPerAxis - 1)));
    }
    static uint64_t Key(int64_t cx, int64_t cy, int64_t cz) {
        return uint64_t(cx) << (2 * kKeyBits) | uint64_t(cy) << kKeyBits | uint64_t(cz);
    }
    uint64_t KeyOf(const Vec3& p) const { return Key(Cell(p.x, 0), Cell(p.y, 1), Cell(p.z, 2)); }
};

// Sorts the points by key. When the search box has few cells for the
// points, a counting sort over the cells does it in linear time; the cells'
// order (x, then y, then z) is the keys' order.
void SortByKey(std::vector<ContactPoint>& points, const CellGrid& grid) {
    const uint64_t cells =
        uint64_t(grid.count[0]) * uint64_t(grid.count[1]) * uint64_t(grid.count[2]);
    if (cells > 4 * uint64_t(points.size()) + 4096) {
        std::sort(points.begin(), points.end(),
                  [](const ContactPoint& a, const ContactPoint& b) { return a.key < b.key; });
        return;
    }
    constexpr uint64_t kField = (uint64_t(1) << kKeyBits) - 1;
    auto cellIndex = [&grid](uint64_t key) {
        const uint64_t x = key >> (2 * kKeyBits), y = (key >> kKeyBits) & kField, z = key & kField;
        return (x * uint64_t(grid.count[1]) + y) * uint64_t(grid.count[2]) + z;
    };
    std::vector<std::size_t> start(cells + 1, 0);
    for (const ContactPoint& p : points)
        ++start[cellIndex(p.key) + 1];
    for (uint64_t c = 0; c < cells; ++c)
        start[c + 1] += start[c];
    std::vector<ContactPoint> sorted(points.size());
    for (const ContactPoint& p : points)
        sorted[start[cellIndex(p.key)]++] = p;
    points.swap(sorted);
}

struct VertexQuery {
    const std::vector<ContactPoint>& points;
    const CellGrid& grid;
    const Vec3* vertices;
    WetBox vertexBox;
    float contact;
    float soft;
    uint8_t* wetness;
    std::atomic<bool>& touched;
};

bool Less(const ContactPoint& point, uint64_t key) {
    return point.key < key;
}

// The squared distance from v to its nearest point within reach (reach^2
// when there is none); stops at the first point within the contact distance,
// which makes the vertex fully wet whatever else lies near. The three cells
// of a column along z have consecutive keys, so one bisection finds a column
// and a scan covers it; the vertex's own column goes first, where a hit is
// likeliest.
float NearestWithinReach(const VertexQuery& q, const Vec3& v) {
    const float reach = q.contact + q.soft;
    const float contactSquared = q.contact * q.contact;
    float best = reach * reach;
    const int64_t cx = q.grid.Cell(v.x, 0), cy = q.grid.Cell(v.y, 1), cz = q.grid.Cell(v.z, 2);
    const int64_t firstZ = std::max<int64_t>(cz - 1, 0);
    const int64_t lastZ = std::min<int64_t>(cz + 1, kCellsPerAxis - 1);
    constexpr int kColumns[9][2] = {{0, 0}, {-1, -1}, {-1, 0}, {-1, 1}, {0, -1},
                                    {0, 1}, {1, -1},  {1, 0},  {1, 1}};
    for (const auto& column : kColumns) {
        const int64_t x = cx + column[0], y = cy + column[1];
        if (x < 0 || y < 0 || x >= kCellsPerAxis || y >= kCellsPerAxis)
            continue;
        const uint64_t lastKey = CellGrid::Key(x, y, lastZ);
        auto it =
            std::lower_bound(q.points.begin(), q.points.end(), CellGrid::Key(x, y, firstZ), Less);
        for (; it != q.points.end() && it->key <= lastKey; ++it) {
            const float dx = it->position.x - v.x, dy = it->position.y - v.y,
                        dz = it->position.z - v.z;
            const float d2 = dx * dx + dy * dy + dz * dz;
            if (d2 < best) {
                best = d2;
                if (d2 <= contactSquared)
                    return best;
            }
        }
    }
    return best;
}

void ComputeVertexWetness(const VertexQuery& q, std::size_t first, std::size_t end) {
    bool touched = false;
    for (std::size_t i = first; i < end; ++i) {
        const Vec3& v = q.vertices[i];
        if (!q.vertexBox.Contains(v))
            continue;
        const uint8_t b = WetnessByte(NearestWithinReach(q, v), q.contact, q.soft);
        if (b != 0) {
            q.wetness[i] = b;
            touched = true;
        }
    }
    if (touched)
        q.touched.exchange(true);
}

void ParallelForWetVertices(std::size_t n, const VertexQuery& q) {
    const unsigned hardware = std::thread::hardware_concurrency();
    if (n <= kSerialWetVertexLimit || hardware <= 1) {
        ComputeVertexWetness(q, 0, n);
        return;
    }
    const std::size_t threads = std::min(hardware, kMaxWetThreads);
    const std::size_t chunk = (n + threads - 1) / threads;
    std::vector<std::thread> workers;
    workers.reserve(threads);
    std::size_t start = 0;
    for (; start < n; start += chunk) {
        const std::size_t end = std::min(start + chunk, n);
        try {
            workers.emplace_back([&q, start, end] { ComputeVertexWetness(q, start, end); });
        } catch (...) {
            // No thread to be had: this thread does the rest itself.
            break;
        }
    }
    if (start < n)
        ComputeVertexWetness(q, start, n);
    for (std::thread& worker : workers)
        worker.join();
}

}  // namespace

bool ComputeWetness(const WetContactSource& source, const WetMeshInput& mesh, bool parallel,
                    std::vector<uint8_t>& wetness) {
    wetness.assign(mesh.vertexCount, 0);
    const float contact = std::max(mesh.contact, 0.f);
    const float soft = std::max(mesh.soft, 0.f);
    const float reach = contact + soft;
    if (mesh.vertexCount == 0 || !(reach > 1e-6f) || !std::isfinite(reach) || mesh.box.IsEmpty())
        return false;
    const WetBox searchBox = mesh.box.Grown(reach);
    if (!searchBox.IsFinite())
        return false;
    const CellGrid grid(searchBox, reach);

    std::vector<ContactPoint> points;
    points.reserve(source.liquidCount + (source.whitewater ? source.whitewaterCount : 0));
    WetBox pointBox;
    auto keep = [&](const Vec3& simulatorPosition) {
        const Vec3 p = source.transform.Apply(simulatorPosition);
        if (!searchBox.Contains(p))
            return;
        points.push_back({grid.KeyOf(p), p});
        pointBox.Add(p);
    };
    for (std::size_t i = 0; i < source.liquidCount; ++i)
        keep(source.liquid[i]);
    if (source.whitewater != nullptr)
        for (std::size_t i = 0; i < source.whitewaterCount; ++i)
            keep(source.whitewater[i].position);
    if (points.empty())
        return false;
    SortByKey(points, grid);

    std::atomic<bool> touched{false};
    const VertexQuery query{points,  grid, mesh.vertices,  pointBox.Grown(reach),
                            contact, soft, wetness.data(), touched};
    if (parallel)
        ParallelForWetVertices(mesh.vertexCount, query);
    else
        ComputeVertexWetness(query, 0, mesh.vertexCount);
    return touched.load();
}

void RunWetFrameJob(const WetFrameJob& job, const WetMeshInput& mesh, bool useWhitewater,
                    bool parallelVertices) {
    WetFrameEntry& entry = *job.entry;
    entry.key = job.key;
    entry.touched = false;
    // An untouched entry holds no memory: the wetmap's limit counts what is held.
    std::vector<uint8_t>().swap(entry.wetness);
    if (job.path.Empty() || mesh.vertexCount == 0 || !(mesh.contact + mesh.soft > 1e-6f))
        return;
    FrameData frame;
    if (!ReadCacheFrame(job.path, frame, false, true))
        return;
    WetContactSource source;
    source.liquid = frame.particlePositions.data();
    source.liquidCount = frame.particlePositions.size();
    if (useWhitewater) {
        source.whitewater = frame.whitewater.data();
        source.whitewaterCount = frame.whitewater.size();
    }
    source.transform = job.transform;
    std::vector<uint8_t> wetness;
    if (ComputeWetness(source, mesh, parallelVertices, wetness)) {
        entry.touched = true;
        entry.wetness.swap(wetness);
    }
}

}  // namespace df
