// Part of the Transfer module, compiled inside gpu/Transfer.cu after its
// c_tune: surface tension, pins, path following and the force field.

namespace df {

namespace {

// A surface-tension neighbour search sees at most this many entries of a cell.
constexpr int32_t kTensionEntriesPerCell = 16;

// The segment count the kernels pass for lists that PathRangesFit accepted.
constexpr int64_t kUncheckedSegmentCount = INT64_MAX;

// Every descriptor's segments lie inside a list of `segmentCount`.
bool PathRangesFit(const std::vector<PathFollowDesc>& descriptors, uint64_t segmentCount) {
    for (const PathFollowDesc& d : descriptors) {
        if (d.segCount > 0 &&
            (d.firstSeg < 0 || uint64_t(d.firstSeg) + uint64_t(d.segCount) > segmentCount)) {
            return false;
        }
    }
    return true;
}

}  // namespace

__global__ void kBuildCellLinks(int n, const Particle* particles, int nx, int ny, int nz,
                                float inverseDx, float ox, float oy, float oz, int* head,
                                int* next) {
    const uint64_t index = ThreadItem();
    if (index >= uint64_t(n) || !Alive(particles[index])) {
        return;
    }
    const int64_t cell =
        ClampedCellAt(particles[index].position, nx, ny, nz, inverseDx, ox, oy, oz);
    next[index] = atomicExch(&head[cell], int(index));
}

__global__ void kApplySurfaceTension(int n, Particle* particles, int nx, int ny, int nz, float dx,
                                     float inverseDx, float ox, float oy, float oz, float dt,
                                     float gravity, float surfaceTension, float viscosity,
                                     const int* head, const int* next, Vec3* output) {
    const uint64_t index = ThreadItem();
    if (index >= uint64_t(n)) {
        return;
    }
    const Particle& particle = particles[index];
    Vec3 v = particle.velocity;
    if (!Alive(particle)) {
        output[index] = v;
        return;
    }
    const Vec3 p = particle.position;
    const int32_t ci = ClampedCellOnAxis((p.x - ox) * inverseDx, nx);
    const int32_t cj = ClampedCellOnAxis((p.y - oy) * inverseDx, ny);
    const int32_t ck = ClampedCellOnAxis((p.z - oz) * inverseDx, nz);
    const float reach = 2.0f * dx;
    const float nearest = 0.0001f * dx;
    Vec3 force;
    int32_t neighbours = 0;
    Vec3 smoothing;
    float smoothingWeight = 0.0f;
    for (int32_t dk = -1; dk <= 1; ++dk) {
        for (int32_t dj = -1; dj <= 1; ++dj) {
            for (int32_t di = -1; di <= 1; ++di) {
                const int32_t a = ci + di, b = cj + dj, c = ck + dk;
                if (!InsideCells(a, b, c, nx, ny, nz)) {
                    continue;
                }
                int32_t j = head[CellAt(a, b, c, nx, ny)];
                for (int32_t visited = 0; j >= 0 && visited < kTensionEntriesPerCell;
                     ++visited, j = next[j]) {
                    const Particle& other = particles[j];
                    if (uint64_t(j) == index || !Alive(other)) {
                        continue;
                    }
                    const Vec3 offset = other.position - p;
                    const float d2 = Dot(offset, offset);
                    if (!(d2 > nearest * nearest && d2 < reach * reach)) {
                        continue;
                    }
                    const float d = sqrtf(d2);
                    const float q = d / reach;
                    const Vec3 e = offset / d;
                    const float cohesion =
                        q > 0.45f ? sinf(3.14159265358979f * (q - 0.45f) / 0.55f) : 0.0f;
                    const float repulsion = q < 0.45f ? (0.45f - q) / 0.45f : 0.0f;
                    force += e * (cohesion - 1.5f * repulsion);
                    ++neighbours;
                    smoothing += (other.velocity - v) * (1.0f - q);
                    smoothingWeight += 1.0f - q;
                }
            }
        }
    }
    const float thick = Clamp((viscosity - 0.3f) / 0.7f, 0.0f, 1.0f);
    if (neighbours >= 1) {
        const float s = Clamp(Length(v) / (8.0f * dx), 0.0f, 1.0f);
        if (s > 0.0f) {
            const float crowd = Clamp((float(neighbours) - 8.0f) / 10.0f, 0.0f, 1.0f);
            const float k = (1.0f - 0.85f * thick * crowd) * s * 0.35f * gravity * surfaceTension /
                            fmaxf(4.0f, float(neighbours)) * dt;
            Vec3 change = force * k;
            const float length = Length(change);
            const float longest = 0.35f * dx;
            if (length > longest && length > 1e-6f) {
                change *= longest / length;
            }
            v += change;
        }
    }
    if (smoothingWeight > 0.0001f) {
        float c = fminf(0.65f, (0.04f * surfaceTension + 0.08f * viscosity) * dt * 60.0f);
        const float xsph = c_tune[kViscXsph];
        if (xsph > 0.0f) {
            c = fmaxf(c, thick * Clamp(xsph, 0.0f, 0.9f));
        }
        v += smoothing * (c / fmaxf(1.0f, smoothingWeight));
    }
    output[index] = v;
}

__global__ void kCommitVelocities(int n, Particle* particles, const Vec3* velocities) {
    const uint64_t index = ThreadItem();
    if (index < uint64_t(n)) {
        particles[index].velocity = velocities[index];
    }
}

__global__ void kMarkPins(int nx, int ny, int nz, float dx, float ox, float oy, float oz,
                          const PinVolume* volumes, int pinCount, unsigned char* pinFlags,
                          Vec3* pinVelocities, float lookBack) {
    const GridPoint at = ThreadPoint();
    if (!InsideCells(at.i, at.j, at.k, nx, ny, nz)) {
        return;
    }
    const int64_t cell = CellAt(at.i, at.j, at.k, nx, ny);
    const Vec3 c((float(at.i) + 0.5f) * dx + ox, (float(at.j) + 0.5f) * dx + oy,
                 (float(at.k) + 0.5f) * dx + oz);
    unsigned char flag = 0;
    Vec3 velocity;
    for (int v = 0; v < pinCount; ++v) {
        const PinVolume& volume = volumes[v];
        const Vec3 centre = volume.centre - volume.displacement * lookBack;
        const Vec3 d = c - centre;
        const bool inside = volume.sphere != 0 ? Dot(d, d) <= volume.halfSize.x * volume.halfSize.x
                                               : fabsf(d.x) <= volume.halfSize.x &&
                                                     fabsf(d.y) <= volume.halfSize.y &&
                                                     fabsf(d.z) <= volume.halfSize.z;
        if (inside) {
            flag = 1;
            velocity = volume.velocity;
            break;
        }
    }
    pinFlags[cell] = flag;
    pinVelocities[cell] = velocity;
}

__global__ void kPinParticles(int n, Particle* particles, int nx, int ny, int nz, float inverseDx,
                              float ox, float oy, float oz, const unsigned char* pinFlags,
                              const Vec3* pinVelocities) {
    const uint64_t index = ThreadItem();
    if (index >= uint64_t(n) || !Alive(particles[index])) {
        return;
    }
    Particle& particle = particles[index];
    const Vec3& p = particle.position;
    const int32_t i = FloorCellOnAxis((p.x - ox) * inverseDx, nx);
    const int32_t j = FloorCellOnAxis((p.y - oy) * inverseDx, ny);
    const int32_t k = FloorCellOnAxis((p.z - oz) * inverseDx, nz);
    if (!InsideCells(i, j, k, nx, ny, nz)) {
        return;
    }
    const int64_t cell = CellAt(i, j, k, nx, ny);
    if (pinFlags[cell] != 0) {
        particle.velocity = pinVelocities[cell];
    }
}

// The segment list holds every segment a descriptor names (the upload checks
// it), so the kernel reads each descriptor's range as it stands.
__global__ void kApplyPathFollow(int n, Particle* particles, int descriptorCount,
                                 const PathFollowDesc* descriptors, const PathFollowSeg* segments,
                                 float dt, float gravity, float gx, float gy, float gz) {
    const uint64_t index = ThreadItem();
    if (index >= uint64_t(n) || !Alive(particles[index])) {
        return;
    }
    Particle& particle = particles[index];
    const Vec3 pull = Vec3(gx, gy, gz) * gravity;
    const Vec3 acceleration =
        PathFollowAcceleration(particle.position, particle.velocity, uint32_t(index), descriptors,
                               descriptorCount, segments, kUncheckedSegmentCount, pull);
    particle.velocity += acceleration * dt;
}

__global__ void kApplyForceField(int n, Particle* particles, const Vec3* previous,
                                 const Vec3* current, int gnx, int gny, int gnz, float ox, float oy,
                                 float oz, float inverseSpacing, float timeBlend, float scale) {
    const uint64_t index = ThreadItem();
    if (index >= uint64_t(n) || !Alive(particles[index])) {
        return;
    }
    Particle& particle = particles[index];
    // Without a previous field the frame step passes the current one twice.
    const Vec3* before = previous == current ? nullptr : previous;
    particle.velocity += SampleForceLattice(particle.position, before, current, gnx, gny, gnz,
                                            Vec3(ox, oy, oz), inverseSpacing, timeBlend) *
                         scale;
}

bool GpuApplySurfaceTension(GpuBackend& b, const SurfaceTensionParams& params) {
    const uint64_t count = b.particleCount;
    if (count == 0) {
        return true;
    }
    if (!EnsureDeviceArrayOnce(b.cellHead, b.cellCount)) {
        return false;
    }
    if (b.particleNext == nullptr || b.tensionVel == nullptr || b.particleNextCapacity < count) {
        FreeDeviceArray(b.particleNext);
        FreeDeviceArray(b.tensionVel);
        b.particleNextCapacity = 0;
        const uint64_t capacity = GrownCapacity(Growth::kDouble, count);
        if (!AllocateDeviceArray(b.particleNext, capacity) ||
            !AllocateDeviceArray(b.tensionVel, capacity)) {
            FreeDeviceArray(b.particleNext);
            FreeDeviceArray(b.tensionVel);
            return false;
        }
        b.particleNextCapacity = capacity;
    }
    if (cudaMemsetAsync(b.cellHead, 0xFF, sizeof(int32_t) * b.cellCount, b.stream) != cudaSuccess) {
        return false;
    }
    const int n = int(count);
    const float inverseDx = 1.0f / b.dx;
    DF_LAUNCH(kBuildCellLinks, ItemGrid(count), ItemBlock(), 0, b.stream)
    (n, b.particles, b.nx, b.ny, b.nz, inverseDx, b.origin.x, b.origin.y, b.origin.z, b.cellHead,
     b.particleNext);
    if (!Launched()) {
        return false;
    }
    DF_LAUNCH(kApplySurfaceTension, ItemGrid(count), ItemBlock(), 0, b.stream)
    (n, b.particles, b.nx, b.ny, b.nz, b.dx, inverseDx, b.origin.x, b.origin.y, b.origin.z,
     params.dt, params.gravity, params.surfaceTension, params.viscosity, b.cellHead, b.particleNext,
     b.tensionVel);
    if (!Launched()) {
        return false;
    }
    DF_LAUNCH(kCommitVelocities, ItemGrid(count), ItemBlock(), 0, b.stream)
    (n, b.particles, b.tensionVel);
    return Launched();
}

namespace {

// Makes `array` hold the host list (grown to twice its size when too small).
template <class T>
bool UploadGrownList(T*& array, uint64_t& capacity, const std::vector<T>& list,
                     cudaStream_t stream) {
    if (list.empty()) {
        return true;
    }
    if (!EnsureDeviceCapacity(array, capacity, list.size(), Growth::kDouble)) {
        return false;
    }
    return cudaMemcpyAsync(array, list.data(), sizeof(T) * list.size(), cudaMemcpyHostToDevice,
                           stream) == cudaSuccess;
}

}  // namespace

bool GpuUploadPinVolumes(GpuBackend& b, const std::vector<PinVolume>& volumes) {
    return EnsureDeviceArrayOnce(b.pinFlags, b.cellCount) &&
           EnsureDeviceArrayOnce(b.pinVel, b.cellCount) &&
           UploadGrownList(b.pinVolumes, b.pinVolumeCapacity, volumes, b.stream);
}

bool GpuMarkPins(GpuBackend& b, int32_t pinCount, float lookBack) {
    if (b.pinFlags == nullptr || b.pinVel == nullptr ||
        uint64_t(pinCount < 0 ? 0 : pinCount) > b.pinVolumeCapacity) {
        return false;
    }
    DF_LAUNCH(kMarkPins, CellGrid(b.nx, b.ny, b.nz), GridBlock(), 0, b.stream)
    (b.nx, b.ny, b.nz, b.dx, b.origin.x, b.origin.y, b.origin.z, b.pinVolumes, pinCount, b.pinFlags,
     b.pinVel, lookBack);
    return Launched();
}

bool GpuPinParticles(GpuBackend& b) {
    if (b.particleCount == 0) {
        return true;
    }
    if (b.pinFlags == nullptr || b.pinVel == nullptr) {
        return false;
    }
    DF_LAUNCH(kPinParticles, ItemGrid(b.particleCount), ItemBlock(), 0, b.stream)
    (int(b.particleCount), b.particles, b.nx, b.ny, b.nz, 1.0f / b.dx, b.origin.x, b.origin.y,
     b.origin.z, b.pinFlags, b.pinVel);
    return Launched();
}

bool GpuUploadPathFollow(GpuBackend& b, const std::vector<PathFollowDesc>& descriptors,
                         const std::vector<PathFollowSeg>& segments) {
    // The kernels read a descriptor's whole range: one that reaches beyond the
    // segments is left to the CPU path, which reads it as far as it goes.
    if (!PathRangesFit(descriptors, segments.size())) {
        return false;
    }
    return UploadGrownList(b.pathDescs, b.pathDescCapacity, descriptors, b.stream) &&
           UploadGrownList(b.pathSegs, b.pathSegCapacity, segments, b.stream);
}

bool GpuApplyPathFollow(GpuBackend& b, int32_t descriptorCount, float dt, float gravity,
                        Vec3 gravityDirection) {
    if (b.particleCount == 0 || descriptorCount <= 0) {
        return true;
    }
    if (b.pathDescs == nullptr || b.pathSegs == nullptr ||
        uint64_t(descriptorCount) > b.pathDescCapacity) {
        return false;
    }
    const Vec3& d = gravityDirection;
    DF_LAUNCH(kApplyPathFollow, ItemGrid(b.particleCount), ItemBlock(), 0, b.stream)
    (int(b.particleCount), b.particles, descriptorCount, b.pathDescs, b.pathSegs, dt, gravity, d.x,
     d.y, d.z);
    return Launched();
}

bool GpuUploadForceField(GpuBackend& b, const ForceFieldGrid* previous,
                         const ForceFieldGrid& current, ForceFieldLattice& lattice) {
    lattice = ForceFieldLattice();
    if (!current.IsValid()) {
        return false;
    }
    const bool blend = previous != nullptr && previous->IsValid() && previous->nx == current.nx &&
                       previous->ny == current.ny && previous->nz == current.nz &&
                       previous->cell == current.cell && previous->origin == current.origin;
    const uint64_t nodes = current.values.size();
    if (b.forcePrev == nullptr || b.forceCur == nullptr || b.forceCapacity < nodes) {
        FreeDeviceArray(b.forcePrev);
        FreeDeviceArray(b.forceCur);
        b.forceCapacity = 0;
        if (!AllocateDeviceArray(b.forcePrev, nodes) || !AllocateDeviceArray(b.forceCur, nodes)) {
            FreeDeviceArray(b.forcePrev);
            FreeDeviceArray(b.forceCur);
            return false;
        }
        b.forceCapacity = nodes;
    }
    const size_t bytes = sizeof(Vec3) * nodes;
    if (cudaMemcpyAsync(b.forceCur, current.values.data(), bytes, cudaMemcpyHostToDevice,
                        b.stream) != cudaSuccess ||
        (blend && cudaMemcpyAsync(b.forcePrev, previous->values.data(), bytes,
                                  cudaMemcpyHostToDevice, b.stream) != cudaSuccess)) {
        return false;
    }
    lattice.nx = current.nx;
    lattice.ny = current.ny;
    lattice.nz = current.nz;
    lattice.origin = current.origin;
    lattice.cell = current.cell;
    lattice.blend = blend;
    return true;
}

bool GpuApplyForceField(GpuBackend& b, const ForceFieldLattice& lattice, float timeBlend,
                        float scale) {
    if (b.particleCount == 0) {
        return true;
    }
    const uint64_t nodes = uint64_t(lattice.nx) * uint64_t(lattice.ny) * uint64_t(lattice.nz);
    if (b.forceCur == nullptr || lattice.nx < 2 || lattice.ny < 2 || lattice.nz < 2 ||
        nodes > b.forceCapacity) {
        return false;
    }
    const Vec3& o = lattice.origin;
    DF_LAUNCH(kApplyForceField, ItemGrid(b.particleCount), ItemBlock(), 0, b.stream)
    (int(b.particleCount), b.particles, lattice.blend ? b.forcePrev : b.forceCur, b.forceCur,
     lattice.nx, lattice.ny, lattice.nz, o.x, o.y, o.z, 1.0f / lattice.cell,
     lattice.blend ? timeBlend : 1.0f, scale);
    return Launched();
}

}  // namespace df
