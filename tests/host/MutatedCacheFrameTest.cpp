// Damaged cache frames shown and rendered through the loaded plug-in, as a
// user meets them: the whitewater sample is simulated once into its default
// cache beside the scene file, and then a frame of that cache is replaced by
// mutants of a genuine frame (values turned infinite, NaN, huge or denormal,
// counts and indices changed, bytes flipped, the file cut short). Each mutant
// is read, drawn in the viewport (mesh, particles, whitewater), rendered
// through the renderer stand-in, meshed for other renderers, wetted onto a
// plane and sampled by a liquid force. None may crash, draw a sanitizer
// report or hang; hand-made damage renders exactly as the file with the
// damaged records cut out, or with its damaged velocities at rest, and a
// frame whose counts the file does not hold as a missing frame.

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "host/PngFile.h"
#include "platform/max/ParticleDrop.h"
#include "solver/NativeFilePath.h"
#include "surface/CacheFile.h"
#include "tests/host/HostProgram.h"
#include "tests/host/LoadedPluginTest.h"

namespace {

namespace fs = std::filesystem;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInfinity = std::numeric_limits<float>::infinity();
// The genuine frame of the sample's cache the mutants are made from, and the
// two frames they replace in turn (the viewport and the whitewater object
// load a frame again when the time moves to it).
constexpr int kSourceFrame = 2;
constexpr int kMutantFrames[2] = {5, 6};

std::wstring WideText(const char* ascii) {
    return std::wstring(ascii, ascii + std::strlen(ascii));
}

std::vector<uint8_t> ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const fs::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// A version-3 frame file as bytes, with the places of its sections, and the
// cuts that take records out of it the way the writer would have left them
// out: the oracle for what a damaged record must read as.
class FrameBytes {
public:
    explicit FrameBytes(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) { Locate(); }

    const std::vector<uint8_t>& Bytes() const { return bytes_; }
    uint32_t Count(int field) const { return Get<uint32_t>(12 + 4 * size_t(field)); }
    uint32_t Vertices() const { return Count(0); }
    uint32_t Indices() const { return Count(1); }
    uint32_t Whitewater() const { return Count(3); }

    size_t VertexAt(uint32_t v, int axis) const { return vertices_ + 12 * size_t(v) + 4 * axis; }
    size_t WhitewaterAt(uint32_t w, int axis) const {
        return whitewater_ + 24 * size_t(w) + 4 * axis;
    }
    size_t IndexAt(uint32_t i) const { return indices_ + 4 * size_t(i); }
    size_t QuantisationAt(int value) const { return 32 + 4 * size_t(value); }

    template <class T>
    T Get(size_t at) const {
        T value;
        std::memcpy(&value, &bytes_[at], sizeof value);
        return value;
    }
    template <class T>
    void Put(size_t at, T value) {
        std::memcpy(&bytes_[at], &value, sizeof value);
    }

    // Cuts whitewater record w with its flag byte.
    void CutWhitewater(uint32_t w) {
        std::vector<std::pair<size_t, size_t>> cuts = {{WhitewaterAt(w, 0), 24}};
        if (flagBytes_ != 0)
            cuts.push_back({flagBytes_ + w, 1});
        Cut(cuts);
        Put<uint32_t>(24, Whitewater() - 1);
        Locate();
    }

    // The length of a file that holds what its header announces.
    size_t AnnouncedLength() const {
        const uint32_t flags = Get<uint32_t>(28), version = Get<uint32_t>(8);
        const size_t v = Vertices(), i = Indices(), p = Count(2), w = Whitewater();
        if (version == 1 || version == 2)
            return 32 + 36 * v + 4 * i + 12 * p + 36 * w +
                   (version == 2 && (flags & 1) ? 12 * p : 0);
        return 72 + 24 * v + 4 * i + 6 * p + 24 * w + ((flags & 1) ? 6 * p : 0) +
               ((flags & 2) ? 4 * (p + v) : 0) + ((flags & 4) ? 4 * w : 0) + ((flags & 8) ? w : 0);
    }

    // Header field `at` set to `value`, and the file cut or filled with zero
    // bytes at its end to the length the header then announces: damage the
    // length check cannot see, which moves every section after the field's.
    void PutKeepingTheLengthRight(size_t at, uint32_t value) {
        Put<uint32_t>(at, value);
        bytes_.resize(AnnouncedLength(), 0);
        Locate();
    }

    // Every vertex velocity code 0: the surface holds still.
    void StillSurface() {
        const size_t n = Vertices();
        std::fill_n(bytes_.begin() + std::ptrdiff_t(vertices_ + 18 * n), 6 * n, uint8_t{0});
    }

    // Every whitewater velocity code 0: the whitewater holds still.
    void StillWhitewater() {
        for (uint32_t w = 0; w < Whitewater(); ++w)
            std::fill_n(bytes_.begin() + std::ptrdiff_t(WhitewaterAt(w, 0) + 12), 6, uint8_t{0});
    }

    // Cuts triangle t.
    void CutTriangle(uint32_t t) {
        Cut({{IndexAt(3 * t), 12}});
        Put<uint32_t>(16, Indices() - 3);
        Locate();
    }

