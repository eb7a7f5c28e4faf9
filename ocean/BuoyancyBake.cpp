/*
 * Bakes the motion of a boat floating on the ocean into extra layers on its position and rotation
 * controllers. The bake first samples the water around the boat for each frame, then solves the
 * heave, roll and pitch for the whole range, and only then adds the layers and writes their keys.
 * The boat's own animation has to be sampled before the new layers exist, and the ocean's shared
 * spectrum is read under its mesh lock. All scene changes sit in one undo step, which is cancelled
 * when a controller cannot be made.
 */
#include "ocean/BuoyancyBake.h"

#include <cmath>
#include <mutex>
#include <sstream>
#include <vector>

#include "ocean/BoatMeasures.h"
#include "ocean/BuoyancyLayers.h"
#include "ocean/BuoyancyModel.h"
#include "ocean/OceanBoats.h"
#include "ocean/OceanObject.h"
#include "ocean/OceanParamBlock.h"

// Estimates where the hull floats and what it weighs from its triangle mesh. On false, neither
// output has been written, so the caller's values remain.
bool AnalyzeHull(INode* node, TimeValue t, float& pivotAboveWaterline, float& weightTonnes) {
    if (node == nullptr)
        return false;
    Object* object = node->EvalWorldState(t).obj;
    if (object == nullptr || !object->CanConvertToType(triObjectClassID))
        return false;
    Object* converted = object->ConvertToType(t, triObjectClassID);
    auto* tri = static_cast<TriObject*>(converted);
    if (tri == nullptr)
        return false;
    const Matrix3 tm = node->GetObjectTM(t);
    Mesh& mesh = tri->GetMesh();
    std::vector<df::Vec3> vertices(size_t(std::max(mesh.getNumVerts(), 0)));
    for (int i = 0; i < mesh.getNumVerts(); ++i) {
        // Vertices go to world space, so the waterline found from them can be compared with the
        // pivot's world height below.
        const Point3 p = mesh.getVert(i) * tm;
        vertices[size_t(i)] = {p.x, p.y, p.z};
    }
    std::vector<int32_t> corners;
    corners.reserve(size_t(std::max(mesh.getNumFaces(), 0)) * 3);
    for (int f = 0; f < mesh.getNumFaces(); ++f)
        for (int k = 0; k < 3; ++k)
            corners.push_back(int32_t(mesh.faces[f].v[k]));
    // ConvertToType may return the object itself, which belongs to the node and must not be
    // deleted. A temporary one is freed only now, after its vertices and faces have been copied;
    // mesh is invalid from here on.
    if (converted != object)
        converted->DeleteMe();
    df::HullFloat hull;
    if (!df::AnalyzeHullMesh(vertices, corners, SystemMetresPerUnit(), hull))
        return false;
    weightTonnes = float(hull.weightTonnes);
    // In scene units: a pivot at height 5 over a waterline at 2 gives 3, and a pivot below the
    // waterline gives a negative value.
    pivotAboveWaterline = float(node->GetNodeTM(t).GetTrans().z - hull.waterline);
    return true;
}

// Relative to the 30 m reference yacht, so a 60 m boat gives 2; the result stays within 0.03 to
// 15.
float GetBoatScale(INode* node, TimeValue t) {
    return df::BoatScaleOfLength(MeasureBoatLength(node, t));
}

namespace {

constexpr Class_ID kPositionListClassId(0x4b4b1002, 0);
constexpr Class_ID kRotationListClassId(0x4b4b1003, 0);

// The list that animates one part of the boat's transform, made from the
// part's controller when it is not a list yet; null when none can be made.
Control* EnsureListController(Interface* ip, Control* tm, bool rotation) {
    Control* part = rotation ? tm->GetRotationController() : tm->GetPositionController();
    // An existing list is kept, with the layers the user has put in it.
    if (part != nullptr && part->GetInterface(LIST_CONTROLLER_INTERFACE) != nullptr)
        return part;
    const SClass_ID kind = rotation ? CTRL_ROTATION_CLASS_ID : CTRL_POSITION_CLASS_ID;
    auto* list = static_cast<Control*>(
        ip->CreateInstance(kind, rotation ? kRotationListClassId : kPositionListClassId));
    if (list == nullptr || list->GetInterface(LIST_CONTROLLER_INTERFACE) == nullptr)
        return nullptr;
    // Takes the old controller into the list before the list replaces it; otherwise the boat would
    // lose its own animation.
    if (part != nullptr)
        list->Copy(part);
    const BOOL installed =
        rotation ? tm->SetRotationController(list) : tm->SetPositionController(list);
    return installed ? list : nullptr;
}

// Appends a new layer named for the buoyancy; the layer's controller, or
// null when the list refuses it.
Control* AddBuoyancyLayer(Control* list, Control* layer) {
    auto* items = static_cast<IListControl*>(list->GetInterface(LIST_CONTROLLER_INTERFACE));
    // The count is also the index of the first free slot, so assigning there appends.
    const int index = items->GetListCount();
    if (!list->AssignController(layer, index)) {
        layer->DeleteThis();
        return nullptr;
    }
    items->SetName(index, kBuoyancyLayerName);
    return layer;
}

std::wstring BakeMessage(INode* boat, int count, int start, int end, bool analyzed,
                         float lengthMetres, float weightTonnes) {
    std::wostringstream text;
    text << L"Baked 4-point ocean buoyancy layer onto '" << boat->GetName() << L"' (" << count
         << L" frames, " << start << L".." << end << L")";
    // Length and weight appear only when the hull was analysed. The length is rounded to 0.1 m,
    // and a weight below 10 t is given in kilograms: 2.5 t reads 2500 kg.
    if (analyzed) {
        text << L", length " << std::round(lengthMetres * 10.0f) / 10.0f << L" m, est. weight ";
        if (weightTonnes >= 10.0f)
            text << std::round(weightTonnes) << L" t";
        else
            text << std::round(weightTonnes * 1000.0f) << L" kg";
    }
    text << L". Click Reset to free the boat.";
    return text.str();
}

}  // namespace

