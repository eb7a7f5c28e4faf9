// Whitewater advection, once per substep: every record ages, follows the rule
// of its type (ballistic spray, foam riding the surface, bubbles rising with
// the flow), changes type as it enters or leaves the liquid, and moves in
// short steps against the walls and colliders. Records that expire or leave
// the domain are dropped.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "solver/ColliderContact.h"
#include "solver/ExternalForces.h"
#include "solver/LiquidSolver.h"
#include "solver/ThreadPool.h"
#include "solver/WhitewaterSpace.h"

namespace df {
namespace {

// A per-record angle that never changes: the low 16 bits of the life value's
// bit pattern scaled to [0, 2 pi]. Lives are drawn at random at emission.
float WobblePhase(float life) {
    // Copying the bytes reads the bit pattern without the undefined behaviour of a pointer cast.
    uint32_t bits = 0;
    std::memcpy(&bits, &life, sizeof bits);
    uint32_t scaleBits = 0x38C910A4u;  // 2 pi / 65535
    float scale = 0.0f;
    std::memcpy(&scale, &scaleBits, sizeof scale);
    return float(bits & 0xFFFFu) * scale;
}

// One const mover serves all worker threads: Advance writes only to the record it is given and
// reads the solver. The mover keeps a reference to the solver and the path pointers, so these must
// outlive it. Both path pointers are set or both are null, since Advance tests only the first.
class WhitewaterMover {
public:
    WhitewaterMover(const LiquidSolver& solver, float dt, const std::vector<PathFollowDesc>* paths,
                    const std::vector<PathFollowSeg>* segments)
        : solver_(solver), space_(solver), dt_(dt), paths_(paths), segments_(segments) {}

    // One substep of record j; false when the record is dropped.
    bool Advance(uint32_t j, WhitewaterParticle& record) const {
        // Ageing comes first, so a record that reaches its life in this substep is dropped without
        // moving.
        record.age += dt_;
        if (record.age >= record.life) {
            return false;
        }
        Vec3 X = record.position;
        Vec3 W = record.velocity;
        if (space_.Outside(X)) {
            return false;
        }
        // This changes the type and W but not X. It must precede Move, whose wall response depends
        // on the new type.
        ApplyTypeRule(record, X, W);
        if (paths_ != nullptr) {
            W += PathFollowForce(X, W, j, *paths_, *segments_, space_.gravityVector) * dt_;
        }
        // Foam loses its velocity into a side wall; the other types rebound with a fifth of it.
        if (!Move(record.type == kFoam ? 0.0f : -0.2f, X, W)) {
            return false;
        }
        record.position = X;
        record.velocity = W;
        // Outside runs first because Blocked expects a finite point.
        return !space_.Outside(X) && !space_.Blocked(X);
    }

private:
    bool IsFluid(const Vec3& p) const { return space_.CellTypeAt(p) == kFluidCell; }