    // Cuts vertex v (position, normal, velocity, colour) and every triangle
    // that uses it, and renumbers the vertices after it.
    void CutVertex(uint32_t v) {
        for (uint32_t t = Indices() / 3; t-- > 0;)
            for (int k = 0; k < 3; ++k)
                if (Get<uint32_t>(IndexAt(3 * t + k)) == v) {
                    CutTriangle(t);
                    break;
                }
        for (uint32_t i = 0; i < Indices(); ++i) {
            const uint32_t index = Get<uint32_t>(IndexAt(i));
            if (index > v)
                Put<uint32_t>(IndexAt(i), index - 1);
        }
        const uint32_t n = Vertices();
        std::vector<std::pair<size_t, size_t>> cuts = {
            {VertexAt(v, 0), 12},
            {vertices_ + 12 * size_t(n) + 6 * size_t(v), 6},
            {vertices_ + 18 * size_t(n) + 6 * size_t(v), 6}};
        if (vertexColours_ != 0)
            cuts.push_back({vertexColours_ + 4 * size_t(v), 4});
        Cut(cuts);
        Put<uint32_t>(12, n - 1);
        Locate();
    }

private:
    void Locate() {
        const uint32_t flags = Get<uint32_t>(28);
        const size_t v = Vertices(), i = Indices(), p = Count(2), w = Whitewater();
        vertices_ = 72;
        indices_ = vertices_ + 24 * v;
        whitewater_ = indices_ + 4 * i + 6 * p;
        size_t end = whitewater_ + 24 * w + ((flags & 1) ? 6 * p : 0);
        vertexColours_ = (flags & 2) ? end + 4 * p : 0;
        end += (flags & 2) ? 4 * (p + v) : 0;
        end += (flags & 4) ? 4 * w : 0;
        flagBytes_ = (flags & 8) ? end : 0;
    }

    // Cuts byte ranges, the last first so the earlier offsets hold.
    void Cut(std::vector<std::pair<size_t, size_t>> ranges) {
        std::sort(ranges.rbegin(), ranges.rend());
        for (const auto& [at, length] : ranges)
            bytes_.erase(bytes_.begin() + std::ptrdiff_t(at),
                         bytes_.begin() + std::ptrdiff_t(at + length));
    }

    std::vector<uint8_t> bytes_;
    size_t vertices_ = 0, indices_ = 0, whitewater_ = 0, vertexColours_ = 0, flagBytes_ = 0;
};

// What the plug-in made of the frame on show: the renderer's picture, and
// the meshes it hands to other renderers.
struct Outcome {
    std::string render;  // the render command's line
    std::vector<uint8_t> picture;
    int liquidFaces = 0;
    std::vector<Point3> liquidVertices;
    int whitewaterFaces = 0;
};

class MutatedCacheFrameTest : public LoadedPluginTest {
protected:
    static void SetUpTestSuite() {
        LoadedPluginTest::SetUpTestSuite();
        suite = new Suite();
        suite->folder =
            fs::temp_directory_path() / ("ondrix_mutated_frames_" + std::to_string(::getpid()));
        fs::remove_all(suite->folder);
        fs::create_directories(suite->folder);
        std::string error;
        ASSERT_TRUE(host::ReadJsonFile(std::string(ONDRIX_SAMPLES_DIR) + "/whitewater.json",
                                       suite->scene, error))
            << error;
        // As the host does with the sample: its scene file lies in the
        // folder it was copied to, and the default cache beside it.
        suite->scene["scene"]["filePath"] = (suite->folder / "whitewater.max").string();
        // Only the frames up to the one the damage is made from are needed.
        suite->scene["nodes"][0]["params"]["end_frame"] = kSourceFrame;
        // A coloured liquid: its frames end in the colour sections, after
        // every section with a count of its own.
        suite->scene["nodes"][1]["params"]["color_number"] = 1;
        BuildScene();
        std::ostringstream out;
        host::CommandContext context;
        context.out = &out;
        context.pluginSymbol = [](const char* name) { return loader->Export(name); };
        ASSERT_TRUE(host::RunCommand(host::Json::parse(R"({"command": "simulate",
                                                           "node": "Tank"})"),
                                     context, error))
            << error << out.str();
        suite->genuine = ReadFile(FramePath(kSourceFrame));
        ASSERT_GT(suite->genuine.size(), 72u);
        GetCOREInterface()->ResetScene();
    }
    static void TearDownTestSuite() {
        if (suite != nullptr) {
            std::error_code ignored;
            fs::remove_all(suite->folder, ignored);
        }
        delete suite;
        suite = nullptr;
        LoadedPluginTest::TearDownTestSuite();
    }

