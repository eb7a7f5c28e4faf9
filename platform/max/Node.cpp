/*
 * Maintains the scene hierarchy and computes node transforms. Each node stores a transform
 * relative to its parent, either fixed or as keys, and a world transform is composed on demand
 * from the nearest ancestor cached for the same time. Each node caches one time, so a change to a
 * transform or link has to clear the cache of the node and its descendants. The cache is guarded
 * by one mutex that is not recursive: code holding it must not call GetNodeTM or ForgetWorldTM.
 */
#include "platform/max/Node.h"

#include <algorithm>
#include <cwctype>
#include <mutex>
#include <string_view>

#include "platform/max/Control.h"
#include "platform/max/KeyOrder.h"
#include "platform/max/Mtl.h"

INode::INode(ULONG handle, bool isRoot) : handle_(handle), isRoot_(isRoot) {
    // The scene owns its nodes; they go only through DeleteNode.
    SetAutoDelete(false);
}

namespace {

// Render threads read node transforms while the UI thread does; the cached
// world transforms of the hierarchy are shared by both.
std::mutex& WorldCacheMutex() {
    // Allocated once and never destroyed, so nodes torn down during program exit can still lock
    // it.
    static std::mutex* mutex = new std::mutex();
    return *mutex;
}

// Scenes delete their nodes last first, so the search starts at the back.
void EraseChild(std::vector<INode*>& children, INode* child) {
    auto it = std::find(children.rbegin(), children.rend(), child);
    // A reverse iterator's base() points one element further on, so it is advanced first. In [A,
    // B, C] with B found, it.base() is C and std::next(it).base() is B.
    if (it != children.rend())
        children.erase(std::next(it).base());
}

}  // namespace

INode::~INode() {
    if (tmController_ != nullptr) {
        tmController_->ForgetNode();
        tmController_->DeleteTarget();
    }
    if (parent_ != nullptr)
        EraseChild(parent_->children_, this);
    // Children are not deleted with their parent. They become top nodes, and their cached world
    // transforms are cleared because those still include this node.
    for (INode* child : children_) {
        child->parent_ = nullptr;
        child->ForgetWorldTM();
    }
}

void INode::SetName(const MCHAR* name) {
    name_ = name ? name : L"";
    NotifyDependents(FOREVER, PART_ALL, REFMSG_NODE_NAMECHANGE);
}

void INode::SetObjectRef(Object* object) {
    ReplaceReference(0, object);
}

// Reads the properties as lines of name=value and returns the first match, ignoring case and
// surrounding blanks. With the line "Weight = 3", the key "weight" yields "3". Lines without an
// equals sign are skipped, a blank key matches nothing, and value is left alone when FALSE is
// returned.
BOOL INode::GetUserPropString(const MSTR& key, MSTR& value) const {
    auto trim = [](std::wstring_view s) {
        const size_t a = s.find_first_not_of(L" \t\r");
        const size_t b = s.find_last_not_of(L" \t\r");
        return a == std::wstring_view::npos ? std::wstring_view() : s.substr(a, b - a + 1);
    };
    const std::wstring_view wanted = trim(key.str());
    std::wstring_view rest = userProps_.str();
    while (!rest.empty()) {
        const size_t end = rest.find(L'\n');
        const std::wstring_view line = rest.substr(0, end);
        rest = end == std::wstring_view::npos ? std::wstring_view() : rest.substr(end + 1);
        // The split is at the first equals sign, so "a=b=c" has the name "a" and the value "b=c".
        const size_t equals = line.find(L'=');
        if (equals == std::wstring_view::npos)
            continue;
        const std::wstring_view name = trim(line.substr(0, equals));
        if (!wanted.empty() && name.size() == wanted.size() &&
            std::equal(name.begin(), name.end(), wanted.begin(),
                       [](wchar_t a, wchar_t b) { return std::towlower(a) == std::towlower(b); })) {
            value = MSTR(std::wstring(trim(line.substr(equals + 1))));
            return TRUE;
        }
    }
    return FALSE;
}

void INode::SetMtl(Mtl* material) {
    ReplaceReference(1, material);
    NotifyDependents(FOREVER, PART_MTL, REFMSG_NODE_MATERIAL_CHANGED);
}

RefTargetHandle INode::GetReference(int i) {
    if (i == 0)
        return object_;
    if (i == 1)
        return material_;
    return nullptr;
}

void INode::SetReference(int i, RefTargetHandle target) {
    if (i == 0)
        object_ = static_cast<Object*>(target);
    if (i == 1)
        material_ = static_cast<Mtl*>(target);
}

RefResult INode::NotifyRefChanged(const Interval&, RefTargetHandle, PartID&, RefMessage, BOOL) {
    // Changes of the object or material reach whatever depends on the node.
    return REF_SUCCEED;
}

const ObjectState& INode::EvalWorldState(TimeValue t, BOOL) {
    // The state is kept in a member so that the returned reference outlives the call; the next
    // evaluation overwrites it.
    worldState_ = object_ ? object_->Eval(t) : ObjectState();
    return worldState_;
}

