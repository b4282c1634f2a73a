// The OBJ and material-library readers: meshes per group and material, materials and textures
// from libraries, subdivision tags, fitting to a size, and broken files.
#include "ObjTestSupport.h"

#include <orvell/material/defaultmaterialsystem/DefaultMaterialSystem.h>
#include <orvell/material/graphmaterialsystem/GraphMaterialSystem.h>

#include "ClTestEnvironment.h"

#include <orvellcommon/base/Error.h>
#include <orvellcommon/io/imagedecode/ImageDecode.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <sys/stat.h>

using namespace Orvell;
using namespace ObjTest;

namespace
{
int readObj(Fixture& f, const std::string& path, float size = 0.f)
{
    ObjIoFunc reader;
    return reader.read(path.c_str(), nullptr, f.scene.get(), size, -1);
}

int errorCodeOf(const std::function<void()>& call)
{
    try
    {
        call();
    }
    catch (const Exception& e)
    {
        return e.getCode();
    }
    return -1;
}

void writeExr(const std::string& path)
{
    const float rgba[4] = {0.25f, 0.5f, 0.75f, 1.f};
    ASSERT_TRUE(ImageDecode::WriteExrRgba(path, rgba, 1, 1, false));
}

const char* kCube =
    "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 0 0 1\nv 1 0 1\nv 1 1 1\nv 0 1 1\n"
    "vt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\n"
    "vn 0 0 -1\nvn 0 0 1\n";
}  // namespace

TEST(ObjReader, GroupsMaterialsTexturesAndTagsLoadIntoTheScene)
{
    Fixture f;
    mkdir((f.dir.path() + "/maps").c_str(), 0700);
    writeExr(f.dir.path() + "/maps/wood.exr");
    f.write("lib.mtl",
            "# library\nnewmtl red\nKd 0.8 0.1 0.1\nmap_Kd -s 2 2 1 maps/wood.exr\nNs 20\n"
            "newmtl blue\nKd 0.5\nd 0.3\nmap_Ks missing.png\nillum 2\n");
    const std::string obj = f.write("scene.obj",
                                    std::string(kCube) +
                                        "mtllib lib.mtl\n"
                                        "g front\nusemtl red\n"
                                        "f 1/1/1 2/2/1 3/3/1 4/4/1\n"
                                        "f 1/1/1 2/2/1 3/3/1\n"
                                        "g back\nusemtl blue\n"
                                        "f 5 6 7 8\n"          // no normals although the file has some
                                        "g side\nusemtl nothere\n"
                                        "f 2/2 6 7/3\n"        // mixed texture coordinates
                                        "t crease 2/1/0 4 5 2.5\n"  // vertices 5 and 6 of 'back'
                                        "t corner 1/1/0 1 3.0\n"    // vertex 2: 'front' and 'side'
                                        "t hole 1/0/0 2\n"          // the third face: 'back'
                                        "t crease 2/1/0 0 7 1.0\n"  // no mesh uses both
                                        "t creasemethod 0/0/1 chaikin\n"
                                        "t interpolateboundary 1/0/0 2\n"
                                        "t smoothtriangles 0/0/1 smooth\n");
    ASSERT_EQ(readObj(f, obj), 0);

    ASSERT_EQ(f.materials->m_materials.size(), 2u);
    Material* red = f.material("red");
    Material* blue = f.material("blue");
    ASSERT_NE(red, nullptr);
    ASSERT_NE(blue, nullptr);
    ASSERT_EQ(red->m_kd.getType(), MaterialParameter::TYPE_TEX);
    EXPECT_EQ(red->m_kd.getTexture(), f.textures->getTexture(0));
    EXPECT_FLOAT_EQ(red->m_kd.getValue().x, 0.8f);
    EXPECT_FLOAT_EQ(red->m_kd.getValue().w, 1.f);
    float4 scale;
    ASSERT_TRUE(red->m_kd.getModifier(MaterialParameter::MODIFIER_SCALE, &scale));
    EXPECT_EQ(scale.x, 2.f);
    EXPECT_EQ(scale.z, 1.f);
    EXPECT_EQ(scale.w, 0.f);
    EXPECT_EQ(red->m_ns.getValue().y, 20.f);
    EXPECT_EQ(blue->m_kd.getValue().x, 0.5f);
    EXPECT_EQ(blue->m_kd.getValue().y, 0.f);
    EXPECT_EQ(blue->m_kd.getValue().w, 1.f);
    EXPECT_FLOAT_EQ(blue->m_mapD.getValue().w, 0.3f);
    ASSERT_EQ(blue->m_ks.getType(), MaterialParameter::TYPE_TEX_NAME);
    EXPECT_STREQ(blue->m_ks.getTexName(), "missing.png");
    EXPECT_EQ(f.textures->getNumTextures(), 1);

    std::vector<PolygonMesh*> m = f.meshes();
    ASSERT_EQ(m.size(), 3u);
    PolygonMesh* back = m[0];
    PolygonMesh* front = m[1];
    PolygonMesh* side = m[2];
    EXPECT_STREQ(back->getName(), "back");
    EXPECT_STREQ(front->getName(), "front");
    EXPECT_STREQ(side->getName(), "side");

    EXPECT_EQ(front->getNumFaces(), 2);
    EXPECT_EQ(front->getNumVertices(), 4u);
    EXPECT_EQ(front->getNumNormals(), 1u);
    EXPECT_EQ(front->getNumUvs(0), 4);
    EXPECT_EQ(front->getFaceMaterial(0), red);
    EXPECT_EQ(front->getFace(1)->m_v[3], 2);

    EXPECT_EQ(back->getNumFaces(), 1);
    EXPECT_EQ(back->getNumVertices(), 4u);
    EXPECT_EQ(back->getFaceMaterial(0), blue);
    EXPECT_EQ(back->getFace(0)->m_n[0], -1);
    EXPECT_EQ(back->getNumUvs(0), 0);

    // Corners without a texture coordinate share one extra (0, 0) entry.
    EXPECT_EQ(side->getNumFaces(), 1);
    EXPECT_EQ(side->getFaceMaterial(0), nullptr);
    ASSERT_EQ(side->getNumUvs(0), 3);
    EXPECT_EQ(side->getFace(0)->m_t[1], 2);

    ASSERT_EQ(back->getCreaseEdges().getSize(), 1u);
    EXPECT_EQ(back->getCreaseEdges()[0].x, 0);
    EXPECT_EQ(back->getCreaseEdges()[0].y, 1);
    EXPECT_EQ(back->getCreaseWeights()[0], 2.5f);
    ASSERT_EQ(back->getHoles().getSize(), 1u);
    EXPECT_EQ(back->getHoles()[0], 0);
    ASSERT_EQ(front->getCornerVertexArray().getSize(), 1u);
    EXPECT_EQ(front->getCornerVertexArray()[0], 1);
    EXPECT_EQ(front->getCornerWeightArray()[0], 3.f);
    ASSERT_EQ(side->getCornerVertexArray().getSize(), 1u);
    EXPECT_EQ(side->getCornerVertexArray()[0], 0);
    EXPECT_EQ(front->getCreaseEdges().getSize(), 0u);
    EXPECT_EQ(front->getHoles().getSize(), 0u);
    for (PolygonMesh* mesh : m)
    {
        EXPECT_EQ(mesh->getCreaseMethod(), "chaikin");
        EXPECT_EQ(mesh->getTriangleSubdivisionRule(), "smooth");
        EXPECT_EQ(mesh->getBoundaryInterpolation(), 2);
        EXPECT_EQ(mesh->getFaceVaryingInterpolation(), 5);
    }
}

