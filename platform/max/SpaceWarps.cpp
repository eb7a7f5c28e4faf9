/*
 * Holds a world-space modifier's two references, the warp object in slot 0 and its node in slot 1,
 * and resolves which warp object applies at a given time. Getter, setter and clone share this
 * numbering, so it must change in all of them together.
 */
#include "platform/max/SpaceWarps.h"

#include "platform/max/MeshWire.h"
#include "platform/max/Node.h"

RefTargetHandle SimpleWSMMod::GetReference(int i) {
    if (i == 0)
        return obRef;
    if (i == 1)
        return nodeRef;
    return nullptr;
}

void SimpleWSMMod::SetReference(int i, RefTargetHandle target) {
    if (i == 0)
        obRef = static_cast<WSMObject*>(target);
    else if (i == 1)
        nodeRef = static_cast<INode*>(target);
}

RefResult SimpleWSMMod::NotifyRefChanged(const Interval&, RefTargetHandle, PartID&, RefMessage,
                                         BOOL) {
    return REF_SUCCEED;
}

WSMObject* SimpleWSMMod::GetWSMObject(TimeValue t) {
    if (nodeRef != nullptr) {
        Object* evaluated = nodeRef->EvalWorldState(t).obj;
        // The class check has to come before the static_cast, which verifies nothing itself. When
        // it fails, the result is obRef, which may be null.
        if (evaluated != nullptr && evaluated->SuperClassID() == WSM_OBJECT_CLASS_ID)
            return static_cast<WSMObject*>(evaluated);
    }
    return obRef;
}

void SimpleWSMMod::SimpleWSMModClone(SimpleWSMMod* source) {
    if (source == nullptr)
        return;
    ReplaceReference(0, source->obRef);
    ReplaceReference(1, source->nodeRef);
}

ParticleObject* GetParticleInterface(Object* object) {
    return dynamic_cast<ParticleObject*>(object);
}
