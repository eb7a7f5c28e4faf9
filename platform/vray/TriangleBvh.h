#pragma once
// A bounding volume hierarchy over the boxes of a mesh's triangles, so a ray
// is tested against the few triangles whose boxes it crosses instead of
// every triangle. It only culls: the caller tests the triangles it is
// handed and says how far the ray still reaches.

#include <cmath>
#include <cstdint>
#include <vector>

namespace VUtils {

struct TriangleBox {
    float lo[3];
    float hi[3];
};

class TriangleBvh {
public:
    struct Node {
        float lo[3];
        // Inner node: index of the first of its two children; leaf: index of
        // its first triangle in the triangle order.
        uint32_t first;
        float hi[3];
        // 0 for an inner node, else the leaf's triangle count.
        uint32_t count;
    };

    // Boxes are indexed by triangle; a box that is not finite or is empty
    // leaves its triangle out (such a triangle cannot be hit).
    void build(const std::vector<TriangleBox>& boxes);
    void clear();
    bool empty() const { return nodes_.empty(); }
    int nodeCount() const { return static_cast<int>(nodes_.size()); }

    // Calls visit(triangle) for every triangle whose box the ray
    // origin + t * dir, 0 <= t <= reach, may cross, nearer boxes first;
    // visit returns the reach left (a hit shortens it).
    template <class Visit>
    void traverse(const float origin[3], const float dir[3], float reach, Visit&& visit) const;

private:
    // Entry distance of the ray into the node's box, or a negative value
    // when it misses it within [0, reach].
    static float Enter(const Node& n, const float origin[3], const float inverse[3],
                       const bool flat[3], float reach);

    std::vector<Node> nodes_;
    std::vector<uint32_t> order_;
};

template <class Visit>
void TriangleBvh::traverse(const float origin[3], const float dir[3], float reach,
                           Visit&& visit) const {
    if (nodes_.empty())
        return;
    float inverse[3];
    bool flat[3];
    for (int a = 0; a < 3; ++a) {
        // A ray from nowhere meets nothing.
        if (!std::isfinite(origin[a]))
            return;
        // A direction of zero, too small to invert or not a number runs
        // along its slab: the slab distances of such an axis would be
        // infinite or NaN.
        inverse[a] = dir[a] != 0.0f && std::isfinite(dir[a]) ? 1.0f / dir[a] : 0.0f;
        flat[a] = inverse[a] == 0.0f || !std::isfinite(inverse[a]);
        if (flat[a])
            inverse[a] = 0.0f;
    }
    if (Enter(nodes_[0], origin, inverse, flat, reach) < 0.0f)
        return;
    // The build makes at most 61 levels, and each level leaves at most one
    // node waiting here.
    uint32_t stack[128];
    int top = 0;
    stack[top++] = 0;
    while (top > 0) {
        const Node& node = nodes_[stack[--top]];
        if (node.count > 0) {
            for (uint32_t i = 0; i < node.count; ++i)
                reach = visit(order_[node.first + i]);
            continue;
        }
        const uint32_t a = node.first, b = node.first + 1;
        const float ta = Enter(nodes_[a], origin, inverse, flat, reach);
        const float tb = Enter(nodes_[b], origin, inverse, flat, reach);
        // Push the farther child first, so the nearer is visited first.
        if (ta >= 0.0f && tb >= 0.0f) {
            stack[top++] = ta <= tb ? b : a;
            stack[top++] = ta <= tb ? a : b;
        } else if (ta >= 0.0f) {
            stack[top++] = a;
        } else if (tb >= 0.0f) {
            stack[top++] = b;
        }
    }
}

inline float TriangleBvh::Enter(const Node& n, const float origin[3], const float inverse[3],
                                const bool flat[3], float reach) {
    float near = 0.0f, far = reach;
    for (int a = 0; a < 3; ++a) {
        if (flat[a]) {
            if (origin[a] < n.lo[a] || origin[a] > n.hi[a])
                return -1.0f;
            continue;
        }
        float t0 = (n.lo[a] - origin[a]) * inverse[a];
        float t1 = (n.hi[a] - origin[a]) * inverse[a];
        if (t0 > t1) {
            const float s = t0;
            t0 = t1, t1 = s;
        }
        near = t0 > near ? t0 : near;
        far = t1 < far ? t1 : far;
        if (!(near <= far))
            return -1.0f;
    }
    return near;
}

}  // namespace VUtils
