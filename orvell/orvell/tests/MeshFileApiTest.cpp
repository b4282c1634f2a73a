// Mesh files through the engine interface: the reader registry the engine sets up at start-up,
// one mesh from a file, and whole files imported into the current scene.

#include "ApiTestHelpers.h"

#include <orvell/orvell/ObjectApi.h>

#include <orvell/io/meshio/MeshIo.h>
#include <orvell/light/LightServices.h>
#include <orvell/rendercontext/RenderContextApi.h>
#include <orvell/rendercontext/RenderContextNode.h>
#include <orvell/scene/Scene.h>
#include <orvell/shape/PolygonMesh.h>

#include <orvellcommon/base/Error.h>
#include <orvellcommon/base/PathManager.h>
#include <orvellcommon/tests/TestHelpers.h>

#include <gtest/gtest.h>

#include <string>

using namespace Orvell;
using OrvellApiTest::ApiHolder;

namespace
{
// Group "first": a quad and a triangle over vertices 1..5; group "second": one triangle over
// vertices 6..8, two units away along x.
const char* kTwoGroups =
    "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 2 0.5 0\n"
    "v 4 0 0\nv 5 0 0\nv 4 1 1\n"
    "g first\nf 1 2 3 4\nf 2 5 3\n"
    "g second\nf 6 7 8\n";

// Each test gets its own fixture object and with it a new temporary directory, so files written by
// one test are not seen by another.
struct MeshFileApiTest : OrvellApiTest::CpuApiTest
{
    std::string write(const std::string& name, const std::string& text)
    {
        // Returns the full path, since mesh files are opened exactly as named.
        const std::string path = dir.path() + "/" + name;
        OrvellTest::writeFile(path, text);
        return path;
    }

    OrvellTest::TempDir dir;
};
}  // namespace

TEST_F(MeshFileApiTest, StartUpRegistersTheObjReaderAndTheLightServices)
{
    ASSERT_NE(api.impl(), nullptr);
    // The reader is found by the name's extension alone; no such file has to exist.
    EXPECT_NE(MeshIo::getInstance()->getFunc("/some/where/model.obj"), nullptr);
    EXPECT_EQ(MeshIo::getInstance()->getFunc("/some/where/model.ply"), nullptr);
    const LightServices& services = getLightServices();
    EXPECT_NE(services.getTextureIndex, nullptr);
    EXPECT_NE(services.sampleTexture, nullptr);
    EXPECT_NE(services.getAverageRadiance, nullptr);
}

TEST_F(MeshFileApiTest, TheRegistryGoesWithTheLastEngine)
{
    // The registry is shared by the whole process and the fixture's engine already holds it, so
    // the checks compare with these starting values instead of fixed numbers.
    const s32 refs = MeshIo::getInstance()->getRefCount();
    const u64 entries = MeshIo::getInstance()->getNumEntries();
    {
        // The second engine takes one reference and adds one entry. It is destroyed at the end of
        // this block, which gives the reference back.
        ApiHolder other(create(DEVICE_CPU, 64, 64, 0));
        EXPECT_EQ(MeshIo::getInstance()->getRefCount(), refs + 1);
        EXPECT_EQ(MeshIo::getInstance()->getNumEntries(), entries + 1);
    }
    EXPECT_EQ(MeshIo::getInstance()->getRefCount(), refs);
}

TEST_F(MeshFileApiTest, TheFirstShapeOfTheFileIsReturnedNamed)
{
    const std::string path = write("two.obj", kTwoGroups);
    ShapeBase* shape = CreateMeshFromFile(api.get(), "loaded", path.c_str(), 0.f);
    ASSERT_NE(shape, nullptr);
    EXPECT_EQ(getLastError(api.get()), 0);
    EXPECT_STREQ(shape->getName(), "loaded");
    // A quad counts as one face, so group "first" has 2 faces over 5 vertices. The triangle of
    // group "second" is not part of the result.
    EXPECT_EQ(shape->getNumFaces(), 2);
    EXPECT_EQ(static_cast<PolygonMesh*>(shape)->getNumVertices(), 5u);
    // The temporary scene let go: the caller holds the shape alone.
    EXPECT_EQ(shape->getRefCount(), 0);
    releaseObject(shape);
}

