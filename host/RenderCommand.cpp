#include "host/RenderCommand.h"

#include "host/PngFile.h"
#include "platform/max/Max.h"
#include "platform/vray/Preview.h"
#include "platform/vray/VRayCore.h"
#include "platform/vray/VRenderObject.h"

namespace host {

bool RunRenderCommand(const Json& command, CommandContext& context, std::string& error) {
    if (!command.contains("frame") || !command.contains("file")) {
        error = "render needs frame and file";
        return false;
    }
    const int frame = command.at("frame").get<int>();
    const std::string file = ExpandPath(command.at("file").get<std::string>(), context);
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
    const TimeValue t = frame * GetTicksPerFrame();

    VUtils::RayServer server;
    VUtils::VRayCore core;
    core.sequence.rayserver = &server;
    core.sequence.motionBlurOn = command.value("motionBlur", false);
    core.frame.mbStart = t;
    core.frame.mbEnd = t + core.sequence.motionBlurDuration * GetTicksPerFrame();

    struct Rendered {
        VUtils::VRenderObject* object;
        VUtils::VRenderInstance* instance;
    };
    std::vector<Rendered> rendered;
    int renderID = 1;
    for (INode* node : GetCOREInterface()->AllNodes()) {
        Object* object = node->GetObjectRef();
        auto* renderObject = dynamic_cast<VUtils::VRenderObject*>(object);
        if (renderObject == nullptr)
            continue;
        if (VUtils::VRenderInstance* instance =
                renderObject->newRenderInstance(node, &core, renderID++))
            rendered.push_back({renderObject, instance});
    }
    for (const Rendered& r : rendered) {
        r.instance->renderBegin(t, &core);
        r.instance->frameBegin(t, &core);
    }
    for (const Rendered& r : rendered)
        r.instance->compileGeometry(&core);

    float box[6] = {-1, -1, -1, 1, 1, 1};
    const int primitives = server.numPrimitives();
    if (primitives > 0)
        server.worldBox(box);
    const VUtils::PreviewImage image = VUtils::RenderPreview(
        server, VUtils::FramingCamera(box, view, width, height), width, height);

    for (const Rendered& r : rendered) {
        r.instance->frameEnd(&core);
        r.instance->renderEnd(&core);
        r.object->deleteRenderInstance(r.instance);
    }
    if (!WritePng(file, width, height, image.rgb, error))
        return false;
    long covered = 0;
    for (uint8_t c : image.covered)
        covered += c;
    *context.out << "render: frame " << frame << ", " << primitives << " primitive(s), " << covered
                 << " covered pixel(s) -> " << file << "\n";
    return true;
}

}  // namespace host