    void SetUp() override {
        ASSERT_FALSE(suite->genuine.empty());
        std::error_code ignored;
        for (int frame : kMutantFrames)
            fs::remove(FramePath(frame), ignored);
        BuildScene();
        // A plane under the jet, wetted by the frame, and a grid of
        // particles pushed by a liquid force that samples it.
        const host::Json extra = host::Json::parse(R"([
            {"name": "Ground", "class": "Plane", "transform": {"position": [0, 0, 1]},
             "params": {"length": 80.0, "width": 40.0, "lengthsegs": 16, "widthsegs": 8},
             "modifiers": [{"class": "QK_Wetmap",
                            "params": {"simulator": "Tank", "contact_dist": 2.0,
                                       "edge_soft": 1.0, "map_channel": 2}}]},
            {"name": "Push", "class": "QK_LiquidForce", "params": {"simulator": "Tank"}},
            {"name": "Drops", "class": "ParticleDrop", "transform": {"position": [0, 0, 30]},
             "params": {"count_x": 4, "count_y": 4, "spacing": 5.0, "start_frame": 4,
                        "forces": ["Push"]}}])");
        std::string error;
        ASSERT_TRUE(host::BuildNodes(extra, false, error)) << error;
        context_.out = &out_;
        context_.tempFolder = suite->folder.string();
        context_.pluginSymbol = [](const char* name) { return loader->Export(name); };
    }
    void TearDown() override { GetCOREInterface()->ResetScene(); }

    static void BuildScene() {
        GetCOREInterface()->ResetScene();
        std::string error;
        ASSERT_TRUE(host::ApplySceneSettings(suite->scene["scene"], error)) << error;
        ASSERT_TRUE(host::BuildNodes(suite->scene["nodes"], false, error)) << error;
    }
    static fs::path FramePath(int frame) {
        char name[32];
        std::snprintf(name, sizeof name, "Tank_%04d.qkc", frame);
        return suite->folder / "Ondrix_Cache" / "whitewater" / name;
    }

    bool Run(const std::string& text) {
        std::string error;
        const bool ok = host::RunCommand(host::Json::parse(text), context_, error);
        if (!ok)
            out_ << "refused: " << error << "\n";
        return ok;
    }

    // Shows the frame at the time of `frame` (which draws the viewport),
    // renders it, and builds the meshes other renderers take; then wets the
    // plane and lets the liquid force sample it.
    Outcome Exercise(int frame, const std::string& view = "top", bool motionBlur = false) {
        Outcome outcome;
        const std::string at = std::to_string(frame);
        EXPECT_TRUE(Run(R"({"command": "setTime", "frame": )" + at + "}"));
        const fs::path picture = suite->folder / "mutant.png";
        fs::remove(picture);
        out_.str("");
        // A frame with nothing left to show is refused with the reason and
        // writes no picture; the reason is part of the outcome compared.
        Run(R"({"command": "render", "frame": )" + at +
            R"(, "width": 40, "height": 30, "view": ")" + view + R"(", "motionBlur": )" +
            (motionBlur ? "true" : "false") + R"(, "file": ")" + picture.string() + R"("})");
        outcome.render = out_.str();
        outcome.render = outcome.render.substr(0, outcome.render.find(" ->"));
        outcome.picture = ReadFile(picture);

        const TimeValue t = frame * GetTicksPerFrame();
        View view3d;
        if (Mesh* mesh = RenderMeshOf(L"Tank", t, view3d)) {
            outcome.liquidFaces = mesh->getNumFaces();
            for (int v = 0; v < mesh->getNumVerts(); ++v)
                outcome.liquidVertices.push_back(mesh->getVert(v));
        }
        if (Mesh* mesh = RenderMeshOf(L"Spray", t, view3d))
            outcome.whitewaterFaces = mesh->getNumFaces();

        Run(R"({"command": "mapChannel", "node": "Ground", "channel": 2, "frame": )" + at + "}");
        // A new gravity releases the particles again, so they pass through
        // the frame once more.
        gravity_ = gravity_ == 1.0f ? 1.5f : 1.0f;
        EXPECT_TRUE(Run(R"({"command": "set", "node": "Drops", "param": "gravity", "value": )" +
                        std::to_string(gravity_) + "}"));
        if (INode* drops = GetCOREInterface()->GetINodeByName(L"Drops"))
            drops->EvalWorldState((frame + 1) * GetTicksPerFrame());
        return outcome;
    }

    // What the host program prints for the scene's render command of frame
    // 5, with `frameFile` in that frame's place; the program must end well.
    static std::string RenderThroughHostProgram(const std::vector<uint8_t>& frameFile,
                                                bool motionBlur) {
        host::Json scene = suite->scene;
        scene["scene"]["filePath"] = "whitewater.max";
        scene["commands"] = host::Json::array({{{"command", "render"},
                                                {"frame", 5},
                                                {"view", "top"},
                                                {"width", 64},
                                                {"height", 48},
                                                {"motionBlur", motionBlur},
                                                {"file", "{temp}/frame_5.png"}}});
        const fs::path sceneFile = suite->folder / "render_frame_5.json";
        std::ofstream(sceneFile) << scene.dump(1);
        WriteFile(FramePath(5), frameFile);
        const hosttest::HostRun run =
            hosttest::HostScratch("mutated_render").Run("--verbose " + sceneFile.string());
        EXPECT_EQ(run.status, 0) << run.output;
        return run.output;
    }

    // The render command's line of what the host program printed.
    static std::string RenderLine(const std::string& output) {
        const size_t line = output.find("render: frame 5");
        EXPECT_NE(line, std::string::npos) << output;
        return line == std::string::npos ? std::string()
                                         : output.substr(line, output.find(" ->", line) - line);
    }

    static Mesh* RenderMeshOf(const wchar_t* name, TimeValue t, View& view) {
        INode* node = GetCOREInterface()->GetINodeByName(name);
        auto* object = node ? dynamic_cast<GeomObject*>(node->EvalWorldState(t).obj) : nullptr;
        BOOL needDelete = FALSE;
        return object ? object->GetRenderMesh(t, node, view, needDelete) : nullptr;
    }

    struct Suite {
        fs::path folder;
        host::Json scene;
        std::vector<uint8_t> genuine;
    };
    static inline Suite* suite = nullptr;

    std::ostringstream out_;
    host::CommandContext context_;
    float gravity_ = 1.0f;
};