TEST_F(MeshFileApiTest, ReadingAMeshLeavesNothingBehind)
{
    const std::string path = write("two.obj", kTwoGroups);
    // The file is written before the starting total is taken. The mesh is released in the same
    // statement that creates it, so any difference afterwards is memory the reader kept.
    const u64 before = OrvellApiTest::trackedBytes();
    releaseObject(CreateMeshFromFile(api.get(), "m", path.c_str(), 0.f));
    EXPECT_EQ(OrvellApiTest::trackedBytes(), before);
}

TEST_F(MeshFileApiTest, FilesThatGiveNoMeshReportWhy)
{
    // The file can be read but holds no faces, so there is no mesh and also no error: null comes
    // with code 0.
    const std::string noFaces = write("empty.obj", "# only vertices\nv 0 0 0\nv 1 0 0\n");
    // The only face names vertex 9 of 3 and is dropped, which leaves the file without a mesh. This
    // too gives null with code 0.
    const std::string badIndices = write("bad.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 9\n");
    const std::string missing = dir.path() + "/missing.obj";
    // The content is valid for the OBJ reader, but the reader is chosen by the extension.
    const std::string otherKind = write("model.ply", kTwoGroups);
    struct Case
    {
        std::string path;
        int code;
        const char* message;
    };
    const Case cases[] = {
        {missing, 3, "mesh file could not be opened"},
        {otherKind, 1, "no mesh reader for this file"},
        {noFaces, 0, ""},
        {badIndices, 0, ""},
    };
    // The two cases with code 0 follow two that fail, so they also show that an earlier code and
    // message do not linger.
    for (const Case& c : cases)
    {
        OrvellApiTest::clearLog();
        EXPECT_EQ(CreateMeshFromFile(api.get(), "m", c.path.c_str(), 0.f), nullptr) << c.path;
        EXPECT_EQ(getLastError(api.get()), c.code) << c.path;
        EXPECT_STREQ(getLastErrorMessage(api.get()), c.message) << c.path;
    }
    // The returned code does not say which file was missing or why faces were lost; the log does.
    OrvellApiTest::clearLog();
    CreateMeshFromFile(api.get(), "m", missing.c_str(), 0.f);
    EXPECT_TRUE(OrvellApiTest::logContains("Obj Not Found (" + missing + ")"));
    CreateMeshFromFile(api.get(), "m", badIndices.c_str(), 0.f);
    EXPECT_TRUE(OrvellApiTest::logContains("faces with missing or out-of-range indices dropped"));

    EXPECT_EQ(CreateMeshFromFile(api.get(), "m", nullptr, 0.f), nullptr);
    EXPECT_EQ(getLastError(api.get()), OV_ERROR_NULL);
}

TEST_F(MeshFileApiTest, TheFileIsOpenedAsNamedNotThroughTheSearchPaths)
{
    // A bare name is not looked up under the search prefixes or the texture folders.
    const std::string path = write("two.obj", kTwoGroups);
    // The folder is on the search path and holds the file, yet the bare name still fails with code
    // 3.
    PathManager::getInstance()->addPath((dir.path() + "/").c_str());
    EXPECT_EQ(CreateMeshFromFile(api.get(), "m", "two.obj", 0.f), nullptr);
    EXPECT_EQ(getLastError(api.get()), 3);
}

TEST_F(MeshFileApiTest, ImportNeedsACurrentScene)
{
    const std::string path = write("two.obj", kTwoGroups);
    // No render context has been made current, so there is no scene to import into.
    ImportMeshFile(api.get(), nullptr, path.c_str(), 0.f);
    EXPECT_EQ(getLastError(api.get()), 1);
    EXPECT_STREQ(getLastErrorMessage(api.get()), "no current scene");
}

