// The file readers: an OBJ file holding one face of many corners (convex, star-shaped so that half
// its corners are reflex, and an arch whose inner corners stay reflex until they are cut off), an OBJ grid of quads (many short lines), a material library of
// map statements with options, and a JPEG-compressed TIFF through the image decoder. Each file is
// written once before its timing starts; a run reads it whole into a fresh scene.
#include <orvell/io/meshio/obj/ObjIoFunc.h>
#include <orvell/material/defaultmaterialsystem/DefaultMaterialSystem.h>
#include <orvell/scene/Scene.h>
#include <orvell/texture/TextureSystem.h>
#include <orvellcommon/io/imagedecode/ImageDecode.h>

#include <benchmark/benchmark.h>
#include <tiffio.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

using namespace Orvell;

namespace
{
// A folder of this process below the system's temporary folder, removed at exit.
const std::string& benchDir()
{
    static const struct Dir
    {
        std::string path;
        Dir()
        {
            path = (std::filesystem::temp_directory_path() / ("lumetra-readers-" + std::to_string(getpid()))).string();
            std::filesystem::create_directories(path);
        }
        ~Dir()
        {
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
    } dir;
    return dir.path;
}

std::string writeText(const std::string& name, const std::string& text)
{
    const std::string path = benchDir() + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

void addNothing(Observable*, Node*) {}
bool holdsNothing(Observable*, Node*) { return false; }
void visitNothing(Observable*, const SceneVisitor&) {}
const SceneMaterialSystemOps kMaterialOps = {&addNothing, &addNothing, &holdsNothing, &visitNothing};
void textureNothing(ReferencedObject*, Node*) {}
bool textureHoldsNothing(ReferencedObject*, Node*) { return false; }
void textureVisitNothing(ReferencedObject*, const SceneVisitor&) {}
const SceneTextureSystemOps kTextureOps = {&textureNothing, &textureNothing, &textureHoldsNothing,
                                           &textureVisitNothing};

// A scene with the default material and texture systems, as the engine reads files into.
struct ReadScene
{
    Scene* scene = new Scene("read");
    ReadScene()
    {
        auto* materials = new DefaultMaterialSystem();
        auto* textures = new DefaultTextureSystem();
        scene->setMaterialSystem(materials, &kMaterialOps);
        scene->setTextureSystem(textures, &kTextureOps);
        materials->release();
        textures->release();
    }
    ~ReadScene() { scene->release(); }
};

// One face of n corners in z = 0: 0 on a circle of radius 100; 1 star-shaped, every second corner
// on a circle of half that radius; 2 an arch, half an annulus whose inner corners are all reflex.
std::string polygonFile(int n, int shape)
{
    std::string text;
    char line[96];
    for (int i = 0; i < n; ++i)
    {
        const bool inner = shape == 2 && i >= n / 2;
        const double angle = shape != 2 ? 2.0 * M_PI * i / n
                             : inner    ? M_PI * (n - 1 - i) / (n - n / 2 - 1)
                                        : M_PI * i / (n / 2 - 1);
        const double r = (shape == 1 && (i % 2) != 0) || inner ? (shape == 1 ? 50.0 : 80.0) : 100.0;
        std::snprintf(line, sizeof(line), "v %.9g %.9g 0\n", r * std::cos(angle), r * std::sin(angle));
        text += line;
    }
    text += "f";
    for (int i = 1; i <= n; ++i)
        text += " " + std::to_string(i);
    return text + "\n";
}

void readObj(benchmark::State& state, const std::string& path, int64_t items)
{
    ObjIoFunc reader;
    for (auto _ : state)
    {
        state.PauseTiming();
        auto s = std::make_unique<ReadScene>();
        state.ResumeTiming();
        if (reader.read(path.c_str(), nullptr, s->scene, 0.f, -1) != 0)
            state.SkipWithError("the file was not read");
        benchmark::DoNotOptimize(s->scene->getShapes().size());
        state.PauseTiming();
        s.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * items);
}

// range(0): corners; range(1): the shape (0 convex, 1 star-shaped, 2 arch).
void BM_ObjManyCorneredFace(benchmark::State& state)
{
    const int n = int(state.range(0));
    const int shape = int(state.range(1));
    const std::string path =
        writeText("polygon-" + std::to_string(n) + "-" + std::to_string(shape) + ".obj", polygonFile(n, shape));
    readObj(state, path, n);
}
BENCHMARK(BM_ObjManyCorneredFace)
    ->ArgsProduct({{2000, 8000, 32000, 64000}, {0, 1, 2}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// A grid of n x n quads with texture coordinates and normals: many short lines.
void BM_ObjQuadGrid(benchmark::State& state)
{
    const int n = int(state.range(0));
    std::string text;
    char line[192];
    for (int y = 0; y <= n; ++y)
        for (int x = 0; x <= n; ++x)
        {
            std::snprintf(line, sizeof(line), "v %d %d 0\nvt %g %g\nvn 0 0 1\n", x, y, double(x) / n, double(y) / n);
            text += line;
        }
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x)
        {
            const int a = y * (n + 1) + x + 1, b = a + 1, c = a + n + 2, d = a + n + 1;
            std::snprintf(line, sizeof(line), "f %d/%d/%d %d/%d/%d %d/%d/%d %d/%d/%d\n", a, a, a, b, b, b, c, c, c, d,
                          d, d);
            text += line;
        }
    readObj(state, writeText("grid-" + std::to_string(n) + ".obj", text), int64_t(n) * n);
}
BENCHMARK(BM_ObjQuadGrid)->Arg(300)->Unit(benchmark::kMillisecond);

// A library of n materials, each with colours and three map statements carrying options; the
// texture files do not exist, so the slots keep their names.
void BM_MtlLibrary(benchmark::State& state)
{
    const int n = int(state.range(0));
    std::string text;
    for (int i = 0; i < n; ++i)
    {
        const std::string k = std::to_string(i);
        text += "newmtl material " + k + "\nKd 0.5 0.4 0.3\nKs 0.1 0.1 0.1\nNs 20\nd 1\n";
        text += "map_Kd -s 2 2 1 -o 0.5 0.5 0 -clamp on diffuse" + k + ".tga\n";
        text += "map_Ks -blendu off -blendv off -mm 0 1 specular" + k + ".tga\nmap_d -imfchan m alpha" + k + ".tga\n";
    }
    const std::string path = writeText("library-" + std::to_string(n) + ".mtl", text);
    for (auto _ : state)
    {
        state.PauseTiming();
        auto s = std::make_unique<ReadScene>();
        state.ResumeTiming();
        ObjIoFunc::readMtl(path.c_str(), nullptr, s->scene, (benchDir() + "/").c_str());
        state.PauseTiming();
        s.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_MtlLibrary)->Arg(1000)->Unit(benchmark::kMillisecond);

// An RGB picture of side x side in JPEG-compressed strips of 16 rows, as libtiff writes it.
std::string jpegTiff(uint32_t side)
{
    const std::string path = benchDir() + "/jpeg-" + std::to_string(side) + ".tif";
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    if (tif == nullptr)
        return "";
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, side);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, side);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_JPEG);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 16u);
    std::vector<unsigned char> row(side * 3);
    for (uint32_t y = 0; y < side; ++y)
    {
        for (uint32_t x = 0; x < side; ++x)
            for (uint32_t c = 0; c < 3; ++c)
                row[x * 3 + c] = static_cast<unsigned char>((x * (c + 1) + y * 3) & 0xff);
        if (TIFFWriteScanline(tif, row.data(), y, 0) != 1)
        {
            TIFFClose(tif);
            return "";
        }
    }
    TIFFClose(tif);
    return path;
}

void BM_TiffJpeg(benchmark::State& state)
{
    const std::string path = jpegTiff(uint32_t(state.range(0)));
    if (path.empty())
    {
        state.SkipWithError("the TIFF file could not be written");
        return;
    }
    for (auto _ : state)
    {
        const ImageDecode::Result r = ImageDecode::DecodeFile(path, ImageDecode::FileFormat::Tiff);
        if (r.error != ImageDecode::Error::None)
            state.SkipWithError("the TIFF file did not decode");
        benchmark::DoNotOptimize(r.image.texels.get());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0) * state.range(0));
}
BENCHMARK(BM_TiffJpeg)->Arg(1024)->Unit(benchmark::kMillisecond);
}  // namespace

BENCHMARK_MAIN();