// Whatever a read of a file gives when it succeeds: nothing but usable
// records, the arrays of each kind aligned.
void ExpectUsableFrame(const df::FrameData& frame) {
    auto usable = [](const df::Vec3& p) {
        return std::fabs(p.x) <= 1e9f && std::fabs(p.y) <= 1e9f && std::fabs(p.z) <= 1e9f;
    };
    ASSERT_EQ(frame.indices.size() % 3, 0u);
    for (uint32_t index : frame.indices)
        ASSERT_LT(index, frame.vertices.size());
    for (const df::Vec3& p : frame.vertices)
        ASSERT_TRUE(usable(p));
    for (const df::Vec3& p : frame.particlePositions)
        ASSERT_TRUE(usable(p));
    for (const df::WhitewaterParticle& w : frame.whitewater)
        ASSERT_TRUE(usable(w.position) && std::isfinite(w.life) && std::isfinite(w.age));
    EXPECT_TRUE(frame.normals.empty() || frame.normals.size() == frame.vertices.size());
    EXPECT_TRUE(frame.vertexColours.empty() || frame.vertexColours.size() == frame.vertices.size());
    EXPECT_TRUE(frame.particleVelocities.empty() ||
                frame.particleVelocities.size() == frame.particlePositions.size());
    EXPECT_TRUE(frame.particleColours.empty() ||
                frame.particleColours.size() == frame.particlePositions.size());
}

// ---- Hand-made damage ----

struct Damage {
    const char* name;
    // Damages the genuine file, and cuts from a second copy what the damage
    // must read as; a cut to nothing means the frame must read as missing.
    std::function<void(FrameBytes& damaged, FrameBytes& expected)> make;
    bool missing = false;
    // Rendered with motion blur, where moving values show.
    bool motionBlur = false;
    // What the application's log says of the damaged file, if anything.
    const char* logged = nullptr;
};

void PrintTo(const Damage& d, std::ostream* os) {
    *os << d.name;
}

class HandMadeDamage : public MutatedCacheFrameTest, public testing::WithParamInterface<Damage> {};

// The damaged frame shows and renders exactly as the genuine frame with the
// damaged records cut out, or as a missing frame when nothing of it can be
// read: the same picture, the same meshes.
TEST_P(HandMadeDamage, RendersAsTheFrameWithoutTheDamagedRecords) {
    FrameBytes damaged(suite->genuine), expected(suite->genuine);
    GetParam().make(damaged, expected);
    const fs::path damagedFile = FramePath(kMutantFrames[0]);
    WriteFile(damagedFile, damaged.Bytes());
    GetCOREInterface()->Log()->Clear();
    const Outcome got = Exercise(kMutantFrames[0], "top", GetParam().motionBlur);
    if (GetParam().logged != nullptr) {
        const std::vector<LogSys::Entry> entries = GetCOREInterface()->Log()->Entries();
        const bool said = std::any_of(entries.begin(), entries.end(), [&](const auto& entry) {
            return entry.type == SYSLOG_WARN &&
                   entry.text.find(damagedFile.filename().wstring()) != std::wstring::npos &&
                   entry.text.find(WideText(GetParam().logged)) != std::wstring::npos;
        });
        EXPECT_TRUE(said) << "the log does not say \"" << GetParam().logged << "\"";
    }
    df::FrameData read;
    const bool readable = df::ReadCacheFrame(df::NativeFilePath::Of(damagedFile), read);
    EXPECT_NE(readable, GetParam().missing);
    if (readable)
        ExpectUsableFrame(read);

    // The same frame number and time, so the same shutter, motion and hash
    // draws: the frame is shown anew from the other one.
    EXPECT_TRUE(Run(R"({"command": "setTime", "frame": 4})"));
    if (GetParam().missing)
        fs::remove(damagedFile);
    else
        WriteFile(damagedFile, expected.Bytes());
    const Outcome want = Exercise(kMutantFrames[0], "top", GetParam().motionBlur);
    EXPECT_EQ(got.render, want.render);
    EXPECT_TRUE(got.picture == want.picture) << "the pictures differ";
    EXPECT_EQ(got.liquidFaces, want.liquidFaces);
    EXPECT_EQ(got.liquidVertices.size(), want.liquidVertices.size());
    EXPECT_TRUE(got.liquidVertices == want.liquidVertices) << "the liquid meshes differ";
    EXPECT_EQ(got.whitewaterFaces, want.whitewaterFaces);
    if (!GetParam().missing) {
        // Both the liquid and its whitewater still render.
        EXPECT_NE(got.render.find(", 2 primitive(s)"), std::string::npos) << got.render;
        EXPECT_GT(got.liquidFaces, 0);
        EXPECT_GT(got.whitewaterFaces, 0);
    }
}