TEST(ObjReader, FacesAndIndicesAsWritten)
{
    Fixture f;
    const std::string obj = f.write("faces.obj",
                                    "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 0\nv 2 2\n"
                                    "f -5 -4 -3\n"
                                    "f 1 2 4 3\n"
                                    "f 1 2 4 3 5 5\n"    // more corners: triangles (no area: a fan)
                                    "f 1 2 9\n"          // outside the positions
                                    "f 0 1 2\n"          // index 0
                                    "f 1 2\n"            // too few corners
                                    "f 1/1 2/1 3/1\n"    // no texture coordinates read yet
                                    "v\nvn 1\ng\n");
    ASSERT_EQ(readObj(f, obj), 0);
    std::vector<PolygonMesh*> m = f.meshes();
    ASSERT_EQ(m.size(), 1u);
    EXPECT_STREQ(m[0]->getName(), "");
    ASSERT_EQ(m[0]->getNumFaces(), 6);
    const Face* t = m[0]->getFace(0);
    EXPECT_EQ(t->m_type, FACE_TRIANGLE);
    EXPECT_EQ(t->m_v[0], 0);
    EXPECT_EQ(t->m_v[2], 2);
    EXPECT_EQ(t->m_v[3], 2);
    EXPECT_EQ(m[0]->getFace(1)->m_type, FACE_QUAD);
    EXPECT_EQ(m[0]->getFace(1)->m_v[3], 2);
    // The face of six corners keeps every one of them.
    std::vector<int> uses(5, 0);
    for (int face = 2; face < 6; ++face)
    {
        EXPECT_EQ(m[0]->getFace(face)->m_type, FACE_TRIANGLE);
        for (int c = 0; c < 3; ++c)
            ++uses[u64(m[0]->getFace(face)->m_v[c])];
    }
    for (int v = 0; v < 5; ++v)
        EXPECT_GT(uses[u64(v)], 0) << v;
    // A position of two numbers has z 0; the list reaches to the largest index used.
    ASSERT_EQ(m[0]->getNumVertices(), 5u);
    EXPECT_EQ(m[0]->getVertexPtr()[4].z, 0.f);
    EXPECT_EQ(m[0]->getVertexPtr()[4].x, 2.f);
}

