#pragma once
// The ocean object's helper classes, shared by the files that make up the
// object (object, parameter block).

#include "ocean/OceanObject.h"

// One click places the ocean at the snapped point.
class QKOceanCreateCBClass : public CreateMouseCallBack {
public:
    int proc(ViewExp* vpt, int msg, int point, int flags, IPoint2 m, Matrix3& mat) override;
    void SetObj(QKOceanObject* ocean) { ocean_ = ocean; }

private:
    QKOceanObject* ocean_ = nullptr;
};

// Picking the first boat centres the ocean on it and sizes the mesh to it.
class QKOceanPBAccessorClass : public PBAccessor {
public:
    void Set(PB2Value& v, ReferenceMaker* owner, ParamID id, int tabIndex, TimeValue t) override;
};

// Converts legacy metre parameters after loading; deletes itself after running.
class QKOceanUnitsPostLoadCB : public PostLoadCallback {
public:
    explicit QKOceanUnitsPostLoadCB(QKOceanObject* ocean) : ocean_(ocean) {}
    void proc(ILoad* iload) override;
    int Priority() override { return 5; }

private:
    QKOceanObject* ocean_;
};

extern QKOceanCreateCBClass QKOceanCreateCB;
