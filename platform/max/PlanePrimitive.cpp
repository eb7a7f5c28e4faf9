/*
 * Builds a flat grid mesh from a parameter block holding size and segment counts. GetPlaneObjDesc
 * ties a class descriptor to its parameter descriptor, and the constructor uses the pair to set up
 * the plane's block. BuildMesh then reads the block at a given time, fills the inherited mesh and
 * records in ivalid how long the result holds. Clone makes a second plane and gives it a copy of
 * this one's block.
 */
#include "platform/max/PlanePrimitive.h"

namespace {

class PlaneObjClassDesc : public ClassDesc2 {
public:
    int IsPublic() override { return TRUE; }
    void* Create(BOOL) override { return new PlaneObject(); }
    const MCHAR* ClassName() override { return L"Plane"; }
    const MCHAR* NonLocalizedClassName() override { return L"Plane"; }
    SClass_ID SuperClassID() override { return GEOMOBJECT_CLASS_ID; }
    Class_ID ClassID() override { return PLANE_CLASS_ID; }
    const MCHAR* Category() override { return L"Standard Primitives"; }
};

PlaneObjClassDesc& PlaneDesc() {
    // Allocated on first use and never deleted, so the reference stays usable while other statics
    // are destroyed at exit.
    static PlaneObjClassDesc* desc = new PlaneObjClassDesc();
    return *desc;
}

ParamBlockDesc2& PlaneBlockDesc() {
    static ParamBlockDesc2* block = [] {
        auto* d = new ParamBlockDesc2(0, L"Parameters", 0, &PlaneDesc(), P_AUTO_CONSTRUCT);
        d->AutoConstruct(0);
        d->AddParam(kPlaneLength, L"length", TYPE_WORLD, P_ANIMATABLE, 0)
            .Default(100.f)
            .Range(0.f, 1e6f)
            .Unit(L"scene units, along local Y")
            .Tooltip(L"The plane's length.");
        d->AddParam(kPlaneWidth, L"width", TYPE_WORLD, P_ANIMATABLE, 0)
            .Default(100.f)
            .Range(0.f, 1e6f)
            .Unit(L"scene units, along local X")
            .Tooltip(L"The plane's width.");
        // At most 1000 x 1000 quads: a scene file cannot ask for a mesh
        // that exhausts memory.
        d->AddParam(kPlaneLengthSegments, L"lengthsegs", TYPE_INT, 0, 0)
            .Default(4)
            .Range(1, 1000)
            .Unit(L"segments along local Y")
            .Tooltip(L"The segments along the plane's length.");
        d->AddParam(kPlaneWidthSegments, L"widthsegs", TYPE_INT, 0, 0)
            .Default(4)
            .Range(1, 1000)
            .Unit(L"segments along local X")
            .Tooltip(L"The segments along the plane's width.");
        return d;
    }();
    return *block;
}

}  // namespace

ClassDesc2* GetPlaneObjDesc() {
    // The parameter descriptor must exist before the class descriptor is used to make blocks,
    // hence this call for its side effect alone.
    PlaneBlockDesc();
    return &PlaneDesc();
}

PlaneObject::PlaneObject() {
    GetPlaneObjDesc()->MakeAutoParamBlocks(this);
}

void PlaneObject::BuildMesh(TimeValue t) {
    // Starts unlimited; each GetValue narrows it to the span in which its value holds, so an
    // animated width shortens the mesh's validity.
    Interval valid = FOREVER;
    float length = 100.f, width = 100.f;
    int rows = 4, columns = 4;
    if (pblock2 != nullptr) {
        pblock2->GetValue(kPlaneLength, t, length, valid);
        pblock2->GetValue(kPlaneWidth, t, width, valid);
        pblock2->GetValue(kPlaneLengthSegments, t, rows, valid);
        pblock2->GetValue(kPlaneWidthSegments, t, columns, valid);
    }
    // The lower bound also keeps the vertex loop from dividing by zero.
    rows = std::clamp(rows, 1, 1000);
    columns = std::clamp(columns, 1, 1000);
    // Vertices row by row from the -X, -Y corner.
    mesh.setNumVerts((rows + 1) * (columns + 1));
    for (int r = 0; r <= rows; ++r)
        for (int c = 0; c <= columns; ++c)
            mesh.setVert(r * (columns + 1) + c, width * (float(c) / columns - 0.5f),
                         length * (float(r) / rows - 0.5f), 0.f);
    mesh.setNumFaces(2 * rows * columns);
    int f = 0;
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < columns; ++c) {
            // With 4 columns the first quad has a = 0, b = 1, d = 5, e = 6, giving triangles (0,
            // 1, 6) and (6, 5, 0). They share a diagonal and run counter-clockwise seen from +Z.
            const DWORD a = r * (columns + 1) + c, b = a + 1, d = a + columns + 1, e = d + 1;
            mesh.faces[f].setVerts(a, b, e);
            mesh.faces[f++].setSmGroup(1);
            mesh.faces[f].setVerts(e, d, a);
            mesh.faces[f++].setSmGroup(1);
        }
    }
    mesh.InvalidateGeomCache();
    mesh.InvalidateTopologyCache();
    ivalid = valid;
}

RefTargetHandle PlaneObject::Clone(RemapDir& remap) {
    auto* clone = new PlaneObject();
    // Going through the remap directory lets a block already cloned in the same operation be
    // reused instead of copied twice.
    clone->ReplaceReference(0, remap.CloneRef(pblock2));
    BaseClone(this, clone, remap);
    return clone;
}
