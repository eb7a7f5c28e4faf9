#include "platform/vray/TriangleBvh.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <system_error>
#include <thread>

namespace VUtils {
namespace {

using Node = TriangleBvh::Node;

constexpr int kBins = 16;
constexpr uint32_t kLeafSize = 4;
// Below the traversal stack's bound (two entries a level).
constexpr int kMaxDepth = 60;

struct Box {
    float lo[3] = {std::numeric_limits<float>::max(), std::numeric_limits<float>::max(),
                   std::numeric_limits<float>::max()};
    float hi[3] = {-std::numeric_limits<float>::max(), -std::numeric_limits<float>::max(),
                   -std::numeric_limits<float>::max()};
    void grow(const float l[3], const float h[3]) {
        for (int a = 0; a < 3; ++a)
            lo[a] = std::min(lo[a], l[a]), hi[a] = std::max(hi[a], h[a]);
    }
    void grow(const Box& b) { grow(b.lo, b.hi); }
    bool empty() const { return lo[0] > hi[0]; }
    // In double: the sides of boxes near the ends of the float range, and
    // their products, overflow a float.
    double area() const {
        if (empty())
            return 0.0;
        const double x = double(hi[0]) - lo[0], y = double(hi[1]) - lo[1],
                     z = double(hi[2]) - lo[2];
        return x * y + y * z + z * x;
    }
};

// The bin of a position scaled to 0..kBins; anything else (a rounding
// past either end, or NaN from a spread too small to scale by) lands in an
// end bin rather than outside the bins.
int BinOf(float scaled) {
    if (!(scaled >= 0.0f))
        return 0;
    return scaled < static_cast<float>(kBins) ? static_cast<int>(scaled) : kBins - 1;
}

bool Usable(const TriangleBox& b) {
    for (int a = 0; a < 3; ++a)
        if (!std::isfinite(b.lo[a]) || !std::isfinite(b.hi[a]) || b.lo[a] > b.hi[a])
            return false;
    return true;
}

// A triangle as the build moves it around: its box, its box's centre and
// its index, side by side so each pass reads memory in order. The centre is
// kept at half scale (a quarter of lo + hi): two boxes near opposite ends of
// the float range have centres further apart than a float holds, and that
// distance is what the split bins by. The scale keeps the centres' order.
constexpr float kCentreScale = 0.25f;

struct Item {
    float lo[3];
    float hi[3];
    float centre[3];
    uint32_t triangle;
};

struct Range {
    uint32_t node;
    uint32_t begin;
    uint32_t end;
    int depth;
    Box bounds;
    Box centres;
};

}  // namespace

void TriangleBvh::clear() {
    nodes_.clear();
    order_.clear();
}

// Splits ranges into nodes until the work list is empty. With `deferBelow`
// above 0, a range of fewer items (but not tiny) is not split but handed to
// `deferred`, its node left as a placeholder, to be built on its own.
void Split(std::vector<Item>& items, std::vector<Node>& nodes, std::vector<Range>& work,
           uint32_t deferBelow, std::vector<Range>* deferred) {
    while (!work.empty()) {
        const Range r = work.back();
        work.pop_back();
        const uint32_t size = r.end - r.begin;
        if (deferred != nullptr && size < deferBelow && size > kLeafSize * 64) {
            deferred->push_back(r);
            continue;
        }
        Node& node = nodes[r.node];
        std::copy(r.bounds.lo, r.bounds.lo + 3, node.lo);
        std::copy(r.bounds.hi, r.bounds.hi + 3, node.hi);
        node.first = r.begin;
        node.count = r.end - r.begin;
        int axis = 0;
        for (int a = 1; a < 3; ++a)
            if (r.centres.hi[a] - r.centres.lo[a] > r.centres.hi[axis] - r.centres.lo[axis])
                axis = a;
        const float lo = r.centres.lo[axis], extent = r.centres.hi[axis] - lo;
        if (node.count <= kLeafSize || r.depth >= kMaxDepth || !(extent > 0.0f))
            continue;

        // Binned surface-area split along the widest spread of centres.
        const float scale = kBins / extent;
        auto binOf = [&](const Item& item) { return BinOf((item.centre[axis] - lo) * scale); };
        Box binBox[kBins], binCentres[kBins];
        uint32_t binCount[kBins] = {};
        for (uint32_t i = r.begin; i < r.end; ++i) {
            const Item& item = items[i];
            const int b = binOf(item);
            binBox[b].grow(item.lo, item.hi);
            binCentres[b].grow(item.centre, item.centre);
            ++binCount[b];
        }
        double rightArea[kBins];
        uint32_t rightCount[kBins];
        Box acc;
        uint32_t n = 0;
        for (int b = kBins - 1; b > 0; --b) {
            acc.grow(binBox[b]);
            n += binCount[b];
            rightArea[b] = acc.area(), rightCount[b] = n;
        }
        acc = Box();
        n = 0;
        double bestCost = std::numeric_limits<double>::max();
        int split = -1;
        for (int b = 1; b < kBins; ++b) {
            acc.grow(binBox[b - 1]);
            n += binCount[b - 1];
            if (n == 0 || rightCount[b] == 0)
                continue;
            const double cost = acc.area() * n + rightArea[b] * rightCount[b];
            if (cost < bestCost)
                bestCost = cost, split = b;
        }
        uint32_t middle;
        Box left, right, leftCentres, rightCentres;
        if (split > 0) {
            middle = static_cast<uint32_t>(
                std::partition(items.begin() + r.begin, items.begin() + r.end,
                               [&](const Item& item) { return binOf(item) < split; }) -
                items.begin());
            for (int b = 0; b < kBins; ++b) {
                (b < split ? left : right).grow(binBox[b]);
                (b < split ? leftCentres : rightCentres).grow(binCentres[b]);
            }
        } else {
            // Every centre in one bin, though they spread: split at the median.
            middle = r.begin + (r.end - r.begin) / 2;
            std::nth_element(
                items.begin() + r.begin, items.begin() + middle, items.begin() + r.end,
                [&](const Item& a, const Item& b) { return a.centre[axis] < b.centre[axis]; });
            for (uint32_t i = r.begin; i < r.end; ++i) {
                const Item& item = items[i];
                (i < middle ? left : right).grow(item.lo, item.hi);
                (i < middle ? leftCentres : rightCentres).grow(item.centre, item.centre);
            }
        }
        const uint32_t first = static_cast<uint32_t>(nodes.size());
        // node is not used past here: the push may move the nodes.
        nodes[r.node].first = first;
        nodes[r.node].count = 0;
        nodes.push_back(Node{});
        nodes.push_back(Node{});
        work.push_back({first, r.begin, middle, r.depth + 1, left, leftCentres});
        work.push_back({first + 1, middle, r.end, r.depth + 1, right, rightCentres});
    }
}

// One deferred range built as a tree of its own, root first.
std::vector<Node> BuildSubtree(std::vector<Item>& items, const Range& r) {
    std::vector<Node> nodes(1);
    std::vector<Range> work{r};
    work.back().node = 0;
    Split(items, nodes, work, 0, nullptr);
    return nodes;
}

void TriangleBvh::build(const std::vector<TriangleBox>& boxes) {
    clear();
    std::vector<Item> items;
    items.reserve(boxes.size());
    Box bounds, centres;
    for (size_t i = 0; i < boxes.size(); ++i) {
        const TriangleBox& b = boxes[i];
        if (!Usable(b))
            continue;
        Item item;
        for (int a = 0; a < 3; ++a)
            item.lo[a] = b.lo[a], item.hi[a] = b.hi[a],
            item.centre[a] = kCentreScale * b.lo[a] + kCentreScale * b.hi[a];
        item.triangle = static_cast<uint32_t>(i);
        bounds.grow(item.lo, item.hi);
        centres.grow(item.centre, item.centre);
        items.push_back(item);
    }
    if (items.empty())
        return;
    nodes_.reserve(2 * items.size() / kLeafSize + 1);
    nodes_.push_back(Node{});
    std::vector<Range> work{{0, 0, static_cast<uint32_t>(items.size()), 0, bounds, centres}};
    // The top of the tree is split here; the subtrees below it are built on
    // threads of their own and then joined in.
    std::vector<Range> subtrees;
    const uint32_t deferBelow = static_cast<uint32_t>(items.size() / 16);
    Split(items, nodes_, work, deferBelow, &subtrees);
    std::vector<std::vector<Node>> built(subtrees.size());
    std::atomic<size_t> next{0};
    auto buildSome = [&] {
        for (size_t k = next++; k < subtrees.size(); k = next++) {
            try {
                built[k] = BuildSubtree(items, subtrees[k]);
            } catch (...) {
                built[k].clear();  // built again below, on the calling thread
            }
        }
    };
    const unsigned threads =
        std::min<unsigned>({std::max(std::thread::hardware_concurrency(), 1u), 8u,
                            static_cast<unsigned>(std::max<size_t>(subtrees.size(), 1))});
    std::vector<std::thread> helpers;
    for (unsigned k = 1; k < threads; ++k) {
        try {
            helpers.emplace_back(buildSome);
        } catch (const std::system_error&) {
            break;
        }
    }
    buildSome();
    for (std::thread& helper : helpers)
        helper.join();
    for (size_t k = 0; k < subtrees.size(); ++k) {
        if (built[k].empty())
            built[k] = BuildSubtree(items, subtrees[k]);
        // Local node i > 0 lands at base + i - 1; the root takes the
        // placeholder. Children stay side by side.
        const uint32_t base = static_cast<uint32_t>(nodes_.size());
        for (Node& n : built[k])
            if (n.count == 0)
                n.first += base - 1;
        nodes_[subtrees[k].node] = built[k][0];
        nodes_.insert(nodes_.end(), built[k].begin() + 1, built[k].end());
    }
    order_.resize(items.size());
    for (size_t i = 0; i < items.size(); ++i)
        order_[i] = items[i].triangle;
}

}  // namespace VUtils