// Returns the text to show in either case; a failure starts with "Error:". A null boat means the
// first boat the ocean collects.
std::wstring BakeBoatBuoyancy(INode* oceanNode, INode* boat) {
    if (oceanNode == nullptr)
        return L"Error: No QK_Ocean node provided.";
    QKOceanObject* ocean = OceanOfNode(oceanNode);
    if (ocean == nullptr)
        return L"Error: Selected node is not an QK_Ocean.";
    IParamBlock2* block = ocean->pblock2;
    if (block == nullptr)
        return L"Error: QK_Ocean has no parameter block.";
    if (boat == nullptr) {
        std::vector<INode*> boats;
        CollectOceanBoats(oceanNode, block, 0, boats);
        if (boats.empty())
            return L"Error: Add the QK_Boat modifier to a boat first.";
        boat = boats.front();
    }
    if (boat == oceanNode)
        return L"Error: Boat node cannot be the Ocean itself.";
    Interface* ip = GetCOREInterface();
    if (ip == nullptr)
        return L"Error: 3ds Max interface unavailable.";

    // The fallback of 160 ticks is one frame at 30 frames per second, with 4800 ticks to the
    // second.
    const int tpf = GetTicksPerFrame() >= 1 ? GetTicksPerFrame() : 160;
    int start = 0, end = 0;
    GetOceanFrameRange(block, start, end);
    // Both ends are included: 0 to 100 makes 101 frames.
    const int count = end - start + 1;
    if (count <= 0)
        return L"Error: Invalid animation range.";

    // From here on, each way out has to accept or cancel the hold. The checks above return before
    // it begins.
    theHold.Begin();
    // Earlier layers go first, or the boat would be sampled with the old bake in its motion. A
    // later cancel brings them back.
    RemoveBuoyancyLayers(boat);

    const TimeValue t0 = start * tpf;
    Box3 box;
    if (Object* object = boat->EvalWorldState(t0).obj)
        object->GetLocalBoundBox(t0, boat, nullptr, box);
    // A boat without a usable box is taken as 200 by 500 by 100 units, longest along Y, the
    // direction treated as forward below.
    if (box.IsEmpty())
        box = Box3(Point3(-100.0f, -250.0f, -50.0f), Point3(100.0f, 250.0f, 50.0f));
    const Point3 half = (box.pmax - box.pmin) * 0.5f;
    const float s = SystemMetresPerUnit();
    const float lengthMetres = MeasureBoatLength(boat, t0);
    const QKBoatSettings settings = GetBoatSettings(boat, block, t0);
    float pivotAbove = 0.0f, weightTonnes = 0.0f;
    const bool analyzed = AnalyzeHull(boat, t0, pivotAbove, weightTonnes);
    const float timeScale = block->GetFloat(df::kOceanTimeScale, t0);
    float oceanZ = 0.0f;
    {
        // Mesh builds on render threads read the ocean node's transform too.
        std::lock_guard<std::mutex> lock(ocean->meshMutex);
        oceanZ = oceanNode->GetNodeTM(t0).GetTrans().z;
    }
    const df::BoatFootprint footprint = df::MakeBoatFootprint(half.x, half.y);
    // How far the pivot rides above the water. A hull with its pivot 3 above the waterline and a
    // draft setting of 0.5 gives 3.5. Without an analysis, a quarter of the box centre's height is
    // subtracted instead.
    const float pivotOffset = analyzed ? pivotAbove + settings.buoyancyDraft
                                       : settings.buoyancyDraft - 0.25f * box.Center().z;

    const size_t frames = static_cast<size_t>(count);
    std::vector<df::BuoyancyTarget> targets(frames);
    std::vector<Matrix3> parentInverse(frames);
    std::vector<TimeValue> times(frames);
    for (int m = 0; m < count; ++m) {
        const TimeValue t = (start + m) * tpf;
        times[size_t(m)] = t;
        INode* parent = boat->GetParentNode();
        // The keys are written in the parent's space, so its inverse is kept for each frame; the
        // parent may be moving.
        if (parent != nullptr && !parent->IsRootNode())
            parentInverse[size_t(m)] = Inverse(parent->GetNodeTM(t));
        const Matrix3 tm = boat->GetNodeTM(t);
        // Local +Y is the bow. The heading is the angle of its horizontal part, so a boat facing
        // world +Y has a quarter turn.
        const Point3 forward = tm.VectorTransform(Point3(0.0f, 1.0f, 0.0f));
        df::BoatWaterHeights water;
        {
            // Render threads build the ocean's meshes from the same spectrum.
            std::lock_guard<std::mutex> lock(ocean->meshMutex);
            // Evaluate overwrites the one spectrum the ocean owns, so the sampling below must stay
            // under the same lock. At tick 4800 and a time scale of 0.5, the waves are those of
            // 0.5 s.
            ocean->spectrum.Evaluate(GetOceanSpectrumParams(block, t),
                                     float(double(t) / TIME_TICKSPERSEC) * timeScale, true);
            water = df::SampleBoatWaterHeights(ocean->spectrum, s, footprint, tm.GetTrans().x,
                                               tm.GetTrans().y, std::atan2(forward.y, forward.x));
        }
        df::BuoyancyTarget& target = targets[size_t(m)];
        const float still = oceanZ;
        target.bow = pivotOffset + still + water.bow;
        target.stern = pivotOffset + still + water.stern;
        // Averages the four water heights: 0.4, 0.2, 0.1 and 0.3 give 0.25, before the still level
        // and the pivot offset are added.
        target.mean =
            (water.bow + water.stern + water.starboard + water.port) * 0.25f + still + pivotOffset;
        // The slope between the two sides, 2 * armX apart. It is positive when the water is higher
        // at port: a difference of 0.2 over a width of 2 gives about 0.1 rad.
        target.roll = std::atan2(water.port - water.starboard, 2.0f * footprint.armX);
        target.boatZ = tm.GetTrans().z;
        target.positionX = tm.GetTrans().x;
        target.positionY = tm.GetTrans().y;
    }

    df::BuoyancyMotionParams params;
    // At least one frame per second is assumed, so the division cannot be by zero.
    params.frameDt = 1.0f / float(std::max(GetFrameRate(), 1));
    params.metresPerUnit = s;
    params.boatScale = df::BoatScaleOfLength(lengthMetres);
    params.smoothing = settings.buoyancySmoothing;
    params.halfHeight = half.z;
    params.armY = footprint.armY;
    // Takes all frames at once; its results are read below by the same frame index as targets and
    // times.
    const df::BuoyancyMotion motion = df::SolveBuoyancyMotion(params, targets);

    Control* tm = boat->GetTMController();
    Control* positionList = tm != nullptr ? EnsureListController(ip, tm, false) : nullptr;
    Control* rotationList = tm != nullptr ? EnsureListController(ip, tm, true) : nullptr;
    if (positionList == nullptr || rotationList == nullptr) {
        // Also undoes the removal of the earlier layers, so a failed bake leaves the boat as it
        // was.
        theHold.Cancel();
        return L"Error: Could not create Position/Rotation List controllers on Boat.";
    }
    Control* heave = AddBuoyancyLayer(positionList, NewDefaultPositionController());
    Control* tilt = AddBuoyancyLayer(rotationList, NewDefaultRotationController());
    if (heave == nullptr || tilt == nullptr) {
        theHold.Cancel();
        return L"Error: Could not create Position/Rotation List controllers on Boat.";
    }

    // SetValue creates keys only while animating is on. Nothing may return before AnimateOff, or
    // the user's next edits would be keyed too.
    AnimateOn();
    for (int m = 0; m < count; ++m) {
        const size_t i = size_t(m);
        // Turns the world's vertical offset into the parent's space. As a vector it ignores the
        // parent's position, which must not be added to a heave.
        Point3 offset = parentInverse[i].VectorTransform(Point3(0.0f, 0.0f, motion.offset[i]));
        heave->SetValue(times[i], &offset, 1, CTRL_ABSOLUTE);
        Matrix3 rotation;
        // Roll turns about the boat's length, Y, and pitch about its width, X. The order matters,
        // since swapping the two gives another rotation.
        rotation.RotateY(motion.roll[i]);
        rotation.RotateX(motion.pitch[i]);
        Quat q(rotation);
        tilt->SetValue(times[i], &q, 1, CTRL_ABSOLUTE);
    }
    AnimateOff();
    // Makes the first entry active again, so that moving the boat by hand edits that entry and not
    // the baked layer.
    for (Control* list : {positionList, rotationList})
        static_cast<IListControl*>(list->GetInterface(LIST_CONTROLLER_INTERFACE))->SetActive(0);
    theHold.Accept(L"QK_Ocean Bake Buoyancy");
    ip->RedrawViews(ip->GetTime());
    return BakeMessage(boat, count, start, end, analyzed, lengthMetres, weightTonnes);
}