TEST(ObjReader, FitsEveryMeshOnItsOwnCopyOfThePositions)
{
    Fixture f;
    const std::string obj = f.write("fit.obj",
                                    "v 0 0 0\nv 10 0 0\nv 10 5 5\nv 0 5 0\nv 20 5 0\n"
                                    "g a\nf 1 2 3 4\n"
                                    "g b\nf 2 5 3\n");
    ASSERT_EQ(readObj(f, obj, 2.f), 0);
    std::vector<PolygonMesh*> m = f.meshes();
    ASSERT_EQ(m.size(), 2u);
    auto range = [](PolygonMesh* mesh, int axis, float& lo, float& hi) {
        lo = 1e30f;
        hi = -1e30f;
        for (u64 i = 0; i < mesh->getNumVertices(); ++i)
        {
            const float4 p = mesh->getVertexPtr()[i];
            const float v = axis == 0 ? p.x : axis == 1 ? p.y : p.z;
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
    };
    float lo, hi;
    range(m[0], 0, lo, hi);
    EXPECT_FLOAT_EQ(lo, -1.f);
    EXPECT_FLOAT_EQ(hi, 1.f);
    range(m[0], 1, lo, hi);
    EXPECT_FLOAT_EQ(lo, -0.5f);
    EXPECT_FLOAT_EQ(hi, 0.5f);
    // Mesh b's vertex range (positions 2 to 5 of the file) spans x 0..20 and z 0..5 in the
    // original positions, untouched by a's fit.
    range(m[1], 0, lo, hi);
    EXPECT_FLOAT_EQ(lo, -1.f);
    EXPECT_FLOAT_EQ(hi, 1.f);
    range(m[1], 2, lo, hi);
    EXPECT_FLOAT_EQ(lo, -0.25f);
    EXPECT_FLOAT_EQ(hi, 0.25f);
}

TEST(ObjReader, BrokenFilesGiveTheirStatus)
{
    Fixture f;
    LogCapture log;
    EXPECT_EQ(readObj(f, f.dir.path() + "/mesh.OBJ"), 1);
    EXPECT_EQ(readObj(f, f.dir.path() + "/none.obj"), 3);
    EXPECT_NE(log.text().find("Obj Not Found (" + f.dir.path() + "/none.obj)\n"), std::string::npos);

    // A failed tag check ends the read; meshes made before stay in the scene.
    const std::string bad = f.write("bad.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\ng a\nf 1 2 3\ng b\n"
                                               "t crease 2/1/0 0 1 -1\nf 1 2 3\n");
    EXPECT_EQ(errorCodeOf([&] { readObj(f, bad); }), 4);
    EXPECT_NE(std::string(getLastErrorMessage()).find("w >= 0.f"), std::string::npos);
    ASSERT_EQ(f.meshes().size(), 1u);
    EXPECT_STREQ(f.meshes()[0]->getName(), "a");

    // Tags that do not match their format are ignored; a hole with a weight too.
    Fixture g;
    const std::string odd = g.write("odd.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n"
                                               "t hole 1/0/0 0 1.5\nt crease 2/1/0 0\nt corner 2/1/0 0 1 2\n"
                                               "t creasemethod 0/0/1 sharp\nt interpolateboundary 1/0/0 3\nt\n");
    ASSERT_EQ(readObj(g, odd), 0);
    ASSERT_EQ(g.meshes().size(), 1u);
    PolygonMesh* mesh = g.meshes()[0];
    EXPECT_EQ(mesh->getHoles().getSize(), 0u);
    EXPECT_EQ(mesh->getCreaseEdges().getSize(), 0u);
    EXPECT_EQ(mesh->getCornerVertexArray().getSize(), 0u);
    EXPECT_EQ(mesh->getCreaseMethod(), "normal");
    EXPECT_EQ(mesh->getBoundaryInterpolation(), 0);
}

// A position beyond float range (1e40): the faces on it are dropped with a log line, the others
// make a mesh whose positions are all finite and whose hierarchy builds.
TEST(ObjReader, FacesOnPositionsBeyondFloatRangeAreDropped)
{
    const std::string obj = std::string(LUMETRA_OBJ_DATA) + "/inf-vertex.obj";
    for (float size : {0.f, 2.f})
    {
        Fixture f;
        LogCapture log;
        ASSERT_EQ(readObj(f, obj, size), 0);
        ASSERT_EQ(f.meshes().size(), 1u);
        PolygonMesh* mesh = f.meshes()[0];
        EXPECT_EQ(mesh->getNumFaces(), 1);
        for (u64 i = 0; i < mesh->getNumVertices(); ++i)
            EXPECT_TRUE(isFinitePosition(mesh->getVertexPtr()[i])) << i;
        EXPECT_NE(log.text().find("Obj: 2 faces on positions beyond float range dropped (" + obj + ")\n"),
                  std::string::npos)
            << log.text();
        mesh->computeAabbsForElements();
        EXPECT_EQ(mesh->compile(), 0);
        if (size > 0.f)
        {
            // The remaining face spans y and z from 0 to 1: fitted into [-1, 1].
            float hi = -1e30f;
            for (u64 i = 0; i < mesh->getNumVertices(); ++i)
                hi = std::max(hi, mesh->getVertexPtr()[i].z);
            EXPECT_FLOAT_EQ(hi, 1.f);
        }
    }
}

// Lines are read whole, whatever their length: an over-long comment stays a comment, however it
// ends, and the statement after it is read.
TEST(ObjReader, LongLinesAreReadWhole)
{
    Fixture f;
    const std::string comment = "#" + std::string(4094, 'x') + "f 1 2 3\n";
    const std::string obj = f.write("long.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\n" + comment + comment + "f 1 3 2\n");
    ASSERT_EQ(readObj(f, obj), 0);
    ASSERT_EQ(f.meshes().size(), 1u);
    ASSERT_EQ(f.meshes()[0]->getNumFaces(), 1);
    EXPECT_EQ(f.meshes()[0]->getFace(0)->m_v[1], 2);
}

namespace
{
// The area of a mesh's faces (quads as their two triangles over corner 0), each counted
// unsigned, and whether every face is wound along the first face's normal.
struct MeshArea
{
    double area = 0.0;
    bool oneWinding = true;
};

MeshArea areaOf(PolygonMesh* mesh)
{
    MeshArea out;
    const float4* p = mesh->getVertexPtr();
    double first[3] = {0.0, 0.0, 0.0};
    bool haveFirst = false;
    for (int face = 0; face < mesh->getNumFaces(); ++face)
    {
        const Face* f = mesh->getFace(face);
        for (int k = 1; k + 1 < f->getNumCorners(); ++k)
        {
            const float4 a = p[f->m_v[0]], b = p[f->m_v[k]], c = p[f->m_v[k + 1]];
            const double u[3] = {double(b.x) - a.x, double(b.y) - a.y, double(b.z) - a.z};
            const double v[3] = {double(c.x) - a.x, double(c.y) - a.y, double(c.z) - a.z};
            const double n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
            out.area += 0.5 * std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
            if (!haveFirst)
            {
                std::copy(n, n + 3, first);
                haveFirst = true;
            }
            else if (n[0] * first[0] + n[1] * first[1] + n[2] * first[2] <= 0.0)
                out.oneWinding = false;
        }
    }
    return out;
}

// Corner i of a polygon names position, texture coordinate and normal i, so attributes that
// follow their corners keep equal indices.
std::string polygonLine(int first, int count)
{
    std::string line = "f";
    for (int i = first; i < first + count; ++i)
        line += " " + std::to_string(i) + "/" + std::to_string(i) + "/" + std::to_string(i);
    return line + "\n";
}

// Positions 1-5: a convex pentagon in z = 0 (area 21); 6-11: an L in the plane x = 10 starting at
// its inner corner's neighbour, which a fan from the first corner would cover wrongly (area 7);
// 12-15: a quad in z = -5 (area 6); 16-22: an arrow in z = 2 wound clockwise, concave at two
// corners (area 10).
const char* kPolygonPositions = "v 0 0 0\nv 4 0 0\nv 5 3 0\nv 2 5 0\nv -1 3 0\n"
                                "v 10 4 1\nv 10 1 1\nv 10 1 4\nv 10 0 4\nv 10 0 0\nv 10 4 0\n"
                                "v 0 0 -5\nv 3 0 -5\nv 3 2 -5\nv 0 2 -5\n"
                                "v 0 3 2\nv 3 3 2\nv 3 4 2\nv 5 2 2\nv 3 0 2\nv 3 1 2\nv 0 1 2\n";
const double kPolygonAreas[4] = {21.0, 7.0, 6.0, 10.0};
}  // namespace

// Faces of more than four corners become triangles over the same corners: no corner and no area
// is lost, concave outlines are cut along their inside, texture coordinates and normals follow
// their corners, and the triangles stay in the face's group with its material and holes.
TEST(ObjReader, LargerFacesBecomeTrianglesOfTheSameArea)
{
    Fixture f;
    f.write("p.mtl", "newmtl red\nKd 1 0 0\nnewmtl blue\nKd 0 0 1\n");
    std::string attributes;
    for (int i = 1; i <= 22; ++i)
        attributes += "vt " + std::to_string(i) + " 0\nvn 0 0 " + std::to_string(i) + "\n";
    const std::string head = std::string(kPolygonPositions) + attributes + "mtllib p.mtl\n";
    const std::string polygons = head + "g a\nusemtl red\n" + polygonLine(1, 5) + "g b\n" + polygonLine(6, 6) +
                                 "g c\nusemtl blue\n" + polygonLine(12, 4) + "g d\n" + polygonLine(16, 7) +
                                 "t hole 1/0/0 3\n";
    // The same outlines cut into triangles by hand.
    const std::string triangles = head + "g a\nusemtl red\nf 1 2 3\nf 1 3 4\nf 1 4 5\n" +
                                  "g b\nf 10 11 6\nf 10 6 7\nf 10 7 8\nf 10 8 9\n" +
                                  "g c\nusemtl blue\nf 12 13 14 15\n" +
                                  "g d\nf 16 17 21\nf 16 21 22\nf 17 18 19\nf 17 19 21\nf 21 19 20\n";
    testing::internal::CaptureStdout();
    ASSERT_EQ(readObj(f, f.write("polygons.obj", polygons)), 0);
    const std::string console = testing::internal::GetCapturedStdout();
    std::vector<PolygonMesh*> split = f.meshes();
    Fixture g;
    g.write("p.mtl", "newmtl red\nKd 1 0 0\nnewmtl blue\nKd 0 0 1\n");
    ASSERT_EQ(readObj(g, g.write("triangles.obj", triangles)), 0);
    std::vector<PolygonMesh*> cut = g.meshes();
    ASSERT_EQ(split.size(), 4u);
    ASSERT_EQ(cut.size(), 4u);

    // One note for each face that was split.
    EXPECT_EQ(console, "Face has more than 4 vertices\nFace has more than 4 vertices\nFace has more than 4 vertices\n");
    const int faces[4] = {3, 4, 1, 5};
    const int corners[4] = {5, 6, 4, 7};
    for (int i = 0; i < 4; ++i)
    {
        PolygonMesh* mesh = split[u64(i)];
        ASSERT_EQ(mesh->getNumFaces(), faces[i]) << mesh->getName();
        const MeshArea area = areaOf(mesh);
        EXPECT_EQ(area.area, kPolygonAreas[i]) << mesh->getName();
        EXPECT_EQ(area.area, areaOf(cut[u64(i)]).area) << mesh->getName();
        EXPECT_TRUE(area.oneWinding) << mesh->getName();
        EXPECT_TRUE(areaOf(cut[u64(i)]).oneWinding) << mesh->getName();
        EXPECT_EQ(mesh->getFace(0)->m_type, i == 2 ? FACE_QUAD : FACE_TRIANGLE) << mesh->getName();
        std::vector<int> uses(u64(corners[i]), 0);
        for (int face = 0; face < mesh->getNumFaces(); ++face)
        {
            const Face* t = mesh->getFace(face);
            for (int c = 0; c < t->getNumCorners(); ++c)
            {
                ++uses[u64(t->m_v[c])];
                EXPECT_EQ(t->m_t[c], t->m_v[c]) << mesh->getName() << " face " << face;
                EXPECT_EQ(t->m_n[c], t->m_v[c]) << mesh->getName() << " face " << face;
            }
            EXPECT_EQ(mesh->getFaceMaterial(face), f.material(i < 2 ? "red" : "blue")) << mesh->getName();
        }
        for (int v = 0; v < corners[i]; ++v)
            EXPECT_GT(uses[u64(v)], 0) << mesh->getName() << " corner " << v;
    }
    // The hole on the fourth face of the file takes all of its triangles.
    ASSERT_EQ(split[3]->getHoles().getSize(), 5u);
    for (u64 k = 0; k < 5; ++k)
        EXPECT_EQ(split[3]->getHoles()[k], s32(k));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(split[u64(i)]->getHoles().getSize(), 0u);
}

// Faces of many corners, each one line of the file, lose no corner and no area: a circle (a line
// shorter and lines much longer than 4096 characters), a star whose every second corner is
// reflex, and an arch whose inner corners all stay reflex until they are cut off.
TEST(ObjReader, ManyCorneredFacesLoseNoArea)
{
    enum Shape
    {
        CIRCLE,
        STAR,
        ARCH,
    };
    const struct
    {
        int corners;
        Shape shape;
    } cases[] = {{936, CIRCLE}, {20000, CIRCLE}, {20000, STAR}, {20000, ARCH}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.corners << " corners, shape " << c.shape);
        Fixture f;
        const int n = c.corners;
        std::string text;
        char line[96];
        for (int i = 0; i < n; ++i)
        {
            double x, z;
            if (c.shape == ARCH)
            {
                // Half an annulus: the outer arc counter-clockwise, then the inner arc back.
                const int outer = n / 2;
                const bool inner = i >= outer;
                const double angle = inner ? M_PI * (n - 1 - i) / (n - outer - 1) : M_PI * i / (outer - 1);
                x = (inner ? 40.0 : 50.0) * std::cos(angle);
                z = (inner ? 40.0 : 50.0) * std::sin(angle);
            }
            else
            {
                const double angle = 2.0 * M_PI * i / n;
                const double r = c.shape == STAR && (i % 2) != 0 ? 25.0 : 50.0;
                x = r * std::cos(angle);
                z = r * std::sin(angle);
            }
            std::snprintf(line, sizeof(line), "v %.9g 0 %.9g\n", x, z);
            text += line;
        }
        std::string face = "f";
        for (int i = n; i >= 1; --i)
            face += " " + std::to_string(i);
        EXPECT_EQ(face.size() < 4095u, n < 1000);
        testing::internal::CaptureStdout();
        ASSERT_EQ(readObj(f, f.write("polygon.obj", text + face + "\n")), 0);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "Face has more than 4 vertices\n");
        ASSERT_EQ(f.meshes().size(), 1u);
        PolygonMesh* mesh = f.meshes()[0];
        ASSERT_EQ(mesh->getNumFaces(), n - 2);
        ASSERT_EQ(mesh->getNumVertices(), u64(n));
        // The outline's own area, from the positions as stored.
        double expected = 0.0;
        const float4* p = mesh->getVertexPtr();
        for (int i = 0; i < n; ++i)
        {
            const float4 a = p[i], b = p[(i + 1) % n];
            expected += 0.5 * (double(a.z) * b.x - double(a.x) * b.z);
        }
        const MeshArea area = areaOf(mesh);
        EXPECT_NEAR(area.area, std::fabs(expected), 1e-9 * std::fabs(expected));
        if (c.shape == CIRCLE)
        {
            EXPECT_NEAR(area.area, n / 2.0 * 2500.0 * std::sin(2.0 * M_PI / n), 1e-3);
        }
        EXPECT_TRUE(area.oneWinding);
        std::vector<int> uses(u64(n), 0);
        for (int face = 0; face < n - 2; ++face)
            for (int k = 0; k < 3; ++k)
                ++uses[u64(mesh->getFace(face)->m_v[k])];
        EXPECT_EQ(std::count(uses.begin(), uses.end(), 0), 0);
    }
}

