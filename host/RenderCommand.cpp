#include "host/RenderCommand.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <memory>
#include <string_view>

#include "host/CacheFrameFile.h"
#include "host/PngFile.h"
#include "host/RenderMemory.h"
#include "platform/max/Max.h"
#include "platform/vray/ApplicationMesh.h"
#include "platform/vray/Preview.h"
#include "platform/vray/VRayCore.h"
#include "platform/vray/VRenderObject.h"
#include "platform/win32/Text.h"
#include "solver/DurableFile.h"
#include "solver/RecordLimits.h"
#include "solver/ShortText.h"

namespace host {

namespace {

std::string Narrow(const std::wstring& text) {
    return win32host::WideToUtf8(text);
}

// The plug-in's geometric objects without render instances of their own
// (the ocean): the renderer takes their render mesh from the application.
bool RendersThroughApplicationMesh(Object* object) {
    if (object == nullptr || object->SuperClassID() != GEOMOBJECT_CLASS_ID ||
        !object->IsRenderable() || dynamic_cast<VUtils::VRenderObject*>(object) != nullptr)
        return false;
    ClassDesc* desc = ClassDirectory::Get().Find(GEOMOBJECT_CLASS_ID, object->ClassID());
    return desc != nullptr && std::wstring_view(desc->Category()) == L"Ondrix";
}

struct ApplicationGeometry {
    std::unique_ptr<VUtils::ApplicationMeshInterface> mesh;
    std::unique_ptr<VUtils::StaticMeshInterfacePrimitive> primitive;
};

// The node's render mesh at t as a static primitive in its object's place.
ApplicationGeometry AddApplicationMesh(INode* node, TimeValue t, VUtils::RayServer& server,
                                       int renderID) {
    ApplicationGeometry g;
    auto* object = static_cast<GeomObject*>(node->EvalWorldState(t).obj);
    View view;
    BOOL needDelete = FALSE;
    Mesh* mesh = object ? object->GetRenderMesh(t, node, view, needDelete) : nullptr;
    if (mesh == nullptr)
        return g;
    g.mesh = std::make_unique<VUtils::ApplicationMeshInterface>();
    const bool filled = g.mesh->Fill(*mesh);
    if (needDelete)
        delete mesh;
    if (!filled)
        return g;
    const Matrix3 tm = node->GetObjTMAfterWSM(t);
    VUtils::Transform placement;
    for (int row = 0; row < 4; ++row) {
        const Point3 r = tm.GetRow(row);
        placement.rows[row] = VUtils::Vector(r.x, r.y, r.z);
    }
    g.primitive = std::make_unique<VUtils::StaticMeshInterfacePrimitive>();
    g.primitive->init(g.mesh.get(), placement, nullptr, nullptr);
    server.addGeometry(g.primitive.get(), renderID);
    return g;
}

// A box of min x, y, z, max x, y, z, empty until something grows it.
struct WorldBox {
    float box[6] = {std::numeric_limits<float>::max(),  std::numeric_limits<float>::max(),
                    std::numeric_limits<float>::max(),  -std::numeric_limits<float>::max(),
                    -std::numeric_limits<float>::max(), -std::numeric_limits<float>::max()};
    bool Empty() const { return !(box[0] <= box[3]); }
    void Grow(const float other[6]) {
        for (int k = 0; k < 3; ++k)
            box[k] = std::min(box[k], other[k]), box[k + 3] = std::max(box[k + 3], other[k + 3]);
    }
    // The largest distance of the box from the origin along an axis.
    float Reach() const {
        float reach = 0.0f;
        for (float v : box)
            reach = std::max(reach, std::fabs(v));
        return reach;
    }
};

std::string BoxText(const WorldBox& b) {
    auto number = [](float v) {
        char text[32];
        std::snprintf(text, sizeof text, "%g", double(v));
        return std::string(text);
    };
    return "x " + number(b.box[0]) + " to " + number(b.box[3]) + ", y " + number(b.box[1]) +
           " to " + number(b.box[4]) + ", z " + number(b.box[2]) + " to " + number(b.box[5]);
}

// One node the render holds, with the primitives it gave the renderer (the
// `count` registered from the `first`-th on).
struct Rendered {
    INode* node = nullptr;
    VUtils::VRenderObject* object = nullptr;  // null for an application mesh
    VUtils::VRenderInstance* instance = nullptr;
    ApplicationGeometry applicationMesh;
    int first = 0;
    int count = 0;
};

// Every node of the scene in the renderer, from the frame's begin to its
// end: the end comes with the scene's, whichever way the command leaves.
class RenderedScene {
public:
    RenderedScene(TimeValue t, VUtils::VRayCore& core) : core_(core) {
        VUtils::RayServer& server = *core.sequence.rayserver;
        int renderID = 1;
        for (INode* node : GetCOREInterface()->AllNodes()) {
            Object* object = node->GetObjectRef();
            if (object != nullptr && RendersThroughApplicationMesh(object->FindBaseObject())) {
                Rendered r;
                r.node = node;
                r.first = server.numPrimitives();
                r.applicationMesh = AddApplicationMesh(node, t, server, renderID++);
                r.count = server.numPrimitives() - r.first;
                nodes_.push_back(std::move(r));
                continue;
            }
            auto* renderObject = dynamic_cast<VUtils::VRenderObject*>(object);
            if (renderObject == nullptr)
                continue;
            if (VUtils::VRenderInstance* instance =
                    renderObject->newRenderInstance(node, &core, renderID++)) {
                Rendered r;
                r.node = node;
                r.object = renderObject;
                r.instance = instance;
                nodes_.push_back(std::move(r));
            }
        }
        for (Rendered& r : nodes_) {
            if (r.instance != nullptr) {
                r.instance->renderBegin(t, &core);
                r.instance->frameBegin(t, &core);
            }
        }
        for (Rendered& r : nodes_) {
            if (r.instance != nullptr) {
                r.first = server.numPrimitives();
                r.instance->compileGeometry(&core);
                r.count = server.numPrimitives() - r.first;
            }
        }
    }
    ~RenderedScene() {
        for (Rendered& r : nodes_) {
            if (r.instance != nullptr) {
                r.instance->frameEnd(&core_);
                r.instance->renderEnd(&core_);
                r.object->deleteRenderInstance(r.instance);
            }
            if (r.applicationMesh.primitive)
                core_.sequence.rayserver->removeGeometry(r.applicationMesh.primitive.get());
        }
    }
    RenderedScene(const RenderedScene&) = delete;
    RenderedScene& operator=(const RenderedScene&) = delete;