// The first and the last whitewater record, the first and a middle vertex.
uint32_t Middle(const FrameBytes& f) {
    return f.Vertices() / 2;
}

INSTANTIATE_TEST_SUITE_P(
    Files, HandMadeDamage,
    testing::Values(
        Damage{"TwoWhitewaterRecordsAtTheLargestFloat",
               [](FrameBytes& d, FrameBytes& e) {
                   const uint32_t last = d.Whitewater() - 1;
                   d.Put(d.WhitewaterAt(0, 0), 3.4e38f);
                   d.Put(d.WhitewaterAt(last, 2), -3.4e38f);
                   e.CutWhitewater(last);
                   e.CutWhitewater(0);
               }},
        Damage{"WhitewaterRecordNotANumber",
               [](FrameBytes& d, FrameBytes& e) {
                   d.Put(d.WhitewaterAt(3, 1), kNaN);
                   e.CutWhitewater(3);
               }},
        Damage{"TwoVerticesAtTheLargestFloat",
               [](FrameBytes& d, FrameBytes& e) {
                   d.Put(d.VertexAt(0, 0), 3.4e38f);
                   d.Put(d.VertexAt(Middle(d), 1), 3.4e38f);
                   e.CutVertex(Middle(e));
                   e.CutVertex(0);
               }},
        Damage{"OneVertexNotANumber",
               [](FrameBytes& d, FrameBytes& e) {
                   d.Put(d.VertexAt(Middle(d), 2), kNaN);
                   e.CutVertex(Middle(e));
               }},
        Damage{"OneVertexInfinite",
               [](FrameBytes& d, FrameBytes& e) {
                   d.Put(d.VertexAt(7, 0), -kInfinity);
                   e.CutVertex(7);
               }},
        Damage{"VertexFarOutsideTheLiquid",
               [](FrameBytes& d, FrameBytes& e) {
                   d.Put(d.VertexAt(Middle(d) + 1, 2), 5.0e6f);
                   e.CutVertex(Middle(e) + 1);
               }},
        // Inside the readers' coordinate bound and within a domain of the
        // liquid, but far beyond where its surface reaches.
        Damage{"VertexWithinTheCoordinatesFarFromTheLiquid",
               [](FrameBytes& d, FrameBytes& e) {
                   d.Put(d.VertexAt(Middle(d), 0), 1.9e5f);
                   e.CutVertex(Middle(e));
               },
               false, false, "vertices left out"},
        Damage{"TriangleNamingAMissingVertex",
               [](FrameBytes& d, FrameBytes& e) {
                   d.Put(d.IndexAt(31), d.Vertices());
                   e.CutTriangle(10);
               }},
        Damage{"QuantisationOriginNotANumber",
               [](FrameBytes& d, FrameBytes&) { d.Put(d.QuantisationAt(1), kNaN); }, true},
        Damage{"WhitewaterTimeScaleInfinite",
               [](FrameBytes& d, FrameBytes&) { d.Put(d.QuantisationAt(9), kInfinity); }, true},
        // A count the file cannot hold moves every section after it.
        Damage{"OneWhitewaterRecordTooMany",
               [](FrameBytes& d, FrameBytes&) { d.Put<uint32_t>(24, d.Whitewater() + 1); }, true,
               false, "header announces"},
        Damage{"OneParticleTooMany",
               [](FrameBytes& d, FrameBytes&) { d.Put<uint32_t>(20, d.Count(2) + 1); }, true, false,
               "header announces"},
        Damage{"OneTriangleTooFew",
               [](FrameBytes& d, FrameBytes&) { d.Put<uint32_t>(16, d.Indices() - 3); }, true,
               false, "header announces"},
        // A velocity scale beyond any speed: the frame shows, still.
        Damage{"VertexVelocityScaleBeyondAnySpeed",
               [](FrameBytes& d, FrameBytes& e) {
                   d.Put(d.QuantisationAt(6), 1e7f);
                   e.StillSurface();
               },
               false, true, "vertex velocities"},
        Damage{"WhitewaterVelocityScaleBeyondAnySpeed",
               [](FrameBytes& d, FrameBytes& e) {
                   d.Put(d.QuantisationAt(8), 1e6f);
                   e.StillWhitewater();
               },
               false, true, "whitewater velocities"},
        Damage{"VertexVelocityScaleNotANumber",
               [](FrameBytes& d, FrameBytes& e) {
                   d.Put(d.QuantisationAt(6), kNaN);
                   e.StillSurface();
               },
               false, true, "vertex velocities"},
        Damage{"CutShortInsideTheVertices",
               [](FrameBytes& d, FrameBytes&) {
                   std::vector<uint8_t> cut = d.Bytes();
                   cut.resize(d.VertexAt(Middle(d), 0));
                   d = FrameBytes(cut);
               },
               true}),
    [](const auto& info) { return std::string(info.param.name); });