TEST_F(MeshFileApiTest, ImportAttachesEveryShapeAndFitsThemToTheTargetSize)
{
    const std::string path = write("two.obj", kTwoGroups);
    RenderContextNode* context = CreateRenderContext(api.get(), "rc");
    setCurrent(api.get(), context);
    // The scene is not made current by hand: creating it on the current context is enough for the
    // import to find it.
    Scene* scene = CreateScene(api.get(), "s", context);
    ASSERT_NE(scene, nullptr);

    // Size 0: the shapes keep their transforms.
    ImportMeshFile(api.get(), nullptr, path.c_str(), 0.f);
    EXPECT_EQ(getLastError(api.get()), 0);
    // One shape for each group of the file, where CreateMeshFromFile returns only the first.
    ASSERT_EQ(scene->getShapes().size(), 2u);
    float box[6] = {};
    getSceneAabb(api.get(), box);
    EXPECT_FLOAT_EQ(box[0], 0.f);
    EXPECT_FLOAT_EQ(box[3], 5.f);
    EXPECT_FLOAT_EQ(box[5], 1.f);
    for (TransformNode* node : scene->getShapes())
        EXPECT_EQ(node->getRefCount(), 0) << "held by the scene alone";

    // Size 2: centred at the origin, the largest extent (x, 5 units) becomes 2.
    Scene* fitted = CreateScene(api.get(), "fitted", context);
    // Goes into "fitted", since creating that scene replaced the previous one in the context.
    ImportMeshFile(api.get(), nullptr, path.c_str(), 2.f);
    EXPECT_EQ(getLastError(api.get()), 0);
    ASSERT_EQ(fitted->getShapes().size(), 2u);
    getSceneAabb(api.get(), box);
    // Unscaled, the box is 5 by 1 by 1. The scale is 2 / 5 = 0.4, so the half extents become 2.5 *
    // 0.4 = 1 along x and 0.5 * 0.4 = 0.2 along y and z, around the origin.
    const float expected[6] = {-1.f, -0.2f, -0.2f, 1.f, 0.2f, 0.2f};
    // Centring and scaling round the values, so they are compared with a tolerance.
    for (int i = 0; i < 6; ++i)
        EXPECT_NEAR(box[i], expected[i], 1e-5f) << i;

    // A missing file attaches nothing and reports its status.
    Scene* third = CreateScene(api.get(), "third", context);
    ImportMeshFile(api.get(), nullptr, (dir.path() + "/missing.obj").c_str(), 2.f);
    EXPECT_EQ(getLastError(api.get()), 3);
    EXPECT_TRUE(third->getShapes().empty());

    releaseObject(third);
    releaseObject(fitted);
    releaseObject(scene);
}

TEST_F(MeshFileApiTest, ImportOfAFlatFileWithoutExtentKeepsTheTransforms)
{
    // Every vertex at one point: no extent to scale by.
    const std::string path = write("point.obj", "v 1 2 3\nv 1 2 3\nv 1 2 3\nf 1 2 3\n");
    RenderContextNode* context = CreateRenderContext(api.get(), "rc");
    setCurrent(api.get(), context);
    Scene* scene = CreateScene(api.get(), "s", context);
    ImportMeshFile(api.get(), nullptr, path.c_str(), 2.f);
    // Has to stop the test on failure, because begin() is dereferenced below.
    ASSERT_EQ(scene->getShapes().size(), 1u);
    float scale[4] = {};
    ASSERT_EQ(get4f(api.get(), *scene->getShapes().begin(), "scale", scale), 4);
    // Fitting would divide the target size 2 by an extent of 0. The scale stays 1 because such a
    // file is left as it is.
    EXPECT_EQ(scale[0], 1.f);
    releaseObject(scene);
}