    void ApplyTypeRule(WhitewaterParticle& record, const Vec3& X, Vec3& W) const {
        const float dx = space_.Grid().dx;
        const Vec3& up = space_.up;
        const bool inLiquid = IsFluid(X);
        const uint8_t above1 = space_.CellTypeAt(X + up * dx);
        // Counts liquid at one, two and three cells up; fewer than two means near the surface.
        // Liquid at one cell with air beyond gives 1, so near; liquid at one and two gives 2, so
        // deep. Points above the grid read as air.
        const int liquidAbove = (above1 == kFluidCell ? 1 : 0) +
                                (IsFluid(X + up * (2.0f * dx)) ? 1 : 0) +
                                (IsFluid(X + up * (3.0f * dx)) ? 1 : 0);
        const bool nearSurface = liquidAbove < 2;
        const float g = space_.gravity;
        // Turns positions into cell units for the wobble waves, so their pattern scales with the
        // grid; the floor prevents division by zero.
        const float k = 1.0f / std::max(1e-4f, dx);
        const float phi = WobblePhase(record.life);
        const float age = record.age;

        // Submerged foam follows the bubble rule in this same substep. It cannot turn back to foam
        // below, as that needs nearSurface. Other type changes come after the velocity update and
        // take effect in the next substep.
        if (record.type == kFoam && !nearSurface) {
            record.type = kBubble;
        }
        if (record.type == kSpray) {
            W += space_.gravityVector * dt_;
            W *= std::exp(-0.5f * dt_);
            // Younger spray keeps its type even inside liquid, which gives a droplet born there
            // time to fly out.
            if (age > 0.05f) {
                if (inLiquid) {
                    record.type = above1 == kFluidCell ? kBubble : kFoam;
                } else if (!nearSurface) {
                    record.type = kBubble;
                }
            }
        } else if (record.type == kFoam) {
            // The half-cell probes keep foam attached while it floats slightly above or below the
            // surface cell.
            const bool onSurface =
                inLiquid || IsFluid(X - up * (0.5f * dx)) || IsFluid(X + up * (0.5f * dx));
            if (onSurface) {
                const Vec3 G = solver_.SampleVelocity(X);
                // Closes part of the gap to the flow velocity and cannot overshoot for a positive
                // dt: at dt = 0.01 the factor is exp(-0.14), about 0.87, so 13% of the gap goes.
                W = G + (W - G) * std::exp(-14.0f * dt_);
                const float rising = Dot(W, up);
                if (rising > 0.0f) {
                    // Only upward motion is damped: a rise of 2 becomes 0.5, while sinking foam
                    // keeps its speed.
                    W -= up * (0.75f * rising);
                }
                // The wobble vanishes in still liquid and reaches full strength at a flow of 10
                // cells per second.
                const float A = g * 0.03f * dt_ * std::clamp(Length(G) / (10.0f * dx), 0.0f, 1.0f);
                W.x += std::sin(1.31f * k * X.y + 7.3f * age + phi) *
                       std::cos(0.89f * k * X.x - phi) * A;
                W.y += std::sin(1.47f * k * X.x + 8.1f * age - 1.23f * phi) *
                       std::cos(0.93f * k * X.y + phi) * A;
            } else {
                W += space_.gravityVector * dt_;
                W *= std::exp(-2.5f * dt_);
            }
        } else {
            const Vec3 G = solver_.SampleVelocity(X);
            W = G + (W - G) * std::exp(-9.0f * dt_);
            // Balanced against the drag above, this lift settles at a rise of roughly 0.018 g
            // relative to the flow.
            W += up * (g * 0.16f * dt_);
            const float B = g * 0.45f * dt_ * std::clamp(Length(G) / (10.0f * dx), 0.0f, 1.0f);
            W.x += std::sin(9.7f * age + 1.43f * k * X.y + phi) *
                   std::cos(1.17f * k * X.z - 0.83f * k * X.x) * B;
            W.y += std::sin(1.51f * k * X.x + 10.9f * age - 1.37f * phi) *
                   std::cos(0.79f * k * X.y + 1.29f * k * X.z) * B;
            // A bubble surfaces when it has left the liquid or has air directly above. One held
            // under a solid cell stays a bubble, as does one with liquid in two of the probes
            // above.
            if ((!inLiquid || above1 == kAirCell) && nearSurface) {
                record.type = kFoam;
                // Keeps a fifth of the vertical speed, so the new foam is not thrown off the
                // surface.
                W -= up * (0.8f * Dot(W, up));
            }
        }
    }