    const std::vector<Rendered>& Nodes() const { return nodes_; }

private:
    VUtils::VRayCore& core_;
    std::vector<Rendered> nodes_;
};

using PreviewStageFn = int (*)(const wchar_t*, int, float*);

// The box the preview frames: what each node's liquid can fill rather than
// where its records happen to lie. The plug-in answers per node (see
// OndrixHostPreviewStage): a simulator and its whitewater by the simulator's
// domain, an ocean's whitewater by nothing of its own; every other node, and
// every node of a plug-in that cannot answer, by its geometry. A few stray
// records of a damaged frame thus never decide the framing, and a fall is
// framed alike at every frame.
WorldBox FramingBox(const RenderedScene& scene, const VUtils::RayServer& server, TimeValue t,
                    const CommandContext& context) {
    auto stageOf =
        context.pluginSymbol
            ? reinterpret_cast<PreviewStageFn>(context.pluginSymbol("OndrixHostPreviewStage"))
            : nullptr;
    WorldBox framed;
    for (const Rendered& r : scene.Nodes()) {
        float box[6];
        const int stage = stageOf ? stageOf(r.node->GetName(), t, box) : 0;
        if (stage > 0 || (stage == 0 && server.worldBox(box, r.first, r.count)))
            framed.Grow(box);
    }
    if (framed.Empty()) {
        float box[6];
        if (server.worldBox(box))
            framed.Grow(box);
    }
    return framed;
}

// Why a picture covers no pixel although the renderer held geometry.
std::string WhyNothingCovered(int frame, int width, int height, int primitives,
                              const WorldBox& framed, const VUtils::RayServer& server) {
    std::string why = "frame " + std::to_string(frame) + ": the render of " +
                      std::to_string(primitives) + " primitive(s) covers no pixel of the " +
                      std::to_string(width) + " x " + std::to_string(height) + " picture";
    WorldBox geometry;
    float box[6];
    if (server.worldBox(box))
        geometry.Grow(box);
    if (!geometry.Empty() && !(geometry.Reach() <= df::kLargestCoordinate))
        why += ": its geometry lies at " + BoxText(geometry) +
               ", farther from the origin than the renderer can place a triangle (" +
               std::to_string(static_cast<long long>(df::kLargestCoordinate)) + " units)";
    else
        why += " framed on " + BoxText(framed) + ": its geometry (" + BoxText(geometry) +
               ") lies outside the picture or is smaller than a pixel";
    return why + "; no picture was written";
}

// The folder the frame of a simulator that rendered nothing was looked for
// in, which the scene's file decides when its `output` is empty; empty for
// a node that is no simulator.
std::string MissingFrameFolder(const CommandContext& context, INode* node, int frame) {
    const std::filesystem::path file = CacheFrameFile(context, Narrow(node->GetName()), frame);
    return file.empty() ? std::string() : Quote(file.parent_path().string());
}

}  // namespace

bool RunRenderCommand(const Json& command, CommandContext& context, std::string& error) {
    if (!command.contains("frame") || !command.contains("file")) {
        error = "render needs frame and file";
        return false;
    }
    const int frame = command.at("frame").get<int>();
    const std::string file = ResolvePath(command.at("file").get<std::string>(), PathsOf(context));
    const int width = command.value("width", 640), height = command.value("height", 480);
    if (width < 1 || height < 1 || width > 8192 || height > 8192) {
        error = "render size must be 1 to 8192 pixels a side";
        return false;
    }
    const std::string view = command.value("view", std::string("front"));
    if (view != "front" && view != "top" && view != "side") {
        error = "render view must be front, top or side";
        return false;
    }
    // A folder, a device, a pipe or a read-only file is never replaced by a
    // picture.
    const std::string refusal = df::WhyNotReplaceable(HostFilePath(file));
    if (!refusal.empty()) {
        error = "cannot write the picture to " + df::ShortText(file) + ": it " + refusal;
        return false;
    }
    const TimeValue t = frame * GetTicksPerFrame();

    VUtils::RayServer server;
    VUtils::VRayCore core;
    core.sequence.rayserver = &server;
    core.sequence.motionBlurOn = command.value("motionBlur", false);
    core.frame.mbStart = t;
    core.frame.mbEnd = t + core.sequence.motionBlurDuration * GetTicksPerFrame();
    const RenderedScene scene(t, core);

    // The objects that render a cached frame give nothing when the frame has
    // no cache file (or an empty one): an empty preview would pass for one.
    std::string missing, folders;
    bool anyCached = false, anyInstance = false;
    for (const Rendered& r : scene.Nodes()) {
        if (r.instance == nullptr)
            continue;
        anyInstance = true;
        anyCached = anyCached || r.count > 0;
        if (r.count > 0)
            continue;
        missing += (missing.empty() ? "" : ", ") + Quote(Narrow(r.node->GetName()));
        const std::string folder = MissingFrameFolder(context, r.node, frame);
        if (!folder.empty() && folders.find(folder) == std::string::npos)
            folders += (folders.empty() ? " in " : " or ") + folder;
    }
    missing += folders;
    const int primitives = server.numPrimitives();
    if (primitives == 0 || (anyInstance && !anyCached)) {
        error = "frame " + std::to_string(frame) + " has nothing to render" +
                (missing.empty() ? std::string()
                                 : ": no cached frame of " + missing +
                                       " (simulate it first, or render a frame it has)");
        return false;
    }
    // Checked before the hierarchy and the picture are made.
    if (!RenderFitsInMemory(RenderMemoryNeed(width, height, server.faceCount()), error)) {
        error = "frame " + std::to_string(frame) + ": " + error;
        return false;
    }
    const WorldBox framed = FramingBox(scene, server, t, context);
    const VUtils::PreviewImage image = VUtils::RenderPreview(
        server, VUtils::FramingCamera(framed.box, view, width, height), width, height);
    long covered = 0;
    for (uint8_t c : image.covered)
        covered += c;
    // A picture of nothing would pass for a picture of the frame.
    if (covered == 0) {
        error = WhyNothingCovered(frame, width, height, primitives, framed, server);
        return false;
    }
    if (!missing.empty())
        *context.out << "render: frame " << frame << ": nothing cached for " << missing << "\n";
    if (!WritePng(HostFilePath(file), width, height, image.rgb, error))
        return false;
    *context.out << "render: frame " << frame << ", " << primitives << " primitive(s), " << covered
                 << " covered pixel(s) -> " << file << "\n";
    return true;
}

}  // namespace host
