// What a scene's size costs through the public C interface with the engine plug-in, one case per
// run (each run is a process of its own, so that its peak memory is the case's alone):
//
//   vlm_scale --case=instances --n=N [--device=cpu|opencl] [--passes=K]
//       a grid of N instances of one 12-triangle cube, each wearing the one diffuse material (as
//       a host sets it on every shape): the first image, then the mean of K further passes
//       (default 3), and the memory each instance adds (resident memory after the first image
//       less that before the instances, over N)
//   vlm_scale --case=meshes --n=N [--device=...]
//       N separate cubes, each wearing a diffuse material of its own: the first image and the
//       memory each cube adds
//   vlm_scale --case=mesh --n=T [--device=...]
//       one mesh of T triangles (a grid of quads split in two): the first image and the peak
//       resident memory over T (the client's arrays are freed once the mesh is made; the peak
//       counts them while they live)
//   vlm_scale --case=image --n=S [--device=...]
//       an S x S image of four 32-bit floats: the peak memory while vlmContextCreateImage runs and
//       the memory kept afterwards, each as copies of the image (the caller's copy not counted)
//
// Frames are 512 x 512 pixels, one sample per pixel a pass. Pin the run to a few cores with
// taskset -c to compare figures; the CPU path renders with two workers however many it may use.
#include <Vlm/VelkorLumetra.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace
{
std::string g_enginePath = LUMETRA_ENGINE_PLUGIN;

double Now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// A field of /proc/self/status in bytes (VmRSS: resident now, VmHWM: peak resident).
double StatusBytes(const char* field)
{
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::size_t n = std::strlen(field);
    while (std::getline(in, line))
        if (line.compare(0, n, field) == 0 && line.size() > n && line[n] == ':')
            return std::atof(line.c_str() + n + 1) * 1024.0;
    return 0.0;
}
double Resident() { return StatusBytes("VmRSS"); }
double Peak() { return StatusBytes("VmHWM"); }
// Starts a new peak at the memory resident now.
void ResetPeak()
{
    std::ofstream out("/proc/self/clear_refs");
    out << "5";
}

#define CHECK(call)                                                             \
    do                                                                          \
    {                                                                           \
        const vlm_int status_ = (call);                                         \
        if (status_ != VLM_SUCCESS)                                             \
        {                                                                       \
            std::fprintf(stderr, "vlm_scale: %s failed (%d)\n", #call, status_); \
            std::exit(1);                                                       \
        }                                                                       \
    } while (0)

const vlm_int kCubeIndices[36] = {0, 1, 2, 0, 2, 3, 4, 6, 5, 4, 7, 6, 0, 4, 5, 0, 5, 1,
                                  1, 5, 6, 1, 6, 2, 2, 6, 7, 2, 7, 3, 3, 7, 4, 3, 4, 0};
const vlm_int kThree[12] = {3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3};

vlm_shape Cube(vlm_context context, float x, float y, float size)
{
    const float s = size;
    const float v[24] = {x, y, 0, x + s, y, 0, x + s, y + s, 0, x, y + s, 0,
                         x, y, s, x + s, y, s, x + s, y + s, s, x, y + s, s};
    vlm_shape mesh = nullptr;
    CHECK(vlmContextCreateMesh(context, v, 8, 12, nullptr, 0, 0, nullptr, 0, 0, kCubeIndices, 4, nullptr, 0, nullptr,
                               0, kThree, 12, &mesh));
    return mesh;
}

struct Setup
{
    vlm_context context = nullptr;
    vlm_scene scene = nullptr;
    vlm_material_system materials = nullptr;
    vlm_framebuffer colour = nullptr;
};

Setup MakeContext(bool opencl)
{
    Setup s;
    const vlm_int plugin = vlmRegisterPlugin(g_enginePath.c_str());
    if (plugin < 0)
    {
        std::fprintf(stderr, "vlm_scale: cannot load %s\n", g_enginePath.c_str());
        std::exit(1);
    }
    CHECK(vlmCreateContext(VLM_API_VERSION, &plugin, 1,
                           opencl ? VLM_CREATION_FLAGS_ENABLE_GPU0 : VLM_CREATION_FLAGS_ENABLE_CPU, nullptr, nullptr,
                           &s.context));
    CHECK(vlmContextCreateScene(s.context, &s.scene));
    CHECK(vlmContextCreateMaterialSystem(s.context, 0, &s.materials));
    CHECK(vlmContextSetScene(s.context, s.scene));
    return s;
}

// A camera over the square [0, extent] x [0, extent] of the z = 0 plane, looking down, a point
// light above it, a 512 x 512 frame.
void Frame(Setup& s, float extent)
{
    vlm_camera camera = nullptr;
    CHECK(vlmContextCreateCamera(s.context, &camera));
    const float c = extent * 0.5f;
    CHECK(vlmCameraLookAt(camera, c, c - extent * 0.2f, extent * 1.3f, c, c, 0.f, 0.f, 1.f, 0.f));
    CHECK(vlmCameraSetFocalLength(camera, 35.f));
    CHECK(vlmCameraSetSensorSize(camera, 36.f, 36.f));
    CHECK(vlmCameraSetFarPlane(camera, extent * 10.f));
    CHECK(vlmSceneSetCamera(s.scene, camera));
    vlm_light light = nullptr;
    CHECK(vlmContextCreatePointLight(s.context, &light));
    // Transforms are given with transpose 1 here: the translation in the last column.
    const float t[16] = {1, 0, 0, c, 0, 1, 0, c, 0, 0, 1, extent, 0, 0, 0, 1};
    CHECK(vlmLightSetTransform(light, 1, t));
    const float power = extent * extent;
    CHECK(vlmPointLightSetRadiantPower3f(light, power, power, power));
    CHECK(vlmSceneAttachLight(s.scene, light));
    const vlm_framebuffer_format format = {4, VLM_COMPONENT_TYPE_FLOAT32};
    vlm_framebuffer_desc desc{};
    desc.fb_width = 512;
    desc.fb_height = 512;
    CHECK(vlmContextCreateFrameBuffer(s.context, format, &desc, &s.colour));
    CHECK(vlmContextSetAOV(s.context, VLM_AOV_COLOR, s.colour));
    CHECK(vlmContextSetParameter1u(s.context, "iterations", 1));
    CHECK(vlmContextSetParameter1u(s.context, "maxRecursion", 3));
}

vlm_material_node Diffuse(Setup& s, float r, float g, float b)
{
    vlm_material_node m = nullptr;
    CHECK(vlmMaterialSystemCreateNode(s.materials, VLM_MATERIAL_NODE_DIFFUSE, &m));
    CHECK(vlmMaterialNodeSetInputF(m, "color", r, g, b, 1.f));
    return m;
}

double TimeRender(Setup& s)
{
    const double t0 = Now();
    CHECK(vlmContextRender(s.context));
    return Now() - t0;
}

// The mean of the colour frame buffer's first channel (accumulated, not divided by the passes):
// tells that the shapes were seen.
double MeanRed(Setup& s)
{
    size_t bytes = 0;
    CHECK(vlmFrameBufferGetInfo(s.colour, VLM_FRAMEBUFFER_DATA, 0, nullptr, &bytes));
    std::vector<float> texels(bytes / sizeof(float));
    CHECK(vlmFrameBufferGetInfo(s.colour, VLM_FRAMEBUFFER_DATA, bytes, texels.data(), nullptr));
    double sum = 0.0;
    for (size_t i = 0; i < texels.size(); i += 4)
        sum += texels[i];
    if (const char* path = std::getenv("VLM_SCALE_SAVE"))
        vlmFrameBufferSaveToFile(s.colour, path);
    return texels.empty() ? 0.0 : sum / double(texels.size() / 4);
}

int Side(long n) { return int(std::ceil(std::sqrt(double(n)))); }

void Instances(bool opencl, long n, int passes)
{
    Setup s = MakeContext(opencl);
    const int side = Side(n + 1);
    Frame(s, float(side) * 2.f);
    // The base cube takes the grid's first cell (an instance is seen with its base in the scene),
    // its instances the next n.
    vlm_shape cube = Cube(s.context, 0.5f, 0.5f, 1.f);
    vlm_material_node material = Diffuse(s, 0.7f, 0.6f, 0.5f);
    CHECK(vlmShapeSetMaterial(cube, material));
    CHECK(vlmSceneAttachShape(s.scene, cube));
    const double before = Resident();
    const double t0 = Now();
    for (long i = 0; i < n; ++i)
    {
        vlm_shape inst = nullptr;
        CHECK(vlmContextCreateInstance(s.context, cube, &inst));
        const float x = float((i + 1) % side) * 2.f, y = float((i + 1) / side) * 2.f;
        const float t[16] = {1, 0, 0, x, 0, 1, 0, y, 0, 0, 1, 0, 0, 0, 0, 1};
        CHECK(vlmShapeSetTransform(inst, 1, t));
        CHECK(vlmShapeSetMaterial(inst, material));
        CHECK(vlmSceneAttachShape(s.scene, inst));
    }
    const double made = Now() - t0;
    const double first = TimeRender(s);
    const double after = Resident();
    double total = 0.0;
    for (int k = 0; k < passes; ++k)
        total += TimeRender(s);
    std::printf("instances %ld on %s: creation %.3f s, first image %.3f s, pass %.4f s (mean of %d), "
                "%.0f bytes per instance, peak %.0f MB, mean red %.4f\n",
                n, opencl ? "opencl" : "cpu", made, first, passes > 0 ? total / passes : 0.0, passes,
                (after - before) / double(n), Peak() / 1e6, MeanRed(s));
}

void Meshes(bool opencl, long n)
{
    Setup s = MakeContext(opencl);
    const int side = Side(n);
    Frame(s, float(side) * 2.f);
    const double before = Resident();
    const double t0 = Now();
    for (long i = 0; i < n; ++i)
    {
        vlm_shape cube = Cube(s.context, float(i % side) * 2.f + 0.5f, float(i / side) * 2.f + 0.5f, 1.f);
        CHECK(vlmShapeSetMaterial(cube, Diffuse(s, 0.2f + 0.6f * float(i % 7) / 7.f, 0.5f, 0.5f)));
        CHECK(vlmSceneAttachShape(s.scene, cube));
    }
    const double made = Now() - t0;
    const double first = TimeRender(s);
    const double after = Resident();
    const double pass = TimeRender(s);
    std::printf("meshes %ld on %s: creation %.3f s, first image %.3f s, pass %.4f s, %.0f bytes per mesh, "
                "peak %.0f MB, mean red %.4f\n",
                n, opencl ? "opencl" : "cpu", made, first, pass, (after - before) / double(n), Peak() / 1e6, MeanRed(s));
}

void Mesh(bool opencl, long triangles)
{
    Setup s = MakeContext(opencl);
    const int quads = Side(triangles / 2);
    const long faces = 2L * quads * quads;
    const float extent = 100.f;
    Frame(s, extent);
    const double before = Resident();
    ResetPeak();
    const double t0 = Now();
    vlm_shape mesh = nullptr;
    {
        std::vector<float> v(size_t(quads + 1) * size_t(quads + 1) * 3);
        for (int y = 0; y <= quads; ++y)
            for (int x = 0; x <= quads; ++x)
            {
                float* p = &v[(size_t(y) * size_t(quads + 1) + size_t(x)) * 3];
                p[0] = extent * float(x) / float(quads);
                p[1] = extent * float(y) / float(quads);
                p[2] = 0.5f * std::sin(float(x) * 0.37f) * std::cos(float(y) * 0.23f);
            }
        std::vector<vlm_int> idx(size_t(faces) * 3);
        std::vector<vlm_int> corners(size_t(faces), 3);
        size_t k = 0;
        for (int y = 0; y < quads; ++y)
            for (int x = 0; x < quads; ++x)
            {
                const vlm_int a = y * (quads + 1) + x, b = a + 1, c = a + quads + 2, d = a + quads + 1;
                const vlm_int tri[6] = {a, b, c, a, c, d};
                for (vlm_int i : tri)
                    idx[k++] = i;
            }
        CHECK(vlmContextCreateMesh(s.context, v.data(), v.size() / 3, 12, nullptr, 0, 0, nullptr, 0, 0, idx.data(), 4,
                                   nullptr, 0, nullptr, 0, corners.data(), size_t(faces), &mesh));
    }
    CHECK(vlmShapeSetMaterial(mesh, Diffuse(s, 0.7f, 0.7f, 0.7f)));
    CHECK(vlmSceneAttachShape(s.scene, mesh));
    const double made = Now() - t0;
    const double first = TimeRender(s);
    const double peak = Peak();
    const double after = Resident();
    const double pass = TimeRender(s);
    std::printf("mesh of %ld triangles on %s: creation %.3f s, first image %.3f s (%.3f s with creation), pass "
                "%.4f s, peak %.0f bytes per triangle, kept %.0f bytes per triangle, mean red %.4f\n",
                faces, opencl ? "opencl" : "cpu", made, first, made + first, pass, (peak - before) / double(faces),
                (after - before) / double(faces), MeanRed(s));
}

void Image(bool opencl, long side)
{
    Setup s = MakeContext(opencl);
    const size_t texels = size_t(side) * size_t(side);
    const double bytes = double(texels) * 16.0;
    std::vector<float> data(texels * 4);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = float(i % 1021) / 1021.f;
    const double before = Resident();
    ResetPeak();
    const vlm_image_format format = {4, VLM_COMPONENT_TYPE_FLOAT32};
    vlm_image_desc desc{};
    desc.image_width = vlm_uint(side);
    desc.image_height = vlm_uint(side);
    vlm_image image = nullptr;
    const double t0 = Now();
    CHECK(vlmContextCreateImage(s.context, format, &desc, data.data(), &image));
    const double made = Now() - t0;
    const double peak = Peak();
    const double after = Resident();
    std::printf("image %ldx%ld float4 (%.0f MB) on %s: creation %.3f s, peak %.2f copies during creation, "
                "%.2f copies kept\n",
                side, side, bytes / 1e6, opencl ? "opencl" : "cpu", made, (peak - before) / bytes,
                (after - before) / bytes);
}
}  // namespace

int main(int argc, char** argv)
{
    // Before the plug-in is loaded: whatever it caches goes to this build tree, not the user's cache.
    setenv("XDG_CACHE_HOME", LUMETRA_BENCH_USER_CACHE, 1);
    std::string which = "instances", device = "cpu";
    long n = 12500;
    int passes = 3;
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        const auto value = [&arg](const char* name) -> const char* {
            const std::size_t k = std::strlen(name);
            return arg.compare(0, k, name) == 0 ? arg.c_str() + k : nullptr;
        };
        if (const char* v = value("--case="))
            which = v;
        else if (const char* v = value("--device="))
            device = v;
        else if (const char* v = value("--n="))
            n = std::atol(v);
        else if (const char* v = value("--passes="))
            passes = std::atoi(v);
        else if (const char* v = value("--plugin="))
            g_enginePath = v;
        else
        {
            std::fprintf(stderr, "usage: vlm_scale --case=instances|meshes|mesh|image --n=N [--device=cpu|opencl] "
                                 "[--passes=K] [--plugin=PATH]\n");
            return 2;
        }
    }
    if ((device != "cpu" && device != "opencl") || n <= 0)
    {
        std::fprintf(stderr, "vlm_scale: bad device or size\n");
        return 2;
    }
    const bool opencl = device == "opencl";
    if (which == "instances")
        Instances(opencl, n, passes);
    else if (which == "meshes")
        Meshes(opencl, n);
    else if (which == "mesh")
        Mesh(opencl, n);
    else if (which == "image")
        Image(opencl, n);
    else
    {
        std::fprintf(stderr, "vlm_scale: unknown case %s\n", which.c_str());
        return 2;
    }
    // The process ends without tearing the scene down: the figures are printed.
    std::fflush(stdout);
    std::_Exit(0);
}
