#pragma once
// Test-only scene objects with the class ids of the liquid simulator and the
// ocean, each carrying the parameters that cache naming and collider capture
// read, so those are tested without the objects themselves. Also a collider
// object that counts its render-mesh evaluations and one whose mesh changes
// over time.

#include <functional>

#include "platform/max/Max.h"

class StandInSimulator : public SimpleObject2 {
public:
    StandInSimulator();
    Class_ID ClassID() override;
    void BuildMesh(TimeValue t) override { ivalid.SetInstant(t); }
    void InvalidateUI() override { ++uiRefreshes; }
    int uiRefreshes = 0;
};

class StandInOcean : public SimpleObject2 {
public:
    StandInOcean();
    Class_ID ClassID() override;
    void BuildMesh(TimeValue t) override { ivalid.SetInstant(t); }
};

// A mesh collider that counts how often the capture asks for its render mesh.
class CountingMeshObject : public TriObject {
public:
    Mesh* GetRenderMesh(TimeValue t, INode* node, View& view, BOOL& needDelete) override {
        ++renderMeshCalls;
        return TriObject::GetRenderMesh(t, node, view, needDelete);
    }
    int renderMeshCalls = 0;
};

// A collider whose mesh is built for each time (valid only at that instant)
// and handed to the caller to delete.
class TimedMeshObject : public GeomObject {
public:
    explicit TimedMeshObject(std::function<Mesh(TimeValue)> build) : build_(std::move(build)) {}
    Class_ID ClassID() override { return Class_ID(0x7e570001, 0); }
    Interval ObjectValidity(TimeValue t) override { return Interval(t, t); }
    Mesh* GetRenderMesh(TimeValue t, INode*, View&, BOOL& needDelete) override {
        needDelete = TRUE;
        return new Mesh(build_(t));
    }
    RefResult NotifyRefChanged(const Interval&, RefTargetHandle, PartID&, RefMessage,
                               BOOL) override {
        return REF_SUCCEED;
    }

private:
    std::function<Mesh(TimeValue)> build_;
};

// A simulator node named `name` (null: no name) in the current scene.
INode* NewSimulatorNode(const MCHAR* name);
IParamBlock2* BlockOf(INode* node);
INode* NewOceanNode(INode* boat);

// A closed box mesh (12 triangles) from `low` to `high`.
Mesh BoxMesh(const Point3& low, const Point3& high);
// A node holding a mesh object (a TriObject unless `object` is given).
INode* NewMeshNode(const Mesh& mesh, TriObject* object = nullptr);
