/*
 * Supplies scene nodes that look like a liquid simulator or an ocean to code that reads them
 * through class IDs and parameter blocks. The two descriptors and their blocks are static objects,
 * filled with parameters once at start-up. After that, each object's constructor has its
 * descriptor create the block, the node helpers wrap the object, and BlockOf hands the block back
 * for setting values. The last two helpers make plain mesh nodes.
 */
#include "tests/simulator/SimulatorStandIn.h"

#include "ocean/OceanParamIds.h"
#include "simulator/SimulatorParamIds.h"

namespace {

class StandInSimulatorDesc : public ClassDesc2 {
public:
    int IsPublic() override { return FALSE; }
    void* Create(BOOL) override { return new StandInSimulator(); }
    const MCHAR* ClassName() override { return L"QK_LiquidSimulator"; }
    const MCHAR* NonLocalizedClassName() override { return L"QK_LiquidSimulator"; }
    SClass_ID SuperClassID() override { return GEOMOBJECT_CLASS_ID; }
    Class_ID ClassID() override { return QK_LIQUID_SIMULATOR_CLASS_ID; }
    const MCHAR* Category() override { return L"Ondrix"; }
};

class StandInOceanDesc : public ClassDesc2 {
public:
    int IsPublic() override { return FALSE; }
    void* Create(BOOL) override { return new StandInOcean(); }
    const MCHAR* ClassName() override { return L"QK_Ocean"; }
    const MCHAR* NonLocalizedClassName() override { return L"QK_Ocean"; }
    SClass_ID SuperClassID() override { return GEOMOBJECT_CLASS_ID; }
    Class_ID ClassID() override { return Class_ID(df::kOceanClassIdA, df::kOceanClassIdB); }
    const MCHAR* Category() override { return L"Ondrix"; }
};

StandInSimulatorDesc gSimulatorDesc;
ParamBlockDesc2 gSimulatorBlock(0, L"Parameters", 0, &gSimulatorDesc, P_AUTO_CONSTRUCT);
StandInOceanDesc gOceanDesc;
ParamBlockDesc2 gOceanBlock(df::kOceanBlockId, L"Parameters", 0, &gOceanDesc, P_AUTO_CONSTRUCT);

const bool gBlocksBuilt = [] {
    ParamBlockDesc2& s = gSimulatorBlock;
    // The block was declared with P_AUTO_CONSTRUCT, which needs a reference number: the block
    // becomes reference 0 of its owner.
    s.AutoConstruct(0);
    s.AddParam(kSimOutput, L"output", TYPE_STRING, 0, 0).Default(L"");
    s.AddParam(kSimSources, L"sources", TYPE_INODE_TAB, P_VARIABLE_SIZE, 0);
    // The simulator's own list keeps no references (it mirrors them
    // elsewhere); readers only see nodes, so the stand-in keeps plain ones.
    s.AddParam(kSimColliders, L"colliders", TYPE_INODE_TAB, P_VARIABLE_SIZE, 0);
    s.AddParam(kSimCacheName, L"cache_name", TYPE_STRING, 0, 0).Default(L"");
    s.AddParam(kSimOceanNode, L"ocean_node", TYPE_INODE, 0, 0);
    ParamBlockDesc2& o = gOceanBlock;
    o.AutoConstruct(0);
    o.AddParam(df::kOceanFollowNode, L"follow_node", TYPE_INODE, 0, 0);
    o.AddParam(df::kOceanBoatNode, L"boat_node", TYPE_INODE, 0, 0);
    return true;
}();

}  // namespace

StandInSimulator::StandInSimulator() {
    gSimulatorDesc.MakeAutoParamBlocks(this);
}
Class_ID StandInSimulator::ClassID() {
    return QK_LIQUID_SIMULATOR_CLASS_ID;
}

StandInOcean::StandInOcean() {
    gOceanDesc.MakeAutoParamBlocks(this);
}
Class_ID StandInOcean::ClassID() {
    return gOceanDesc.ClassID();
}

INode* NewSimulatorNode(const MCHAR* name) {
    INode* node = GetCOREInterface()->CreateObjectNode(new StandInSimulator());
    node->SetName(name);
    return node;
}

IParamBlock2* BlockOf(INode* node) {
    // The lookup uses block ID 0, and NewOceanNode comes through here too, so df::kOceanBlockId
    // has to be 0 as well.
    return node->GetObjectRef()->GetParamBlockByID(0);
}

INode* NewOceanNode(INode* boat) {
    INode* node = GetCOREInterface()->CreateObjectNode(new StandInOcean());
    BlockOf(node)->SetValue(df::kOceanBoatNode, 0, boat);
    return node;
}

Mesh BoxMesh(const Point3& low, const Point3& high) {
    Mesh mesh;
    mesh.setNumVerts(8);
    // The bits of the index choose the corner: bit 0 for x, bit 1 for y, bit 2 for z. Vertex 5 is
    // binary 101 and so lies at high x, low y, high z.
    for (int i = 0; i < 8; ++i)
        mesh.setVert(i, Point3((i & 1) ? high.x : low.x, (i & 2) ? high.y : low.y,
                               (i & 4) ? high.z : low.z));
    // Two triangles per side, in the order low z, high z, low y, high y, low x, high x. They wind
    // so that normals point outwards as long as low is below high on each axis; swapping the two
    // on one axis turns the box inside out.
    const DWORD faces[12][3] = {{0, 2, 1}, {1, 2, 3}, {4, 5, 6}, {5, 7, 6}, {0, 1, 4}, {1, 5, 4},
                                {2, 6, 3}, {3, 6, 7}, {0, 4, 2}, {2, 4, 6}, {1, 3, 5}, {3, 7, 5}};
    mesh.setNumFaces(12);
    for (int f = 0; f < 12; ++f)
        mesh.faces[f].setVerts(faces[f][0], faces[f][1], faces[f][2]);
    return mesh;
}

INode* NewMeshNode(const Mesh& mesh, TriObject* object) {
    // A caller may pass its own object to receive the mesh; with null a new one is made.
    TriObject* tri = object ? object : CreateNewTriObject();
    tri->mesh = mesh;
    return GetCOREInterface()->CreateObjectNode(tri);
}