// Outlines that cross themselves, fold back or have no area still become n - 2 triangles over
// their own corners.
TEST(ObjReader, CrossingAndFlatOutlinesBecomeTrianglesOfTheirCorners)
{
    const struct
    {
        const char* positions;
        int corners;
    } cases[] = {
        // A figure of eight.
        {"v 0 0 0\nv 2 0 0\nv 2 1 0\nv 0 3 0\nv 0 4 0\nv 2 4 0\nv 2 3 0\nv 0 1 0\n", 8},
        // A star drawn in one stroke.
        {"v 0 3 0\nv 2 -3 0\nv -3 1 0\nv 3 1 0\nv -2 -3 0\nv 0 2.5 0\n", 6},
        // All on one line.
        {"v 0 0 0\nv 1 0 0\nv 2 0 0\nv 3 0 0\nv 4 0 0\n", 5},
        // Folding back on itself: out along x and back.
        {"v 0 0 0\nv 1 0 0\nv 2 0 0\nv 2 1e-3 0\nv 1 1e-3 0\nv 1 -1 0\nv 0 1 0\n", 7},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.positions);
        Fixture f;
        std::string face = "f";
        for (int i = 1; i <= c.corners; ++i)
            face += " " + std::to_string(i);
        testing::internal::CaptureStdout();
        ASSERT_EQ(readObj(f, f.write("outline.obj", std::string(c.positions) + face + "\n")), 0);
        testing::internal::GetCapturedStdout();
        ASSERT_EQ(f.meshes().size(), 1u);
        PolygonMesh* mesh = f.meshes()[0];
        ASSERT_EQ(mesh->getNumFaces(), c.corners - 2);
        std::vector<int> uses(u64(c.corners), 0);
        for (int t = 0; t < c.corners - 2; ++t)
        {
            const Face* tri = mesh->getFace(t);
            EXPECT_EQ(tri->m_type, FACE_TRIANGLE);
            EXPECT_NE(tri->m_v[0], tri->m_v[1]);
            EXPECT_NE(tri->m_v[1], tri->m_v[2]);
            EXPECT_NE(tri->m_v[0], tri->m_v[2]);
            for (int k = 0; k < 3; ++k)
                ++uses[u64(tri->m_v[k])];
        }
        EXPECT_EQ(std::count(uses.begin(), uses.end(), 0), 0);
    }
}