// Damage as a user meets it, through the host program: a damaged frame of
// the sample's cache rendered by the scene's render command. The program
// ends well and prints what the frame with the damaged records cut out
// renders to: both the liquid and the whitewater, the same pixels covered.
TEST_F(MutatedCacheFrameTest, HostProgramRendersDamagedFramesAsTheRestOfTheFrame) {
    auto renderLine = [](const std::vector<uint8_t>& frameFile) {
        return RenderLine(RenderThroughHostProgram(frameFile, false));
    };
    FrameBytes twoRecords(suite->genuine), withoutThem(suite->genuine);
    twoRecords.Put(twoRecords.WhitewaterAt(0, 0), 3.4e38f);
    twoRecords.Put(twoRecords.WhitewaterAt(1, 1), 3.4e38f);
    withoutThem.CutWhitewater(1);
    withoutThem.CutWhitewater(0);
    const std::string damaged = renderLine(twoRecords.Bytes());
    EXPECT_NE(damaged.find(", 2 primitive(s)"), std::string::npos) << damaged;
    EXPECT_EQ(damaged, renderLine(withoutThem.Bytes()));

    FrameBytes nanVertex(suite->genuine), withoutIt(suite->genuine);
    nanVertex.Put(nanVertex.VertexAt(nanVertex.Vertices() / 3, 0), kNaN);
    withoutIt.CutVertex(withoutIt.Vertices() / 3);
    const std::string holed = renderLine(nanVertex.Bytes());
    EXPECT_NE(holed.find(", 2 primitive(s)"), std::string::npos) << holed;
    EXPECT_EQ(holed.find(", 0 covered"), std::string::npos) << holed;
    EXPECT_EQ(holed, renderLine(withoutIt.Bytes()));
}

// Through the host program as a user renders with motion blur: a velocity
// scale beyond any speed (one float of a genuine frame) leaves the program's
// picture as the frame whose velocities are all 0 gives it, liquid and
// whitewater in place, and the log names the velocities it left out.
TEST_F(MutatedCacheFrameTest, HostProgramRendersVelocitiesBeyondAnySpeedWithoutMotionBlur) {
    struct Case {
        int scaleAt;
        float scale;
        void (FrameBytes::*still)();
        const char* logged;
    };
    for (const Case& c : {Case{6, 1e7f, &FrameBytes::StillSurface, "vertex velocities"},
                          Case{8, 1e6f, &FrameBytes::StillWhitewater, "whitewater velocities"}}) {
        SCOPED_TRACE(c.logged);
        FrameBytes damaged(suite->genuine), still(suite->genuine);
        damaged.Put(damaged.QuantisationAt(c.scaleAt), c.scale);
        (still.*c.still)();
        const std::string output = RenderThroughHostProgram(damaged.Bytes(), true);
        const std::string line = RenderLine(output);
        EXPECT_NE(line.find(", 2 primitive(s)"), std::string::npos) << line;
        EXPECT_EQ(line.find(", 0 covered"), std::string::npos) << line;
        EXPECT_EQ(line, RenderLine(RenderThroughHostProgram(still.Bytes(), true)));
        EXPECT_NE(output.find("warning [Ondrix]"), std::string::npos) << output;
        EXPECT_NE(output.find(c.logged), std::string::npos) << output;
    }
}

// The pixels of a picture the render covered: the backdrop is a grey
// gradient with a little more blue, which no shaded face is.
std::vector<uint8_t> CoveredPixels(const std::vector<uint8_t>& picture, const fs::path& at) {
    if (picture.empty())
        return {};
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
    std::string error;
    EXPECT_TRUE(host::ReadPng(at.string(), width, height, rgb, error)) << error;
    std::vector<uint8_t> covered(rgb.size() / 3);
    for (size_t p = 0; p < covered.size(); ++p) {
        const uint8_t r = rgb[3 * p], g = rgb[3 * p + 1], b = rgb[3 * p + 2];
        covered[p] = !(r == g && b == r + 10 && r >= 30 && r <= 70);
    }
    return covered;
}

// Damage that moves every section after a count, with the file's length
// made to fit: the reader cannot tell it from a genuine file. Where the mesh
// itself stays in place, the preview still shows every pixel of the liquid
// (whatever the shifted sections after it make of the whitewater); where
// nothing is left to show, the render fails with the reason. No render
// reports a picture of nothing as written.
struct ShiftedSections {
    const char* name;
    size_t field;
    std::function<uint32_t(const FrameBytes&)> value;
    bool meshInPlace;
};

void PrintTo(const ShiftedSections& c, std::ostream* os) {
    *os << c.name;
}

class LiquidStaysInSight : public MutatedCacheFrameTest,
                           public testing::WithParamInterface<ShiftedSections> {};

