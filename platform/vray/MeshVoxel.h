#pragma once
// The renderer's mesh storage: a voxel holds a mesh as typed channels of
// 12-byte elements (positions, faces, normals, face information, map
// channels, velocities), and a mesh interface hands the renderer one or more
// voxels per time sample.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace VUtils {

// Three f32 padded to four, as the renderer's vectors and colours are.
struct Vector {
    float x = 0.0f, y = 0.0f, z = 0.0f, pad = 0.0f;
    Vector() = default;
    Vector(float x_, float y_, float z_) : x(x_), y(y_), z(z_) {}
    Vector operator+(const Vector& o) const { return {x + o.x, y + o.y, z + o.z}; }
    Vector operator-(const Vector& o) const { return {x - o.x, y - o.y, z - o.z}; }
    Vector operator*(float s) const { return {x * s, y * s, z * s}; }
};
inline float Dot(const Vector& a, const Vector& b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
inline Vector Cross(const Vector& a, const Vector& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

// Channel element kinds.
constexpr int MVTYPE_VERTEX = 1;
constexpr int MVTYPE_FACE = 2;
constexpr int MVTYPE_FACEINFO = 4;

// Channel ids the renderer knows.
constexpr int VERT_GEOM_CHANNEL = 0;
constexpr int FACE_TOPO_CHANNEL = 1;
constexpr int VERT_NORMAL_CHANNEL = 4;
constexpr int FACE_INFO_CHANNEL = 6;
constexpr int VERT_VELOCITY_CHANNEL = 7;
constexpr int VERT_MAP_CHANNEL0 = 1000;
constexpr int FACE_MAP_CHANNEL0 = 2000;

// One channel: count elements of three 32-bit words each. Its storage
// keeps its capacity when released, so a voxel filled frame after frame
// allocates only when a frame outgrows the last.
class MeshChannel {
public:
    int channelID = -1;
    int depChannelID = 0;
    int type = 0;

    int Count() const { return static_cast<int>(count_); }
    // Sizes the channel; new elements are left for the caller to write.
    void Resize(int count) {
        const std::size_t words = static_cast<std::size_t>(count < 0 ? 0 : count) * 3;
        if (words > capacity_) {
            words_.reset(new uint32_t[words]);
            capacity_ = words;
        }
        count_ = words / 3;
    }
    void Release() { count_ = 0; }
    uint32_t Word(int element, int k) const {
        return words_[static_cast<std::size_t>(element) * 3 + k];
    }
    void SetWord(int element, int k, uint32_t w) {
        words_[static_cast<std::size_t>(element) * 3 + k] = w;
    }
    Vector GetVector(int element) const {
        const uint32_t* w = &words_[static_cast<std::size_t>(element) * 3];
        return {std::bit_cast<float>(w[0]), std::bit_cast<float>(w[1]), std::bit_cast<float>(w[2])};
    }
    void SetVector(int element, const Vector& v) {
        uint32_t* w = &words_[static_cast<std::size_t>(element) * 3];
        w[0] = std::bit_cast<uint32_t>(v.x), w[1] = std::bit_cast<uint32_t>(v.y),
        w[2] = std::bit_cast<uint32_t>(v.z);
    }

private:
    std::unique_ptr<uint32_t[]> words_;
    std::size_t count_ = 0;
    std::size_t capacity_ = 0;
};

// A voxel: a fixed number of channel slots, filled one after the other.
class MeshVoxel {
public:
    // Empties the voxel and gives it room for `slots` channels.
    void init(int slots);
    // Releases every channel's elements (the slots stay).
    void freeMem();
    int numChannels() const { return used_; }
    int capacity() const { return static_cast<int>(channels_.size()); }
    const MeshChannel& channel(int i) const { return channels_[i]; }
    // The channel of that id, or null.
    const MeshChannel* getChannel(int channelID) const;
    // Fills the next free slot; null when the voxel has no room left.
    MeshChannel* addChannel(int channelID, int depChannelID, int type, int count);

private:
    std::vector<MeshChannel> channels_;
    int used_ = 0;
};

// What the renderer asks of a mesh source (role names of the renderer's
// mesh interface); time index 0 is the shutter start, 1 its end.
class MeshInterface {
public:
    virtual ~MeshInterface() = default;
    virtual int getNumVoxels() = 0;
    virtual void getVoxelBBox(int voxel, int timeIndex, float box[6]) = 0;
    virtual void getStaticBBox(float box[6]) = 0;
    virtual MeshVoxel* getVoxel(int voxel, int timeIndex, uint64_t* memUsage) = 0;
    virtual void releaseVoxel(MeshVoxel* voxel, uint64_t* memUsage) = 0;
};

}  // namespace VUtils