TEST(MtlReader, StatementsFillTheMaterialSlots)
{
    Fixture f;
    LogCapture log;
    writeExr(f.dir.path() + "/t.exr");
    const std::string lib = f.write(
        "a.mtl", "Kd 1 1 1\n"
                 "newmtl a\nmap_Kd t.exr\nKd 0.5\nd 0.3\nNs\n"
                 "map_Ks -o 1 2 t.exr\nmap_Bump t.exr\nmap_Ka nothing.exr\n"
                 "newmtl b\nmap_d gone.exr\n"
                 "map_Kd -s 1 1 1 t.exr\nmap_Kd -s 1 1 1 t.exr\nmap_Kd -s 1 1 1 t.exr\n"
                 "map_Kd -s 1 1 1 t.exr\nmap_Kd -s 5 5 5 t.exr\n"
                 "newmtl\nnewmtl " +
                 std::string(300, 'n') + "\nmap_Kd " + std::string(600, 'p') + ".png\n");
    ObjIoFunc::readMtl(lib.c_str(), nullptr, f.scene.get(), (f.dir.path() + "/").c_str());

    ASSERT_EQ(f.materials->m_materials.size(), 3u);
    Material* a = f.materials->m_materials[0];
    Material* b = f.materials->m_materials[1];
    Material* c = f.materials->m_materials[2];
    EXPECT_STREQ(a->getName(), "a");
    EXPECT_STREQ(c->getName(), "NAME_LENGTH_ERROR");
    EXPECT_EQ(f.textures->getNumTextures(), 1);
    TextureBase* t = f.textures->getTexture(0);

    // Texture first, then the value: the texture stays and the value scales it.
    EXPECT_EQ(a->m_kd.getType(), MaterialParameter::TYPE_TEX);
    EXPECT_EQ(a->m_kd.getTexture(), t);
    EXPECT_EQ(a->m_kd.getValue().x, 0.5f);
    EXPECT_EQ(a->m_kd.getValue().w, 1.f);
    EXPECT_FLOAT_EQ(a->m_mapD.getValue().x, 0.3f);
    EXPECT_FLOAT_EQ(a->m_mapD.getValue().w, 0.3f);
    EXPECT_EQ(a->m_ns.getValue().x, 0.f);
    float4 offset;
    ASSERT_TRUE(a->m_ks.getModifier(MaterialParameter::MODIFIER_OFFSET, &offset));
    EXPECT_EQ(offset.y, 2.f);
    EXPECT_EQ(a->m_bump.getTexture(), t);
    // A missing ambient map leaves a constant whose w was raised.
    EXPECT_EQ(a->m_ka.getType(), MaterialParameter::TYPE_VALUE);
    EXPECT_EQ(a->m_ka.getValue().w, 1.f);

    // Four transforms fill the slots and a fifth is dropped.
    EXPECT_EQ(b->m_mapD.getType(), MaterialParameter::TYPE_TEX_NAME);
    EXPECT_STREQ(b->m_mapD.getTexName(), "gone.exr");
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(b->m_kd.getModifierSlot(i).m_kind, MaterialParameter::MODIFIER_SCALE);
    EXPECT_EQ(b->m_kd.getModifierSlot(3).m_value.x, 1.f);
    EXPECT_EQ(b->m_kd.getTexture(), t);

    // A texture name longer than a slot holds is refused and logged.
    EXPECT_EQ(c->m_kd.getType(), MaterialParameter::TYPE_VALUE);
    EXPECT_NE(log.text().find("Texture name too long"), std::string::npos);
}

TEST(MtlReader, LibrariesWithoutBlocksMissingFilesAndUnreadableStatements)
{
    Fixture f;
    LogCapture log;
    const std::string empty = f.write("empty.mtl", "# nothing\nKd 0.1 0.2 0.3\n");
    ObjIoFunc::loadMtl(empty.c_str(), nullptr, f.scene.get());
    ASSERT_EQ(f.materials->m_materials.size(), 1u);
    EXPECT_STREQ(f.materials->m_materials[0]->getName(), " ");

    ObjIoFunc::loadMtl((f.dir.path() + "/gone.mtl").c_str(), nullptr, f.scene.get());
    EXPECT_NE(log.text().find(f.dir.path() + "/gone.mtl file not found\n"), std::string::npos);
    EXPECT_EQ(f.materials->m_materials.size(), 1u);

    // A statement that cannot be read is skipped with a log line; the rest of the library loads.
    const std::string many = f.write("many.mtl", "newmtl one\nnewmtl two\nmap_Kd -s 1 1 1\nKd 0.5 0.5 0.5\n");
    EXPECT_EQ(errorCodeOf([&] { ObjIoFunc::loadMtl(many.c_str(), nullptr, f.scene.get()); }), -1);
    ASSERT_EQ(f.materials->m_materials.size(), 3u);
    EXPECT_STREQ(f.materials->m_materials[1]->getName(), "one");
    EXPECT_STREQ(f.materials->m_materials[2]->getName(), "two");
    EXPECT_EQ(f.materials->m_materials[2]->m_kd.getValue().x, 0.5f);
    EXPECT_NE(log.text().find("Mtl: map_Kd statement skipped, no file name (" + many + ", line 3)\n"),
              std::string::npos);

    // A scene without systems reads nothing.
    Scene bare("bare");
    ObjIoFunc::loadMtl(many.c_str(), nullptr, &bare);
}

namespace
{
// Writes a one-texel EXR file of the given red value (so that the file a texture came from shows).
void writeExrOf(const std::string& path, float red)
{
    const float rgba[4] = {red, 0.f, 0.f, 1.f};
    ASSERT_TRUE(ImageDecode::WriteExrRgba(path, rgba, 1, 1, false));
}

MaterialParameter& slotOf(Material* m, const std::string& slot)
{
    return slot == "Kd" ? m->m_kd : slot == "Ks" ? m->m_ks : slot == "Ka" ? m->m_ka : slot == "d" ? m->m_mapD : m->m_bump;
}
}  // namespace