TEST_P(LiquidStaysInSight, AfterSectionsMovedWithTheLengthMadeToFit) {
    const ShiftedSections& c = GetParam();
    const fs::path frameFile = FramePath(kMutantFrames[0]);
    const fs::path picture = suite->folder / "mutant.png";
    // The liquid alone, as the genuine frame renders it.
    WriteFile(frameFile, suite->genuine);
    for (const char* type : {"spray", "foam", "bubble"})
        ASSERT_TRUE(Run(std::string(R"({"command": "set", "node": "Spray", "param": ")") + type +
                        R"(_enable", "value": false})"));
    const Outcome liquid = Exercise(kMutantFrames[0]);
    const std::vector<uint8_t> liquidPixels = CoveredPixels(liquid.picture, picture);
    ASSERT_FALSE(liquidPixels.empty()) << liquid.render;
    for (const char* type : {"spray", "foam", "bubble"})
        ASSERT_TRUE(Run(std::string(R"({"command": "set", "node": "Spray", "param": ")") + type +
                        R"(_enable", "value": true})"));

    FrameBytes damaged(suite->genuine);
    damaged.PutKeepingTheLengthRight(c.field, c.value(damaged));
    WriteFile(frameFile, damaged.Bytes());
    EXPECT_TRUE(Run(R"({"command": "setTime", "frame": 4})"));
    const Outcome got = Exercise(kMutantFrames[0]);
    const std::vector<uint8_t> pixels = CoveredPixels(got.picture, picture);
    if (got.picture.empty()) {
        EXPECT_FALSE(c.meshInPlace) << got.render;
        EXPECT_NE(got.render.find("refused: "), std::string::npos) << got.render;
        return;
    }
    EXPECT_EQ(got.render.find(", 0 covered"), std::string::npos) << got.render;
    if (c.meshInPlace) {
        ASSERT_EQ(pixels.size(), liquidPixels.size());
        size_t hidden = 0;
        for (size_t p = 0; p < pixels.size(); ++p)
            hidden += liquidPixels[p] != 0 && pixels[p] == 0;
        EXPECT_EQ(hidden, 0u) << got.render;
    }
}

uint32_t OneLess(const FrameBytes& f, int field) {
    return f.Count(field) - 1;
}

