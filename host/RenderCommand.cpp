#include "host/RenderCommand.h"

#include <memory>
#include <string_view>

#include "host/PngFile.h"
#include "platform/max/Max.h"
#include "platform/vray/ApplicationMesh.h"
#include "platform/vray/Preview.h"
#include "platform/vray/VRayCore.h"
#include "platform/vray/VRenderObject.h"
#include "platform/win32/Text.h"
#include "solver/FileKind.h"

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
    // A folder, a device or a pipe is never replaced by a picture.
    const std::string notAFile = df::WhyNotAFile(df::KindOf(HostFilePath(file)));
    if (!notAFile.empty()) {
        error = "cannot write the picture to " + file + ": it " + notAFile;
        return false;
    }
    const TimeValue t = frame * GetTicksPerFrame();

    VUtils::RayServer server;
    VUtils::VRayCore core;
    core.sequence.rayserver = &server;
    core.sequence.motionBlurOn = command.value("motionBlur", false);
    core.frame.mbStart = t;
    core.frame.mbEnd = t + core.sequence.motionBlurDuration * GetTicksPerFrame();

    struct Rendered {
        INode* node;
        VUtils::VRenderObject* object;
        VUtils::VRenderInstance* instance;
        int primitives = 0;  // what the instance gave the renderer
    };
    std::vector<Rendered> rendered;
    int renderID = 1;
    std::vector<ApplicationGeometry> applicationMeshes;
    for (INode* node : GetCOREInterface()->AllNodes()) {
        Object* object = node->GetObjectRef();
        if (object != nullptr && RendersThroughApplicationMesh(object->FindBaseObject())) {
            applicationMeshes.push_back(AddApplicationMesh(node, t, server, renderID++));
            continue;
        }
        auto* renderObject = dynamic_cast<VUtils::VRenderObject*>(object);
        if (renderObject == nullptr)
            continue;
        if (VUtils::VRenderInstance* instance =
                renderObject->newRenderInstance(node, &core, renderID++))
            rendered.push_back({node, renderObject, instance});
    }
    for (const Rendered& r : rendered) {
        r.instance->renderBegin(t, &core);
        r.instance->frameBegin(t, &core);
    }
    for (Rendered& r : rendered) {
        const int before = server.numPrimitives();
        r.instance->compileGeometry(&core);
        r.primitives = server.numPrimitives() - before;
    }

    // The objects that render a cached frame give nothing when the frame has
    // no cache file (or an empty one): an empty preview would pass for one.
    std::string missing;
    bool anyCached = false;
    for (const Rendered& r : rendered) {
        anyCached = anyCached || r.primitives > 0;
        if (r.primitives == 0)
            missing += (missing.empty() ? "'" : ", '") + Narrow(r.node->GetName()) + "'";
    }
    const int primitives = server.numPrimitives();
    const bool nothing = primitives == 0 || (!rendered.empty() && !anyCached);
    // Only a preview that will be written is traced.
    VUtils::PreviewImage image;
    if (!nothing) {
        float box[6];
        server.worldBox(box);
        image = VUtils::RenderPreview(server, VUtils::FramingCamera(box, view, width, height),
                                      width, height);
    }

    for (const Rendered& r : rendered) {
        r.instance->frameEnd(&core);
        r.instance->renderEnd(&core);
        r.object->deleteRenderInstance(r.instance);
    }
    for (const ApplicationGeometry& g : applicationMeshes)
        if (g.primitive)
            server.removeGeometry(g.primitive.get());
    if (nothing) {
        error = "frame " + std::to_string(frame) + " has nothing to render" +
                (missing.empty() ? std::string()
                                 : ": no cached frame of " + missing +
                                       " (simulate it first, or render a frame it has)");
        return false;
    }
    if (!missing.empty())
        *context.out << "render: frame " << frame << ": nothing cached for " << missing << "\n";
    if (!WritePng(HostFilePath(file), width, height, image.rgb, error))
        return false;
    long covered = 0;
    for (uint8_t c : image.covered)
        covered += c;
    *context.out << "render: frame " << frame << ", " << primitives << " primitive(s), " << covered
                 << " covered pixel(s) -> " << file << "\n";
    return true;
}

}  // namespace host