// Walks up from `node` and down through this node's subtree in turn, so the
// answer costs the shorter of the two walks: attaching a new leaf under a
// deep chain, or a deep chain under a new top, stays cheap.
bool INode::HasInSubtree(const INode* node) const {
    // The node must not be null. Each round takes one step up and visits one node below, and
    // whichever walk finishes first settles the answer. If this is a leaf, the downward walk is
    // exhausted in the first round, however deep the other node lies.
    const INode* up = node;
    std::vector<const INode*> down{this};
    for (;;) {
        if (up == this)
            return true;
        up = up->parent_;
        if (up == nullptr)
            return false;
        const INode* next = down.back();
        down.pop_back();
        if (next == node)
            return true;
        down.insert(down.end(), next->children_.begin(), next->children_.end());
        if (down.empty())
            return false;
    }
}

void INode::AttachChild(INode* child, int keepTM) {
    if (child == nullptr || child == this)
        return;
    // Refuse to make a node its own ancestor.
    if (child->HasInSubtree(this))
        return;
    // Read before relinking, because the world transform is composed through the old parent.
    Matrix3 world = keepTM ? child->GetNodeTM(0) : Matrix3();
    if (child->parent_ != nullptr)
        EraseChild(child->parent_->children_, child);
    child->parent_ = this;
    children_.push_back(child);
    if (keepTM) {
        // World is local times parent, so local is world times the parent's inverse: with the
        // parent at x = 10, a child at world x = 15 gets local x = 5.
        Matrix3 toParent = Inverse(GetNodeTM(0));
        child->local_ = world * toParent;
        for (TransformKey& key : child->keys_)
            key.local = key.local * toParent;
    }
    // The cache is cleared before dependents are told, so one that reads this transform in
    // response gets the new value.
    child->ForgetWorldTM();
    child->NotifyDependents(FOREVER, PART_TM, REFMSG_NODE_LINK);
}

void INode::Detach(TimeValue t, int keepTM) {
    if (parent_ == nullptr)
        return;
    // Taken while the parent is still linked; for a node without a parent, local and world are the
    // same.
    if (keepTM)
        local_ = GetNodeTM(t);
    EraseChild(parent_->children_, this);
    parent_ = nullptr;
    ForgetWorldTM();
    NotifyDependents(FOREVER, PART_TM, REFMSG_NODE_LINK);
}

Control* INode::GetTMController() {
    if (tmController_ == nullptr)
        tmController_ = new PRSControl(this);
    return tmController_;
}

Matrix3 INode::LocalTM(TimeValue t, Interval* valid) const {
    if (tmController_ == nullptr || tmController_->UsesNodeParts())
        return OwnLocalTM(t, valid);
    // The node's own scale under the position and rotation of the
    // controller's parts.
    AffineParts parts;
    decomp_affine(OwnLocalTM(t, valid), &parts);
    // The caller's valid may be null, so the controllers get an interval of their own, which is
    // merged in just when one was asked for.
    Interval partsValid = FOREVER;
    tmController_->GetPositionController()->GetValue(t, &parts.t, partsValid, CTRL_ABSOLUTE);
    tmController_->GetRotationController()->GetValue(t, &parts.q, partsValid, CTRL_ABSOLUTE);
    if (valid)
        *valid &= partsValid;
    return ComposeMatrix(parts);
}

Matrix3 INode::OwnLocalTM(TimeValue t, Interval* valid) const {
    // A fixed transform puts no limit on validity, so the caller's interval stays as it is.
    if (keys_.empty())
        return local_;
    // Outside the keyed range the nearest end key is held, and the result is valid from there out
    // to infinity.
    if (t <= keys_.front().time) {
        if (valid)
            *valid &= Interval(TIME_NegInfinity, keys_.front().time);
        return keys_.front().local;
    }
    if (t >= keys_.back().time) {
        if (valid)
            *valid &= Interval(keys_.back().time, TIME_PosInfinity);
        return keys_.back().local;
    }
    // Finds the first key later than t. The early returns guarantee that t lies strictly between
    // the first and last key, so both neighbours exist: with keys at 0, 100 and 200 and t = 100,
    // prev is 100 and next is 200.
    auto next =
        std::upper_bound(keys_.begin(), keys_.end(), t,
                         [](TimeValue time, const TransformKey& k) { return time < k.time; });
    auto prev = next - 1;
    // Between keys the transform can differ at each tick, so the result is claimed for t alone.
    if (valid)
        *valid &= Interval(t, t);
    // Position and scale blend linearly, rotation along the shorter arc.
    float u = KeyFraction(prev->time, next->time, t);
    AffineParts a, b, out;
    // The matrices are split into parts because blending them entry by entry would distort the
    // rotation.
    decomp_affine(prev->local, &a);
    decomp_affine(next->local, &b);
    out.t = KeyBlend(a.t, b.t, u);
    out.k = KeyBlend(a.k, b.k, u);
    out.q = Slerp(a.q, b.q, u);
    return ComposeMatrix(out);
}

Matrix3 INode::GetParentTM(TimeValue t) {
    return parent_ != nullptr ? parent_->GetNodeTM(t) : Matrix3();
}