// Map statements as exporters write them, each in a material of its own named with a blank: every
// option with its own arguments, the file name the rest of the statement; a statement that cannot
// be read is skipped with a log line. Both libraries of one mtllib statement are read, and usemtl
// finds names with blanks. The same files in a folder whose path is longer than 512 characters.
TEST(MtlReader, MapStatementsAndNamesAsExportersWriteThem)
{
    using Modifier = MaterialParameter::Modifier;
    const Modifier none;
    auto scale = [](float x, float y, float z) { return Modifier{MaterialParameter::MODIFIER_SCALE, make_float4(x, y, z, 0.f)}; };
    auto offset = [](float x, float y, float z) { return Modifier{MaterialParameter::MODIFIER_OFFSET, make_float4(x, y, z, 0.f)}; };
    const struct
    {
        const char* statement;
        const char* slot;
        const char* file;     // the texture file the slot must hold, or null
        const char* name;     // the name an unresolved slot keeps, or null
        Modifier modifiers[2];
        const char* skipped;  // the reason logged for a statement skipped, or null
    } rows[] = {
        {"map_Kd -s 2 2 2 -o 0.5 0.5 0 t.exr", "Kd", "t.exr", nullptr, {scale(2, 2, 2), offset(0.5f, 0.5f, 0)}, nullptr},
        {"map_Kd -clamp on t.exr", "Kd", "t.exr", nullptr, {none, none}, nullptr},
        {"map_Kd -s 2 2 2 4k_wood.exr", "Kd", "4k_wood.exr", nullptr, {scale(2, 2, 2), none}, nullptr},
        {"map_Kd -o -0.5 +0.25 .5 -s -1 t.exr", "Kd", "t.exr", nullptr, {offset(-0.5f, 0.25f, 0.5f), scale(-1, 0, 0)}, nullptr},
        {"map_Kd -s 1 2 3 4 5 t.exr", "Kd", nullptr, "4 5 t.exr", {scale(1, 2, 3), none}, nullptr},
        {"map_Kd -blendu off -blendv on -cc off -bm 0.5 -boost 2 -texres 512 -mm 0 1 -t 0.1 -0.1 -imfchan l t.exr",
         "Kd", "t.exr", nullptr, {none, none}, nullptr},
        {"map_Kd -s 3 my  wood.exr", "Kd", "my  wood.exr", nullptr, {scale(3, 0, 0), none}, nullptr},
        {"map_Ks -o 1 t.exr", "Ks", "t.exr", nullptr, {offset(1, 0, 0), none}, nullptr},
        {"map_Ka -s 2 2 2 4k_wood.exr", "Ka", "4k_wood.exr", nullptr, {none, none}, nullptr},
        {"map_Bump -bm 0.5 t.exr", "bump", "t.exr", nullptr, {none, none}, nullptr},
        {"map_d -imfchan m gone.exr", "d", nullptr, "gone.exr", {none, none}, nullptr},
        {"map_Kd -clamp maybe t.exr", "Kd", nullptr, nullptr, {none, none}, "option -clamp without on or off"},
        {"map_Kd -mm 0.2 t.exr", "Kd", nullptr, nullptr, {none, none}, "option -mm without its 2 numbers"},
        {"map_Kd -s t.exr", "Kd", nullptr, nullptr, {none, none}, "option -s without its number"},
        {"map_Kd -s 1 1 1", "Kd", nullptr, nullptr, {none, none}, "no file name"},
        {"map_Kd -x 3 t.exr", "Kd", nullptr, nullptr, {none, none}, "unknown option -x"},
        {"map_Kd -imfchan q t.exr", "Kd", nullptr, nullptr, {none, none}, "option -imfchan without a channel letter"},
        {"map_Ka", "Ka", nullptr, nullptr, {none, none}, "no file name"},
    };
    std::string table;
    for (size_t i = 0; i < std::size(rows); ++i)
        table += "newmtl row " + std::to_string(i) + "\n" + rows[i].statement + "\n";
    table += "newmtl Mat A\nKd 1 0 0\n";
    const std::string obj = "mtllib table.mtl names.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\n"
                            "usemtl Mat A\nf 1 2 3\nusemtl  Mat\tB \nf 1 3 2\n";

    OrvellTest::TempDir top;
    const std::string deep = top.path() + "/" + std::string(200, 'd') + "/" + std::string(200, 'e') + "/" +
                             std::string(150, 'f');
    std::filesystem::create_directories(deep);
    ASSERT_GT(deep.size() + std::strlen("/4k_wood.exr"), 512u);
    for (const std::string& dir : {top.path(), deep})
    {
        SCOPED_TRACE(dir.size());
        writeExrOf(dir + "/t.exr", 0.25f);
        writeExrOf(dir + "/4k_wood.exr", 0.5f);
        writeExrOf(dir + "/my  wood.exr", 0.75f);
        OrvellTest::writeFile(dir + "/table.mtl", table);
        OrvellTest::writeFile(dir + "/names.mtl", "newmtl Mat\tB\nKd 0 0 1\n");
        OrvellTest::writeFile(dir + "/x.obj", obj);
        Fixture f;
        LogCapture log;
        ASSERT_EQ(readObj(f, dir + "/x.obj"), 0);

        const std::string path = dir + "/table.mtl";
        for (size_t i = 0; i < std::size(rows); ++i)
        {
            const auto& r = rows[i];
            SCOPED_TRACE(r.statement);
            Material* m = f.material(("row " + std::to_string(i)).c_str());
            ASSERT_NE(m, nullptr);
            const MaterialParameter& slot = slotOf(m, r.slot);
            if (r.file != nullptr)
            {
                ASSERT_EQ(slot.getType(), MaterialParameter::TYPE_TEX);
                ASSERT_NE(slot.getTexture(), nullptr);
                const float red = std::strcmp(r.file, "t.exr") == 0 ? 0.25f : std::strcmp(r.file, "4k_wood.exr") == 0 ? 0.5f : 0.75f;
                EXPECT_NEAR(slot.getTexture()->getAverage().x, red, 1e-3);
                // Node names hold up to 255 characters.
                if (dir.size() < 200)
                {
                    EXPECT_STREQ(slot.getTexture()->getName(), (dir + "/" + r.file).c_str());
                }
            }
            else if (r.name != nullptr)
            {
                ASSERT_EQ(slot.getType(), MaterialParameter::TYPE_TEX_NAME);
                EXPECT_STREQ(slot.getTexName(), r.name);
            }
            else
            {
                EXPECT_EQ(slot.getType(), MaterialParameter::TYPE_VALUE);
                EXPECT_EQ(slot.getValue().w, 0.f);
            }
            for (int k = 0; k < 4; ++k)
            {
                const Modifier want = k < 2 ? r.modifiers[k] : none;
                const Modifier& got = slot.getModifierSlot(k);
                EXPECT_EQ(got.m_kind, want.m_kind) << k;
                EXPECT_EQ(got.m_value.x, want.m_value.x) << k;
                EXPECT_EQ(got.m_value.y, want.m_value.y) << k;
                EXPECT_EQ(got.m_value.z, want.m_value.z) << k;
                EXPECT_EQ(got.m_value.w, 0.f) << k;
            }
            const std::string line = "Mtl: " + std::string(r.statement).substr(0, std::string(r.statement).find(' ')) +
                                     " statement skipped, " + (r.skipped ? r.skipped : "") + " (" + path + ", line " +
                                     std::to_string(2 * i + 2) + ")\n";
            EXPECT_EQ(log.text().find(line) != std::string::npos, r.skipped != nullptr) << line;
        }
        // Names run to the end of their statement, blanks inside kept: the faces wear their own.
        Material* a = f.material("Mat A");
        Material* b = f.material("Mat\tB");
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(f.material("Mat"), nullptr);
        const std::vector<PolygonMesh*> meshes = f.meshes();
        ASSERT_EQ(meshes.size(), 2u);
        EXPECT_EQ(meshes[0]->getFaceMaterial(0) == a ? 1 : meshes[0]->getFaceMaterial(0) == b ? 2 : 0,
                  meshes[1]->getFaceMaterial(0) == a ? 2 : meshes[1]->getFaceMaterial(0) == b ? 1 : 0);
        EXPECT_EQ(b->m_kd.getValue().z, 1.f);
    }
}

