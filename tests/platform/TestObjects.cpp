/*
 * Builds the box used as a test scene object: a class descriptor, a parameter block descriptor
 * tied to it, and the object that reads its size from the block. Constructing a box makes its
 * block from the descriptors, building the mesh reads that block, and cloning swaps in a remapped
 * block.
 */
#include "tests/platform/TestObjects.h"

namespace testobjects {

class TestBoxDesc : public ClassDesc2 {
public:
    int IsPublic() override { return TRUE; }
    void* Create(BOOL) override { return new TestBox(); }
    const MCHAR* ClassName() override { return L"TestBox"; }
    const MCHAR* NonLocalizedClassName() override { return L"TestBox"; }
    SClass_ID SuperClassID() override { return GEOMOBJECT_CLASS_ID; }
    Class_ID ClassID() override { return Class_ID(0x7e570001, 0x7e570002); }
    const MCHAR* Category() override { return L"Tests"; }
};

TestBoxDesc* GetTestBoxDesc() {
    static TestBoxDesc desc;
    return &desc;
}

ParamBlockDesc2* GetTestBoxBlockDesc() {
    // Built once, on the first call; later calls return the same descriptor.
    static ParamBlockDesc2* desc = [] {
        auto* d = new ParamBlockDesc2(0, L"Parameters", 0, GetTestBoxDesc(), P_AUTO_CONSTRUCT);
        d->AutoConstruct(0);
        d->AddParam(kSize, L"size", TYPE_WORLD, P_ANIMATABLE, 0).Default(2.0f).Range(0.f, 100.f);
        d->AddParam(kCount, L"count", TYPE_INT, P_ANIMATABLE, 0).Default(3).Range(0, 10);
        d->AddParam(kOn, L"on", TYPE_BOOL, 0, 0).Default(true);
        d->AddParam(kColour, L"colour", TYPE_RGBA, P_ANIMATABLE, 0).Default(Color(1.f, 0.5f, 0.f));
        d->AddParam(kName, L"name", TYPE_STRING, 0, 0).Default(L"box");
        d->AddParam(kTarget, L"target", TYPE_INODE, 0, 0);
        d->AddParam(kTargets, L"targets", TYPE_INODE_TAB, P_VARIABLE_SIZE, 0).TabSize(0);
        return d;
    }();
    return desc;
}

TestBox::TestBox() {
    ++liveCount;
    // Called for its effect alone: the block descriptor has to exist before the class descriptor
    // can make blocks from it.
    GetTestBoxBlockDesc();
    GetTestBoxDesc()->MakeAutoParamBlocks(this);
}

void TestBox::BuildMesh(TimeValue t) {
    ++buildCount;
    float s = pblock2->GetFloat(kSize, t);
    // Two opposite corners are enough for a bounding box; the default size 2 spans -2 to 2 on each
    // axis.
    mesh.setNumVerts(2);
    mesh.setVert(0, -s, -s, -s);
    mesh.setVert(1, s, s, s);
    mesh.setNumFaces(0);
    // Valid for this one time only, because the size can be animated.
    ivalid = Interval(t, t);
}

RefTargetHandle TestBox::Clone(RemapDir& remap) {
    auto* clone = new TestBox();
    // The constructor already gave the clone a default block; this replaces it with the remapped
    // one.
    clone->ReplaceReference(0, remap.CloneRef(pblock2));
    BaseClone(this, clone, remap);
    return clone;
}

}  // namespace testobjects