Matrix3 INode::GetNodeTM(TimeValue t, Interval* valid) {
    // Up to the nearest node whose world transform at t is known, then down
    // again composing: no recursion, whatever the depth of the hierarchy.
    std::lock_guard<std::mutex> lock(WorldCacheMutex());
    std::vector<INode*> unknown;
    INode* known = nullptr;
    for (INode* node = this; node != nullptr; node = node->parent_) {
        // The cached time must equal t exactly; a wider worldValid_ does not count as a hit.
        if (node->worldKnown_ && node->worldTime_ == t) {
            known = node;
            break;
        }
        unknown.push_back(node);
    }
    Matrix3 world = known != nullptr ? known->world_ : Matrix3();
    Interval worldValid = known != nullptr ? known->worldValid_ : FOREVER;
    // The list was filled from this node upward, so it is read backwards to handle parents first.
    // With the root known and A above B, it holds B, A and is composed as A, then B. The interval
    // narrows on the way, so a node's validity never exceeds that of its ancestors.
    for (auto it = unknown.rbegin(); it != unknown.rend(); ++it) {
        INode* node = *it;
        // This runs with the mutex held, so a controller evaluated here must not request a node
        // transform in turn.
        Matrix3 local = node->LocalTM(t, &worldValid);
        world = node->parent_ != nullptr ? local * world : local;
        node->world_ = world;
        node->worldValid_ = worldValid;
        node->worldTime_ = t;
        node->worldKnown_ = true;
    }
    if (valid)
        *valid &= worldValid;
    return world;
}

void INode::SetNodeTM(TimeValue t, const Matrix3& tm) {
    SetOwnLocalTM(t, parent_ != nullptr ? tm * Inverse(parent_->GetNodeTM(t)) : tm);
}

void INode::SetOwnLocalTM(TimeValue t, const Matrix3& local) {
    if (Animating()) {
        // The first key set away from time 0 also records the old transform at 0. Setting one at
        // 4800 therefore leaves two keys, and the node moves from its former place instead of
        // jumping there for all times.
        if (keys_.empty() && t != 0)
            keys_.push_back({0, local_});
        // Replacing on an equal time and inserting otherwise keeps the keys sorted with one per
        // time, as the search in OwnLocalTM requires.
        auto it =
            std::lower_bound(keys_.begin(), keys_.end(), t,
                             [](const TransformKey& k, TimeValue time) { return k.time < time; });
        if (it != keys_.end() && it->time == t)
            it->local = local;
        else
            keys_.insert(it, {t, local});
    } else if (!keys_.empty()) {
        // Outside animate mode an animated node moves as a whole.
        Matrix3 delta = Inverse(OwnLocalTM(t, nullptr)) * local;
        for (TransformKey& key : keys_)
            key.local = key.local * delta;
    } else {
        local_ = local;
    }
    TransformChanged();
}

void INode::SetTransformKeys(std::vector<TransformKey> keys) {
    // OwnLocalTM uses a binary search, so the keys have to be in time order before they are
    // stored.
    OrderKeysKeepingLast(keys);
    keys_ = std::move(keys);
    TransformChanged();
}

Matrix3 INode::GetObjectTM(TimeValue t, Interval* valid) {
    // The offset applies before the node's transform and is not part of GetNodeTM, so it moves the
    // object without moving child nodes.
    return ComposeMatrix(offset_) * GetNodeTM(t, valid);
}

void INode::SetObjOffsetPos(const Point3& p) {
    offset_.t = p;
    TransformChanged();
}
void INode::SetObjOffsetRot(const Quat& q) {
    offset_.q = q;
    TransformChanged();
}
void INode::SetObjOffsetScale(const Point3& s) {
    offset_.k = s;
    TransformChanged();
}

// Clears the whole subtree, since each descendant's cached transform contains this one. It sends
// no notification, which is left to the caller.
void INode::ForgetWorldTM() {
    std::lock_guard<std::mutex> lock(WorldCacheMutex());
    std::vector<INode*> pending{this};
    while (!pending.empty()) {
        INode* node = pending.back();
        pending.pop_back();
        node->worldKnown_ = false;
        pending.insert(pending.end(), node->children_.begin(), node->children_.end());
    }
}

void INode::TransformChanged() {
    // Depth first, parents before children, without recursion.
    std::vector<INode*> pending{this};
    while (!pending.empty()) {
        INode* node = pending.back();
        pending.pop_back();
        {
            // The lock is confined to this block: a dependent may call GetNodeTM while being
            // notified, and that locks the same mutex.
            std::lock_guard<std::mutex> lock(WorldCacheMutex());
            node->worldKnown_ = false;
        }
        node->NotifyDependents(FOREVER, PART_TM, REFMSG_CHANGE);
        // Pushed in reverse so that the first child ends up on top of the stack and is handled
        // first.
        pending.insert(pending.end(), node->children_.rbegin(), node->children_.rend());
    }
}

void INode::Hide(BOOL onOff) {
    hidden_ = onOff != FALSE;
    NotifyDependents(FOREVER, PART_DISPLAY, REFMSG_CHANGE);
}