INSTANTIATE_TEST_SUITE_P(
    Files, LiquidStaysInSight,
    testing::Values(ShiftedSections{"OneParticleTooFew", 20,
                                    [](const FrameBytes& f) { return OneLess(f, 2); }, true},
                    ShiftedSections{"OneParticleTooMany", 20,
                                    [](const FrameBytes& f) { return f.Count(2) + 1; }, true},
                    ShiftedSections{"OneWhitewaterRecordTooFew", 24,
                                    [](const FrameBytes& f) { return OneLess(f, 3); }, true},
                    ShiftedSections{"OneWhitewaterRecordTooMany", 24,
                                    [](const FrameBytes& f) { return f.Whitewater() + 1; }, true},
                    ShiftedSections{"WhitewaterCountOf65535", 24,
                                    [](const FrameBytes&) { return 65535u; }, true},
                    ShiftedSections{"HalfTheParticles", 20,
                                    [](const FrameBytes& f) { return f.Count(2) / 2; }, true},
                    ShiftedSections{"OneTriangleTooFew", 16,
                                    [](const FrameBytes& f) { return f.Indices() - 3; }, true},
                    ShiftedSections{"OneVertexTooFew", 12,
                                    [](const FrameBytes& f) { return OneLess(f, 0); }, false},
                    ShiftedSections{"VersionTwo", 8, [](const FrameBytes&) { return 2u; }, false},
                    ShiftedSections{"VersionOne", 8, [](const FrameBytes&) { return 1u; }, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Through the host program as a user renders the scene: a vertex read
// within every fixed bound but far from the liquid, and a particle count
// one too low with the file's length made to fit, leave the liquid in the
// picture; neither is a picture of nothing.
TEST_F(MutatedCacheFrameTest, HostProgramShowsTheLiquidOfAFrameWithAStrayRecord) {
    FrameBytes stray(suite->genuine);
    stray.Put(stray.VertexAt(stray.Vertices() / 2, 0), 1.9e5f);
    FrameBytes shifted(suite->genuine);
    shifted.PutKeepingTheLengthRight(20, shifted.Count(2) - 1);
    for (const FrameBytes* damaged : {&stray, &shifted}) {
        const std::string line = RenderLine(RenderThroughHostProgram(damaged->Bytes(), false));
        EXPECT_NE(line.find(", 2 primitive(s)"), std::string::npos) << line;
        EXPECT_EQ(line.find(", 0 covered"), std::string::npos) << line;
    }
}

// ---- Random damage ----

// How a mutant differs from the genuine file.
enum class Mutation {
    kPositionValue,
    kQuantisationValue,
    kHeaderCount,
    kTriangleIndex,
    kCutShort,
    kBitsFlipped,
    kFlagsOrVersion,
    kCodesAndTypeBytes,
};

// Mutants of one file from one seed; only the engine's raw 64-bit draws are
// used, so the mutants are the same with every standard library.
class Mutator {
public:
    explicit Mutator(uint64_t seed) : random_(seed) {}

    std::vector<uint8_t> Mutate(const std::vector<uint8_t>& genuine, Mutation mutation) {
        const FrameBytes file(genuine);
        std::vector<uint8_t> bytes = genuine;
        switch (mutation) {
            case Mutation::kPositionValue: {
                const size_t at =
                    Below(2) == 0 ? file.VertexAt(uint32_t(Below(file.Vertices())), Axis())
                                  : file.WhitewaterAt(uint32_t(Below(file.Whitewater())), Axis());
                Put(bytes, at, Special());
                break;
            }
            case Mutation::kQuantisationValue:
                Put(bytes, file.QuantisationAt(int(Below(10))), Special());
                break;
            case Mutation::kHeaderCount: {
                const int field = int(Below(4));
                const uint32_t count = file.Count(field);
                const uint32_t counts[] = {0,           count - 1,   count + 1,
                                           count * 2,   count / 2,   0x7FFFFFFFu,
                                           0x80000000u, 0xFFFFFFFFu, uint32_t(random_())};
                Put(bytes, 12 + 4 * size_t(field), counts[Below(std::size(counts))]);
                break;
            }
            case Mutation::kTriangleIndex: {
                const uint32_t indices[] = {file.Vertices(), file.Vertices() - 1, 0xFFFFFFFFu,
                                            uint32_t(random_()), 0};
                for (uint64_t n = 1 + Below(4); n > 0; --n)
                    Put(bytes, file.IndexAt(uint32_t(Below(file.Indices()))),
                        indices[Below(std::size(indices))]);
                break;
            }
            case Mutation::kCutShort:
                bytes.resize(Below(bytes.size()));
                break;
            case Mutation::kBitsFlipped:
                for (uint64_t n = 1 + Below(8); n > 0; --n)
                    bytes[Below(bytes.size())] ^= uint8_t(1u << Below(8));
                break;
            case Mutation::kFlagsOrVersion:
                if (Below(2) == 0)
                    Put(bytes, 28, file.Get<uint32_t>(28) ^ (1u << Below(6)));
                else
                    Put(bytes, 8, uint32_t(Below(5)));
                break;
            case Mutation::kCodesAndTypeBytes: {
                // Anything after the vertex positions: normals, velocities,
                // indices, particle codes, whitewater codes and type bytes.
                const size_t body = 72 + 12 * size_t(file.Vertices());
                for (uint64_t n = 1 + Below(16); n > 0; --n)
                    Put(bytes, body + 2 * Below((bytes.size() - body) / 2), uint16_t(random_()));
                break;
            }
        }
        return bytes;
    }

private:
    uint64_t Below(uint64_t n) { return n == 0 ? 0 : random_() % n; }
    int Axis() { return int(Below(3)); }
    float Special() {
        const float values[] = {kNaN,    -kNaN,   kInfinity, -kInfinity, FLT_MAX, -FLT_MAX,
                                3.4e38f, 1e20f,   -1e20f,    2e9f,       -5e6f,   2.5e5f,
                                1e-40f,  -1e-45f, 0.0f,      -0.0f};
        return values[Below(std::size(values))];
    }
    template <class T>
    static void Put(std::vector<uint8_t>& bytes, size_t at, T value) {
        if (at + sizeof value <= bytes.size())
            std::memcpy(&bytes[at], &value, sizeof value);
    }

    std::mt19937_64 random_;
};

struct MutationCase {
    const char* name;
    Mutation mutation;
};

void PrintTo(const MutationCase& c, std::ostream* os) {
    *os << c.name;
}

class RandomDamage : public MutatedCacheFrameTest,
                     public testing::WithParamInterface<MutationCase> {};

constexpr int kMutantsPerKind = 8;

// Every mutant is read in the three modes, shown, rendered from one of the
// three views, meshed, wetted and sampled: half of them with the settings a
// user starts with, half with every post-processing step at work
// (smoothing, leveling of a viscous liquid, decimation for the viewport,
// particles and whitewater drawn). Any may be refused; a read that succeeds
// holds only usable records.
TEST_P(RandomDamage, NeverFailsAndReadsAsUsableFrames) {
    const Mutation mutation = GetParam().mutation;
    Mutator mutator(0x34c0ffee + uint64_t(mutation));
    const char* views[] = {"top", "front", "side"};
    for (int i = 0; i < kMutantsPerKind; ++i) {
        if (i == kMutantsPerKind / 2) {
            for (const char* setting :
                 {R"("smooth_mesh", "value": 3)", R"("viscosity", "value": 0.35)",
                  R"("viewport_detail", "value": 30.0)", R"("show_particles", "value": true)",
                  R"("show_whitewater", "value": true)"})
                ASSERT_TRUE(Run(std::string(R"({"command": "set", "node": "Tank", "param": )") +
                                setting + "}"))
                    << out_.str();
        }
        const int at = kMutantFrames[i % 2];
        WriteFile(FramePath(at), mutator.Mutate(suite->genuine, mutation));
        SCOPED_TRACE("mutant " + std::to_string(i));
        for (int mode = 0; mode < 3; ++mode) {
            df::FrameData frame;
            if (df::ReadCacheFrame(df::NativeFilePath::Of(FramePath(at)), frame, mode == 1,
                                   mode == 2))
                ExpectUsableFrame(frame);
        }
        Exercise(at, views[i % 3]);
        ASSERT_FALSE(HasFailure());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Mutants, RandomDamage,
    testing::Values(MutationCase{"PositionValue", Mutation::kPositionValue},
                    MutationCase{"QuantisationValue", Mutation::kQuantisationValue},
                    MutationCase{"HeaderCount", Mutation::kHeaderCount},
                    MutationCase{"TriangleIndex", Mutation::kTriangleIndex},
                    MutationCase{"CutShort", Mutation::kCutShort},
                    MutationCase{"BitsFlipped", Mutation::kBitsFlipped},
                    MutationCase{"FlagsOrVersion", Mutation::kFlagsOrVersion},
                    MutationCase{"CodesAndTypeBytes", Mutation::kCodesAndTypeBytes}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
