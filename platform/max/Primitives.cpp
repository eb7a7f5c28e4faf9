/*
 * Builds an eight-corner box mesh from a parameter block holding length, width and height. The
 * class and parameter descriptors are created on demand by GetBoxObjDesc, which the constructor
 * calls to set up the block. BuildMesh turns the block's values at one time into corners and
 * faces, and Clone pairs a new box with a copied block.
 */
#include "platform/max/Primitives.h"

namespace {

class BoxObjClassDesc : public ClassDesc2 {
public:
    int IsPublic() override { return TRUE; }
    void* Create(BOOL) override { return new BoxObject(); }
    const MCHAR* ClassName() override { return L"Box"; }
    const MCHAR* NonLocalizedClassName() override { return L"Box"; }
    SClass_ID SuperClassID() override { return GEOMOBJECT_CLASS_ID; }
    Class_ID ClassID() override { return BOXOBJ_CLASS_ID; }
    const MCHAR* Category() override { return L"Standard Primitives"; }
};

BoxObjClassDesc& BoxDesc() {
    static BoxObjClassDesc* desc = new BoxObjClassDesc();
    return *desc;
}

ParamBlockDesc2& BoxBlockDesc() {
    static ParamBlockDesc2* block = [] {
        auto* d = new ParamBlockDesc2(0, L"Parameters", 0, &BoxDesc(), P_AUTO_CONSTRUCT);
        d->AutoConstruct(0);
        d->AddParam(kBoxLength, L"length", TYPE_WORLD, P_ANIMATABLE, 0)
            .Default(25.f)
            .Range(0.f, 1e6f)
            .Unit(L"scene units, along local Y")
            .Tooltip(L"The box's length.");
        d->AddParam(kBoxWidth, L"width", TYPE_WORLD, P_ANIMATABLE, 0)
            .Default(25.f)
            .Range(0.f, 1e6f)
            .Unit(L"scene units, along local X")
            .Tooltip(L"The box's width.");
        d->AddParam(kBoxHeight, L"height", TYPE_WORLD, P_ANIMATABLE, 0)
            .Default(25.f)
            .Range(-1e6f, 1e6f)
            .Unit(L"scene units, along local Z")
            .Tooltip(L"The box's height.")
            .Note(L"from the pivot up (down when negative); length and width are centred on it");
        return d;
    }();
    return *block;
}

}  // namespace

ClassDesc2* GetBoxObjDesc() {
    // Called first so that the block's layout is in place when the constructor asks for automatic
    // parameter blocks.
    BoxBlockDesc();
    return &BoxDesc();
}

BoxObject::BoxObject() {
    GetBoxObjDesc()->MakeAutoParamBlocks(this);
}

void BoxObject::BuildMesh(TimeValue t) {
    Interval valid = FOREVER;
    float length = 25.f, width = 25.f, height = 25.f;
    if (pblock2 != nullptr) {
        pblock2->GetValue(kBoxLength, t, length, valid);
        pblock2->GetValue(kBoxWidth, t, width, valid);
        pblock2->GetValue(kBoxHeight, t, height, valid);
    }
    const float x = 0.5f * width, y = 0.5f * length, z = height;
    mesh.setNumVerts(8);
    // The index encodes the corner: bit 0 selects +X, bit 1 selects +Y and bit 2 selects the end
    // at z. Corner 5 (binary 101) is therefore (x, -y, z). The face table relies on this order.
    const Point3 corners[8] = {{-x, -y, 0.f}, {x, -y, 0.f}, {-x, y, 0.f}, {x, y, 0.f},
                               {-x, -y, z},   {x, -y, z},   {-x, y, z},   {x, y, z}};
    for (int i = 0; i < 8; ++i)
        mesh.setVert(i, corners[i]);
    // Two triangles per side, wound so their normals point out of the box.
    constexpr DWORD kFaces[12][3] = {{0, 2, 3}, {3, 1, 0}, {4, 5, 7}, {7, 6, 4},
                                     {0, 1, 5}, {5, 4, 0}, {1, 3, 7}, {7, 5, 1},
                                     {3, 2, 6}, {6, 7, 3}, {2, 0, 4}, {4, 6, 2}};
    mesh.setNumFaces(12);
    for (int f = 0; f < 12; ++f) {
        mesh.faces[f].setVerts(kFaces[f][0], kFaces[f][1], kFaces[f][2]);
        // Consecutive faces form one side, so f / 2 is the side number. Faces 6 and 7 both get
        // smoothing group 8 and material ID 3. No two sides share a group, which keeps the box's
        // edges sharp.
        mesh.faces[f].setSmGroup(1u << (f / 2));
        mesh.faces[f].setMatID(static_cast<MtlID>(f / 2));
    }
    // Positions and faces were rewritten in place, so data cached from the previous build has to
    // be dropped.
    mesh.InvalidateGeomCache();
    mesh.InvalidateTopologyCache();
    ivalid = valid;
}

RefTargetHandle BoxObject::Clone(RemapDir& remap) {
    auto* clone = new BoxObject();
    // ReplaceReference, unlike a plain assignment to pblock2, also updates the dependents lists of
    // both the outgoing and the incoming block.
    clone->ReplaceReference(0, remap.CloneRef(pblock2));
    BaseClone(this, clone, remap);
    return clone;
}
