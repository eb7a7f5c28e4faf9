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

void SimpleWSMObject::UpdateMesh(TimeValue t) {
    if (!ivalid.InInterval(t))
        BuildMesh(t);
}

ObjectState SimpleWSMObject::Eval(TimeValue t) {
    UpdateMesh(t);
    return ObjectState(this);
}

Interval SimpleWSMObject::ObjectValidity(TimeValue t) {
    UpdateMesh(t);
    return ivalid;
}

void SimpleWSMObject::GetLocalBoundBox(TimeValue t, INode*, ViewExp*, Box3& box) {
    UpdateMesh(t);
    box = mesh.getBoundingBox();
}

int SimpleWSMObject::Display(TimeValue t, INode* inode, ViewExp* vpt, int) {
    if (vpt == nullptr || !vpt->IsAlive() || inode == nullptr)
        return 0;
    UpdateMesh(t);
    GraphicsWindow* gw = vpt->getGW();
    gw->setTransform(inode->GetObjectTM(t));
    DrawMeshWire(gw, mesh);
    return 0;
}

void SimpleWSMObject::BeginEditParams(IObjParam* objParam, ULONG, Animatable*) {
    ip = objParam;
}

void SimpleWSMObject::EndEditParams(IObjParam*, ULONG, Animatable*) {
    ip = nullptr;
}

void SimpleWSMObject2::SetReference(int i, RefTargetHandle target) {
    if (i == 0)
        pblock2 = static_cast<IParamBlock2*>(target);
}

RefResult SimpleWSMObject2::NotifyRefChanged(const Interval&, RefTargetHandle target, PartID&,
                                             RefMessage message, BOOL) {
    if (message == REFMSG_CHANGE && target == pblock2) {
        ivalid.SetEmpty();
        InvalidateUI();
    }
    return REF_SUCCEED;
}

ParticleObject* GetParticleInterface(Object* object) {
    return dynamic_cast<ParticleObject*>(object);
}