TEST(ObjReader, LibrariesResolveNextToTheObjFileOnly)
{
    Fixture f;
    mkdir((f.dir.path() + "/sub").c_str(), 0700);
    writeExr(f.dir.path() + "/sub/tex.exr");
    f.write("sub/lib.mtl", "newmtl m\nmap_Kd tex.exr\n");
    const std::string obj = f.write("sub/x.obj", "mtllib lib.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nusemtl m\nf 1 2 3\n");
    ASSERT_EQ(readObj(f, obj), 0);
    Material* m = f.material("m");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->m_kd.getType(), MaterialParameter::TYPE_TEX);
    ASSERT_EQ(f.meshes().size(), 1u);
    EXPECT_EQ(f.meshes()[0]->getFaceMaterial(0), m);

    // The OBJ's directory is not kept as a search prefix: a bare name read later does not
    // resolve into it.
    Fixture g;
    const std::string lib = g.write("other.mtl", "newmtl n\nmap_Kd tex.exr\n");
    ObjIoFunc::loadMtl(lib.c_str(), nullptr, g.scene.get());
    ASSERT_NE(g.material("n"), nullptr);
    EXPECT_EQ(g.material("n")->m_kd.getType(), MaterialParameter::TYPE_TEX_NAME);
}

TEST(ObjReader, MaterialsOfTheDefaultSystemBindByName)
{
    OrvellTest::TempDir dir;
    OrvellTest::writeFile(dir.path() + "/lib.mtl", "newmtl shiny\nKd 0.5 0.5 0.5\nNs 50\nnewmtl lamp\nKe 4 4 4\n");
    OrvellTest::writeFile(dir.path() + "/x.obj", "mtllib lib.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\n"
                                                 "usemtl shiny\nf 1 2 3\nusemtl lamp\nf 3 2 1\n");
    auto* materials = new DefaultMaterialSystem();
    auto* textures = new DefaultTextureSystem();
    {
        Scene scene("s");
        scene.setMaterialSystem(materials, ObjTest::materialOps());
        scene.setTextureSystem(textures, ObjTest::textureOps());
        materials->release();
        textures->release();
        ObjIoFunc reader;
        ASSERT_EQ(reader.read((dir.path() + "/x.obj").c_str(), nullptr, &scene, 0.f, -1), 0);
        ASSERT_EQ(scene.getShapes().size(), 2u);
        Node* shiny = materials->findMaterial("shiny");
        Node* lamp = materials->findMaterial("lamp");
        ASSERT_NE(shiny, nullptr);
        ASSERT_NE(lamp, nullptr);
        EXPECT_TRUE(materials->isEmissive(lamp));
        EXPECT_FALSE(materials->isEmissive(shiny));
        int bound = 0;
        for (TransformNode* n : scene.getShapes())
        {
            Node* m = static_cast<PolygonMesh*>(n)->getFaceMaterial(0);
            bound += m == shiny ? 1 : m == lamp ? 2 : 0;
        }
        EXPECT_EQ(bound, 3);
    }
}

TEST(ObjReader, MaterialsOfTheGraphSystemBindByName)
{
    OrvellTest::TempDir dir;
    const float rgba[4] = {0.25f, 0.5f, 0.75f, 1.f};
    ASSERT_TRUE(ImageDecode::WriteExrRgba(dir.path() + "/wood.exr", rgba, 1, 1, false));
    OrvellTest::writeFile(dir.path() + "/lib.mtl", "newmtl wood\nmap_Kd -s 2 2 2 wood.exr\nKs 1 1 1\nNs 50\n");
    OrvellTest::writeFile(dir.path() + "/x.obj", "mtllib lib.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nusemtl wood\nf 1 2 3\n");
    auto* materials = new GraphMaterialSystem();
    auto* textures = new DefaultTextureSystem();
    {
        Scene scene("s");
        scene.setMaterialSystem(materials, ObjTest::materialOps());
        scene.setTextureSystem(textures, ObjTest::textureOps());
        materials->release();
        textures->release();
        ObjIoFunc reader;
        ASSERT_EQ(reader.read((dir.path() + "/x.obj").c_str(), nullptr, &scene, 0.f, -1), 0);
        auto* wood = dynamic_cast<gm::GraphMaterialDesc*>(materials->findMaterial("wood"));
        ASSERT_NE(wood, nullptr);
        ASSERT_EQ(wood->m_surfaceShader->getShaderNodeType(), NODE_BLEND_CLOSURE);
        const gm::ShaderNodeBase* diffuse = wood->m_surfaceShader->getInput(1);
        ASSERT_EQ(diffuse->getShaderNodeType(), NODE_CLOSURE_DIFFUSE);
        EXPECT_EQ(diffuse->getInput(0)->getShaderNodeType(), NODE_IMAGE_TEXTURE);
        EXPECT_EQ(diffuse->getInput(0)->getInputWord(0),
                  reinterpret_cast<u64>(static_cast<const void*>(textures->getTexture(0))));
        ASSERT_EQ(scene.getShapes().size(), 1u);
        EXPECT_EQ(static_cast<PolygonMesh*>(*scene.getShapes().begin())->getFaceMaterial(0), wood);
    }
}

namespace
{
// A scene whose materials convert into the graph material system, as a renderer reads them.
struct GraphScene
{
    GraphScene()
    {
        materials = new GraphMaterialSystem();
        textures = new DefaultTextureSystem();
        scene.reset(new Scene("s"));
        scene->setMaterialSystem(materials, ObjTest::materialOps());
        scene->setTextureSystem(textures, ObjTest::textureOps());
        materials->release();
        textures->release();
    }
    GraphMaterialSystem* materials;
    DefaultTextureSystem* textures;
    std::unique_ptr<Scene> scene;
};

// The texture an image-texture node refers to.
const TextureBase* textureOf(const gm::ShaderNodeBase* image)
{
    return reinterpret_cast<const TextureBase*>(static_cast<uintptr_t>(image->getInputWord(0)));
}
}  // namespace