    // Moves X by W over the substep in steps of at most 0.35 cells, bouncing
    // off closed walls with the given restitution, sliding along blocked
    // cells and pushed out of binned triangles; false when it leaves.
    bool Move(float restitution, Vec3& X, Vec3& W) const {
        const GridShape& grid = space_.Grid();
        const float dx = grid.dx;
        const float steps = std::ceil(Length(W) * dt_ / (0.35f * dx));
        // NaN takes one step; the position then leaves the domain.
        const int32_t count = steps >= 1.0f ? (steps <= 32.0f ? int32_t(steps) : 32) : 1;
        const float h = dt_ / float(count);
        const Vec3& lo = space_.Lo();
        const Vec3& hi = space_.Hi();
        const bool triangles = !solver_.colliderTris.empty();
        for (int32_t s = 0; s < count; ++s) {
            const Vec3 stepStart = X;
            Vec3 c = X + W * h;
            // Closed sides are clamped before the Outside test, which then only catches open sides
            // and values that are not finite.
            if (space_.ClosedX()) {
                BounceAxis(c.x, W.x, lo.x, hi.x, restitution);
            }
            if (space_.ClosedY()) {
                BounceAxis(c.y, W.y, lo.y, hi.y, restitution);
            }
            // The floor stops the fall for every type, whatever the restitution.
            if (space_.ClosedBottom() && c.z < lo.z) {
                c.z = lo.z;
                if (W.z < 0.0f) {
                    W.z = 0.0f;
                }
            }
            if (space_.ClosedTop() && c.z > hi.z) {
                c.z = hi.z;
                if (W.z > 0.0f) {
                    W.z *= -0.2f;
                }
            }
            if (space_.Outside(c)) {
                return false;
            }
            if (!space_.Blocked(c)) {
                // The full step is tried first, then x, y and z alone; the first free one wins and
                // the other two velocity components lose 8%.
                X = c;
            } else if (!space_.Blocked({c.x, X.y, X.z})) {
                X = {c.x, X.y, X.z};
                W.y *= 0.92f;
                W.z *= 0.92f;
            } else if (!space_.Blocked({X.x, c.y, X.z})) {
                X = {X.x, c.y, X.z};
                W.x *= 0.92f;
                W.z *= 0.92f;
            } else if (!space_.Blocked({X.x, X.y, c.z})) {
                X = {X.x, X.y, c.z};
                W.x *= 0.92f;
                W.y *= 0.92f;
            } else {
                // Boxed in on all axes: the record stays put, slows by 30% and gives up the rest
                // of the substep, but survives.
                W *= 0.7f;
                break;
            }
            if (triangles) {
                ResolveColliderContact(stepStart, X, &W, grid, solver_.colliderTris,
                                       solver_.cellTriOffsets, solver_.cellTriIndices, true,
                                       0.16f * dx);
                // The push out of a triangle can cross a wall or an open side, so both checks are
                // repeated.
                X = space_.Clamp(X);
                if (space_.Outside(X)) {
                    return false;
                }
            }
        }
        return true;
    }

    static void BounceAxis(float& c, float& w, float lo, float hi, float restitution) {
        if (c < lo) {
            c = lo;
            // Velocity changes only while it points into the wall, so a record already leaving is
            // not turned back. With restitution -0.2, w = -5 at the low wall becomes 1.
            if (w < 0.0f) {
                w *= restitution;
            }
        }
        if (c > hi) {
            c = hi;
            if (w > 0.0f) {
                w *= restitution;
            }
        }
    }

    const LiquidSolver& solver_;
    WhitewaterSpace space_;
    float dt_;
    const std::vector<PathFollowDesc>* paths_;
    const std::vector<PathFollowSeg>* segments_;
};

}  // namespace

void LiquidSolver::AdvectWhitewater(float dt, const std::vector<PathFollowDesc>* paths,
                                    const std::vector<PathFollowSeg>* segments) {
    if (!settings.whitewaterOn) {
        whitewater.clear();
        return;
    }
    const bool usePaths = HasPathRecords(paths, segments);
    const WhitewaterMover mover(*this, dt, usePaths ? paths : nullptr,
                                usePaths ? segments : nullptr);
    // Bytes rather than vector<bool>, whose packed bits would make threads writing neighbouring
    // entries race.
    std::vector<uint8_t> keep(whitewater.size(), 0);
    auto body = [&](uint64_t begin, uint64_t end) {
        for (uint64_t j = begin; j < end; ++j) {
            keep[j] = mover.Advance(uint32_t(j), whitewater[j]) ? 1 : 0;
        }
    };
    SpawnParallelFor(uint64_t(whitewater.size()), body);
    // Compacts in place and in order: kept never passes j, so no unread record is overwritten.
    // Flags 1, 0, 1 move record 2 into slot 1 and leave two records.
    size_t kept = 0;
    for (size_t j = 0; j < whitewater.size(); ++j) {
        if (keep[j] != 0) {
            whitewater[kept++] = whitewater[j];
        }
    }
    whitewater.resize(kept);
}

}  // namespace df