// Libraries and OBJ files as other tools write them, read into the graph material system: the
// dissolve becomes the weight of the transparent closure, texture names written with backslashes
// find the files beside the library, a texture found nowhere is logged with its statement, a
// library named with blanks is read whole, and a byte-order mark before the first statement is
// skipped in either file. Each row is a folder of its own holding a one-triangle x.obj.
TEST(ObjReader, FilesAsOtherToolsWriteThem)
{
    const std::string triangle = "v 0 0 0\nv 1 0 0\nv 0 1 0\n";
    const std::string lib = "mtllib lib.mtl\n" + triangle + "usemtl m\nf 1 2 3\n";
    struct File
    {
        std::string name;
        std::string text;  // empty: a one-texel image of the red value below
        float red;
    };
    const struct
    {
        const char* what;
        std::vector<File> files;
        const char* material;  // the material the triangle wears, or null
        float weight;          // the transparent closure's weight, or -1 without one
        float diffuse;         // the red of the diffuse closure's colour (texture or constant)
        bool textured;
        const char* log;       // the line logged for a missing texture (%s the folder), or null
    } rows[] = {
        {"opaque", {{"x.obj", lib, 0}, {"lib.mtl", "newmtl m\nKd 0.5 0.5 0.5\nd 1.0\n", 0}}, "m", 1.f, 0.5f, false,
         nullptr},
        {"glass", {{"x.obj", lib, 0}, {"lib.mtl", "newmtl m\nKd 0.5 0.5 0.5\nd 0.4\n", 0}}, "m", 0.4f, 0.5f, false,
         nullptr},
        {"clear", {{"x.obj", lib, 0}, {"lib.mtl", "newmtl m\nKd 0.5 0.5 0.5\nd 0\n", 0}}, "m", 0.f, 0.5f, false,
         nullptr},
        {"no dissolve", {{"x.obj", lib, 0}, {"lib.mtl", "newmtl m\nKd 0.5 0.5 0.5\n", 0}}, "m", -1.f, 0.5f, false,
         nullptr},
        {"backslash, leading dot",
         {{"x.obj", lib, 0}, {"lib.mtl", "newmtl m\nmap_Kd .\\wal67ar_small.exr\n", 0}, {"wal67ar_small.exr", "", 0.25f}},
         "m", -1.f, 0.25f, true, nullptr},
        {"backslash, folder",
         {{"x.obj", lib, 0}, {"lib.mtl", "newmtl m\nmap_Kd -s 2 2 1 sub\\t.exr\n", 0}, {"sub/t.exr", "", 0.5f}}, "m",
         -1.f, 0.5f, true, nullptr},
        {"backslash in a real name",
         {{"x.obj", lib, 0},
          {"lib.mtl", "newmtl m\nmap_Kd sub\\t.exr\n", 0},
          {"sub\\t.exr", "", 0.75f},
          {"sub/t.exr", "", 0.5f}},
         "m", -1.f, 0.75f, true, nullptr},
        {"missing texture",
         {{"x.obj", lib, 0}, {"lib.mtl", "newmtl m\nKd 0.5 0 0\nmap_Kd -s 1 1 1 1 1 t.exr\n", 0}, {"t.exr", "", 0.25f}},
         "m", -1.f, 0.5f, false, "Mtl: map_Kd texture file \"1 1 t.exr\" not found (%s/lib.mtl, line 3)\n"},
        {"missing bump map",
         {{"x.obj", lib, 0}, {"lib.mtl", "newmtl m\nKd 0.5 0 0\n\nbump .\\gone.exr\n", 0}}, "m", -1.f, 0.5f, false,
         "Mtl: bump texture file \".\\gone.exr\" not found (%s/lib.mtl, line 4)\n"},
        {"library named with blanks",
         {{"x.obj", "mtllib my model.mtl\n" + triangle + "usemtl m\nf 1 2 3\n", 0},
          {"my model.mtl", "newmtl m\nKd 0.5 0.5 0.5\n", 0}},
         "m", -1.f, 0.5f, false, nullptr},
        {"two libraries",
         {{"x.obj", "mtllib my.mtl model.mtl\n" + triangle + "usemtl m\nf 1 2 3\n", 0},
          {"my.mtl", "newmtl n\nKd 1 1 1\n", 0},
          {"model.mtl", "newmtl m\nKd 0.5 0.5 0.5\n", 0}},
         "m", -1.f, 0.5f, false, nullptr},
        {"byte-order mark on the OBJ file",
         {{"x.obj", "\xEF\xBB\xBFv 0 0 0\nv 1 0 0\nv 0 1 0\nmtllib lib.mtl\nusemtl m\nf 1 2 3\n", 0},
          {"lib.mtl", "newmtl m\nKd 0.5 0.5 0.5\n", 0}},
         "m", -1.f, 0.5f, false, nullptr},
        {"byte-order mark on the library",
         {{"x.obj", lib, 0}, {"lib.mtl", "\xEF\xBB\xBFnewmtl m\nKd 0.5 0.5 0.5\nnewmtl next\nKd 1 1 1\n", 0}}, "m", -1.f,
         0.5f, false, nullptr},
    };
    // A row that fails stops there; the next rows still run.
    auto check = [&](const auto& r) {
        OrvellTest::TempDir dir;
        for (const File& file : r.files)
        {
            const std::string path = dir.path() + "/" + file.name;
            std::filesystem::create_directories(std::filesystem::path(path).parent_path());
            if (file.text.empty())
                writeExrOf(path, file.red);
            else
                OrvellTest::writeFile(path, file.text);
        }
        GraphScene g;
        LogCapture log;
        ObjIoFunc reader;
        ASSERT_EQ(reader.read((dir.path() + "/x.obj").c_str(), nullptr, g.scene.get(), 0.f, -1), 0);
        ASSERT_EQ(g.scene->getShapes().size(), 1u);
        Node* worn = static_cast<PolygonMesh*>(*g.scene->getShapes().begin())->getFaceMaterial(0);
        auto* m = dynamic_cast<gm::GraphMaterialDesc*>(g.materials->findMaterial(r.material));
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(worn, m);

        const gm::ShaderNodeBase* diffuse = m->m_surfaceShader;
        if (r.weight >= 0.f)
        {
            ASSERT_EQ(diffuse->getShaderNodeType(), NODE_BLEND_CLOSURE);
            ASSERT_EQ(diffuse->getInput(0)->getShaderNodeType(), NODE_CONSTANT_TEXTURE);
            EXPECT_FLOAT_EQ(diffuse->getInput(0)->getFloat4().x, r.weight);
            EXPECT_EQ(diffuse->getInput(1)->getShaderNodeType(), NODE_CLOSURE_TRANSPARENT);
            diffuse = diffuse->getInput(2);
        }
        ASSERT_EQ(diffuse->getShaderNodeType(), NODE_CLOSURE_DIFFUSE);
        const gm::ShaderNodeBase* colour = diffuse->getInput(0);
        if (r.textured)
        {
            ASSERT_EQ(colour->getShaderNodeType(), NODE_IMAGE_TEXTURE);
            EXPECT_NEAR(textureOf(colour)->getAverage().x, r.diffuse, 1e-3);
        }
        else
        {
            ASSERT_EQ(colour->getShaderNodeType(), NODE_CONSTANT_TEXTURE);
            EXPECT_EQ(colour->getFloat4().x, r.diffuse);
        }

        const std::string text = log.text();
        if (r.log != nullptr)
        {
            char line[1024];
            std::snprintf(line, sizeof(line), r.log, dir.path().c_str());
            EXPECT_NE(text.find(line), std::string::npos) << text;
        }
        EXPECT_EQ(text.find("not found") == std::string::npos, r.log == nullptr) << text;
    };
    for (const auto& r : rows)
    {
        SCOPED_TRACE(r.what);
        check(r);
    }
}
