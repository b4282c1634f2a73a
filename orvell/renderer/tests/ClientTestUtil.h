#pragma once
// Helpers of the tests that drive the engine plug-in through the public interface only.
#include <Vlm/VelkorLumetra.h>

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <string>
#include <vector>

namespace clienttest
{
// The engine plug-in, registered once for the test process.
inline vlm_int pluginId()
{
    // The OpenCL loader is loaded and unloaded with every engine on a device; blocks it makes
    // when it loads are never given back, so it stays loaded for the whole test process to keep
    // the leak checker's report to this process's own blocks.
    static void* const openCl = dlopen("libOpenCL.so.1", RTLD_NOW | RTLD_NODELETE);
    (void)openCl;
    static const vlm_int id = vlmRegisterPlugin(ORVELL64_LIBRARY);
    return id;
}

// The context's last error text ("<no text>" when it cannot be read).
inline std::string lastError(vlm_context context)
{
    char text[2048] = {};
    size_t size = 0;
    if (vlmContextGetInfo(context, 319, sizeof(text), text, &size) != VLM_SUCCESS)
        return "<no text>";
    return text;
}

// A new context on the engine plug-in (on the CPU path unless other creation flags are given) with
// its scene and a camera at (0, eyeY, eyeZ) looking at the origin.
inline void openScene(vlm_context* context, vlm_scene* scene, vlm_camera* camera, float eyeY, float eyeZ,
                      vlm_uint creationFlags = VLM_CREATION_FLAGS_ENABLE_CPU)
{
    const vlm_int id = pluginId();
    ASSERT_EQ(vlmCreateContext(VLM_API_VERSION, &id, 1, creationFlags, nullptr, nullptr, context), VLM_SUCCESS);
    ASSERT_EQ(vlmContextCreateScene(*context, scene), VLM_SUCCESS);
    ASSERT_EQ(vlmContextSetScene(*context, *scene), VLM_SUCCESS) << lastError(*context);
    ASSERT_EQ(vlmContextCreateCamera(*context, camera), VLM_SUCCESS);
    ASSERT_EQ(vlmSceneSetCamera(*scene, *camera), VLM_SUCCESS) << lastError(*context);
    ASSERT_EQ(vlmCameraLookAt(*camera, 0, eyeY, eyeZ, 0, 0, 0, 0, 1, 0), VLM_SUCCESS);
}

// A square of side 100 about the z axis in the plane z, facing +z (up) or -z, attached to the scene.
inline void addSquare(vlm_context context, vlm_scene scene, float z, bool up, vlm_shape* shape)
{
    const float vertices[] = {-50, -50, z, 50, -50, z, 50, 50, z, -50, 50, z};
    const vlm_int ccw[] = {0, 1, 2, 3};
    const vlm_int cw[] = {0, 3, 2, 1};
    const vlm_int faces[] = {4};
    ASSERT_EQ(vlmContextCreateMesh(context, vertices, 4, 12, nullptr, 0, 0, nullptr, 0, 0, up ? ccw : cw, 4, nullptr,
                                   0, nullptr, 0, faces, 1, shape),
              VLM_SUCCESS)
        << lastError(context);
    ASSERT_EQ(vlmSceneAttachShape(scene, *shape), VLM_SUCCESS) << lastError(context);
}

// A square in the z = 0 plane far larger than a view from the z axis, emitting (r, g, b) through
// an emissive node of a new material system, attached to the scene.
inline void addEmissiveSquare(vlm_context context, vlm_scene scene, float r, float g, float b, vlm_shape* quad,
                              vlm_material_system* materials, vlm_material_node* emissive)
{
    ASSERT_NO_FATAL_FAILURE(addSquare(context, scene, 0.0f, true, quad));
    ASSERT_EQ(vlmContextCreateMaterialSystem(context, 0, materials), VLM_SUCCESS);
    ASSERT_EQ(vlmMaterialSystemCreateNode(*materials, VLM_MATERIAL_NODE_EMISSIVE, emissive), VLM_SUCCESS);
    ASSERT_EQ(vlmMaterialNodeSetInputF(*emissive, "color", r, g, b, 1.0f), VLM_SUCCESS);
    ASSERT_EQ(vlmShapeSetMaterial(*quad, *emissive), VLM_SUCCESS);
}
// The two render paths a client picks at context creation, for tests that run on both.
struct RenderPath
{
    const char* name;
    vlm_uint creationFlags;
};
inline const RenderPath kCpuPath = {"Cpu", VLM_CREATION_FLAGS_ENABLE_CPU};
inline const RenderPath kOpenClPath = {"OpenCl", VLM_CREATION_FLAGS_ENABLE_GPU0};
inline const RenderPath kBothPaths[] = {kCpuPath, kOpenClPath};

// A colour frame buffer, set as the colour AOV, and one to resolve it into; four float components.
inline void addColourTargets(vlm_context context, unsigned width, unsigned height, vlm_framebuffer* colour,
                             vlm_framebuffer* resolved)
{
    const vlm_framebuffer_desc size = {width, height};
    ASSERT_EQ(vlmContextCreateFrameBuffer(context, {4, VLM_COMPONENT_TYPE_FLOAT32}, &size, colour), VLM_SUCCESS);
    ASSERT_EQ(vlmContextCreateFrameBuffer(context, {4, VLM_COMPONENT_TYPE_FLOAT32}, &size, resolved), VLM_SUCCESS);
    ASSERT_EQ(vlmContextSetAOV(context, VLM_AOV_COLOR, *colour), VLM_SUCCESS) << lastError(context);
}

// A context per render path kept for a whole test suite, with a colour frame buffer of width x
// height set as its colour AOV and one to resolve it into; the scenes come and go. A suite gives
// them back in its TearDownTestSuite (release).
struct PathContext
{
    vlm_context context = nullptr;
    vlm_framebuffer colour = nullptr;
    vlm_framebuffer resolved = nullptr;
};

class PathContexts
{
public:
    PathContexts(unsigned width, unsigned height) : m_width(width), m_height(height) {}

    // The path's context, made on first use; null when it cannot be made.
    PathContext* contextFor(const RenderPath& path)
    {
        PathContext& p = m_all[path.creationFlags];
        if (p.context == nullptr)
        {
            const vlm_int id = pluginId();
            EXPECT_EQ(vlmCreateContext(VLM_API_VERSION, &id, 1, path.creationFlags, nullptr, nullptr, &p.context),
                      VLM_SUCCESS);
            if (p.context == nullptr)
                return nullptr;
            addColourTargets(p.context, m_width, m_height, &p.colour, &p.resolved);
        }
        return &p;
    }

    void release()
    {
        for (auto& entry : m_all)
        {
            PathContext& p = entry.second;
            for (void* o : {p.resolved, p.colour, p.context})
            {
                if (o != nullptr)
                {
                    EXPECT_EQ(vlmObjectDelete(o), VLM_SUCCESS);
                }
            }
        }
        m_all.clear();
    }

private:
    unsigned m_width;
    unsigned m_height;
    std::map<vlm_uint, PathContext> m_all;
};

// The fixture of a table whose rows are compared with reference pictures rendered once and kept
// for the suite: the per-path contexts of width x height pixels and the references by key, both
// given back when the suite ends.
template <typename Param, typename Key, typename Picture, unsigned Width, unsigned Height>
class ReferenceTableTest : public ::testing::TestWithParam<Param>
{
public:
    static void TearDownTestSuite()
    {
        references().clear();
        contexts().release();
    }

protected:
    static PathContexts& contexts()
    {
        static PathContexts all(Width, Height);
        return all;
    }

    static std::map<Key, Picture>& references()
    {
        static std::map<Key, Picture> all;
        return all;
    }

    // The path's context with its "maxRecursion" set to `depth`; null when it cannot be made.
    static PathContext* contextWithDepth(const RenderPath& path, vlm_uint depth)
    {
        PathContext* p = contexts().contextFor(path);
        if (p != nullptr)
        {
            EXPECT_EQ(vlmContextSetParameter1u(p->context, "maxRecursion", depth), VLM_SUCCESS) << lastError(p->context);
        }
        return p;
    }
};

// Renders the given number of passes and gives the resolved picture (four floats a pixel, rows
// from the top) of a resolved frame buffer of width x height pixels.
inline std::vector<float> renderResolved(vlm_context context, vlm_framebuffer colour, vlm_framebuffer resolved,
                                         unsigned width, unsigned height, int passes)
{
    for (int i = 0; i < passes; ++i)
        EXPECT_EQ(vlmContextRender(context), VLM_SUCCESS) << lastError(context);
    EXPECT_EQ(vlmContextResolveFrameBuffer(context, colour, resolved, 1), VLM_SUCCESS) << lastError(context);
    std::vector<float> pixels(std::size_t(width) * height * 4, -1.0f);
    size_t written = 0;
    EXPECT_EQ(vlmFrameBufferGetInfo(resolved, VLM_FRAMEBUFFER_DATA, pixels.size() * sizeof(float), pixels.data(),
                                    &written),
              VLM_SUCCESS);
    return pixels;
}

// Clears the colour frame buffer, renders the given number of passes in one render call (the
// context's "iterations" keeps the count; on the OpenCL path one call costs far less than a call
// per pass) and gives the resolved picture as renderResolved does.
inline std::vector<float> renderFromClear(vlm_context context, vlm_framebuffer colour, vlm_framebuffer resolved,
                                          unsigned width, unsigned height, int passes)
{
    EXPECT_EQ(vlmFrameBufferClear(colour), VLM_SUCCESS);
    EXPECT_EQ(vlmContextSetParameter1u(context, "iterations", vlm_uint(passes)), VLM_SUCCESS) << lastError(context);
    return renderResolved(context, colour, resolved, width, height, 1);
}

// The mean of the first three channels over a picture of four floats a pixel.
inline double imageMean(const std::vector<float>& pixels)
{
    double sum = 0.0;
    for (std::size_t i = 0; i + 3 < pixels.size(); i += 4)
        sum += (double(pixels[i]) + pixels[i + 1] + pixels[i + 2]) / 3.0;
    return pixels.empty() ? 0.0 : sum / double(pixels.size() / 4);
}

// Compares two pictures of width x height pixels (four floats a pixel) by their means over blocks
// of block x block pixels (partial blocks at the right and the bottom included): the largest
// difference of two blocks' means (of the first three channels) as a share of the first picture's
// mean. Infinity where the sizes differ or a value is not finite.
inline double blockDifference(const std::vector<float>& a, const std::vector<float>& b, unsigned width,
                              unsigned height, unsigned block = 8)
{
    const std::size_t count = std::size_t(width) * height * 4;
    if (a.size() != count || b.size() != count || block == 0)
        return INFINITY;
    const unsigned bw = (width + block - 1) / block;
    const unsigned bh = (height + block - 1) / block;
    std::vector<double> sa(std::size_t(bw) * bh, 0.0), sb(sa.size(), 0.0), n(sa.size(), 0.0);
    for (unsigned y = 0; y < height; ++y)
    {
        for (unsigned x = 0; x < width; ++x)
        {
            const std::size_t p = (std::size_t(y) * width + x) * 4;
            const std::size_t k = std::size_t(y / block) * bw + x / block;
            for (int c = 0; c < 3; ++c)
            {
                if (!std::isfinite(a[p + c]) || !std::isfinite(b[p + c]))
                    return INFINITY;
                sa[k] += a[p + c];
                sb[k] += b[p + c];
            }
            n[k] += 3.0;
        }
    }
    const double mean = imageMean(a);
    double worst = 0.0;
    for (std::size_t k = 0; k < sa.size(); ++k)
        worst = std::max(worst, std::fabs(sa[k] - sb[k]) / n[k]);
    return mean > 0.0 ? worst / mean : (worst > 0.0 ? INFINITY : 0.0);
}

// ---------------------------------------------------------------------------------------------
// Affine transforms as the public interface takes them: 16 numbers row by row, a point being a row
// vector (p' = p M, the translation in the last row), so that A * B is A, then B. In floats unless
// double is asked for (turn<double>(...)); floats() gives what the vlm*SetTransform calls take.

template <class T>
struct Vec3T
{
    T x, y, z;
};
using Vec3 = Vec3T<float>;
using Vec3d = Vec3T<double>;

template <class T>
Vec3T<T> operator+(Vec3T<T> a, Vec3T<T> b)
{
    return {a.x + b.x, a.y + b.y, a.z + b.z};
}
template <class T>
Vec3T<T> operator-(Vec3T<T> a, Vec3T<T> b)
{
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
template <class T>
Vec3T<T> operator*(T s, Vec3T<T> a)
{
    return {s * a.x, s * a.y, s * a.z};
}
template <class T>
T dot(Vec3T<T> a, Vec3T<T> b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
template <class T>
Vec3T<T> cross(Vec3T<T> a, Vec3T<T> b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
template <class T>
Vec3T<T> normalize(Vec3T<T> a)
{
    return (T(1) / std::sqrt(dot(a, a))) * a;
}

template <class T>
struct AffineT
{
    std::array<T, 16> m;

    T at(int row, int column) const { return m[row * 4 + column]; }
    // Rows 0 to 2 are the images of the axes, row 3 the translation.
    Vec3T<T> row(int r) const { return {at(r, 0), at(r, 1), at(r, 2)}; }
    Vec3T<T> translation() const { return row(3); }
    std::array<float, 16> floats() const
    {
        std::array<float, 16> f{};
        for (int i = 0; i < 16; ++i)
            f[i] = float(m[i]);
        return f;
    }
};
using Affine = AffineT<float>;
using Affined = AffineT<double>;

// The type argument of the constructors below is given, never deduced (float by default).
template <class T>
struct Given
{
    using type = T;
};

template <class T = float>
AffineT<T> identity()
{
    return {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}};
}

template <class T = float>
AffineT<T> scale(typename Given<T>::type x, typename Given<T>::type y, typename Given<T>::type z)
{
    return {{x, 0, 0, 0, 0, y, 0, 0, 0, 0, z, 0, 0, 0, 0, 1}};
}

template <class T = float>
AffineT<T> translate(Vec3T<typename Given<T>::type> t)
{
    return {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, t.x, t.y, t.z, 1}};
}

// The turn by 'angle' about 'axis' (right-handed).
template <class T = float>
AffineT<T> turn(Vec3T<typename Given<T>::type> axis, typename Given<T>::type angle)
{
    const Vec3T<T> a = normalize(axis);
    const T c = std::cos(angle), s = std::sin(angle), t = T(1) - c;
    return {{t * a.x * a.x + c, t * a.x * a.y + s * a.z, t * a.x * a.z - s * a.y, 0,  //
             t * a.x * a.y - s * a.z, t * a.y * a.y + c, t * a.y * a.z + s * a.x, 0,  //
             t * a.x * a.z + s * a.y, t * a.y * a.z - s * a.x, t * a.z * a.z + c, 0,  //
             0, 0, 0, 1}};
}

// The transform whose rows are the images x, y, z of the axes and the translation t.
template <class T>
AffineT<T> fromRows(Vec3T<T> x, Vec3T<T> y, Vec3T<T> z, Vec3T<T> t = {0, 0, 0})
{
    return {{x.x, x.y, x.z, 0, y.x, y.y, y.z, 0, z.x, z.y, z.z, 0, t.x, t.y, t.z, 1}};
}

// a, then b.
template <class T>
AffineT<T> operator*(const AffineT<T>& a, const AffineT<T>& b)
{
    AffineT<T> c{};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            for (int k = 0; k < 4; ++k)
                c.m[i * 4 + j] += a.at(i, k) * b.at(k, j);
    return c;
}

template <class T>
Vec3T<T> point(const AffineT<T>& m, Vec3T<T> p)
{
    return p.x * m.row(0) + p.y * m.row(1) + p.z * m.row(2) + m.row(3);
}

template <class T>
Vec3T<T> vector(const AffineT<T>& m, Vec3T<T> v)
{
    return v.x * m.row(0) + v.y * m.row(1) + v.z * m.row(2);
}

// The determinant of the linear part (negative for a mirror).
template <class T>
T determinant(const AffineT<T>& m)
{
    return dot(m.row(0), cross(m.row(1), m.row(2)));
}

// The unit normal carried by the inverse transpose of the linear part: it stays at right angles
// to every carried tangent.
template <class T>
Vec3T<T> normal(const AffineT<T>& m, Vec3T<T> n)
{
    const Vec3T<T> r0 = m.row(0), r1 = m.row(1), r2 = m.row(2);
    // n' = n (M^-1)^T: the columns of M^-1 are the cofactor rows below over the determinant.
    const Vec3T<T> c0 = cross(r1, r2), c1 = cross(r2, r0), c2 = cross(r0, r1);
    const T det = dot(r0, c0);
    return normalize((T(1) / det) * (n.x * c0 + n.y * c1 + n.z * c2));
}

// The inverse of a transform whose linear part is invertible.
template <class T>
AffineT<T> inverse(const AffineT<T>& m)
{
    AffineT<T> inv = identity<T>();
    const Vec3T<T> r0 = m.row(0), r1 = m.row(1), r2 = m.row(2);
    const Vec3T<T> c0 = cross(r1, r2), c1 = cross(r2, r0), c2 = cross(r0, r1);
    const T det = dot(r0, c0);
    const Vec3T<T> cols[3] = {c0, c1, c2};
    for (int i = 0; i < 3; ++i)
    {
        inv.m[0 * 4 + i] = cols[i].x / det;
        inv.m[1 * 4 + i] = cols[i].y / det;
        inv.m[2 * 4 + i] = cols[i].z / det;
    }
    const Vec3T<T> t = vector(inv, m.translation());
    inv.m[12] = -t.x;
    inv.m[13] = -t.y;
    inv.m[14] = -t.z;
    return inv;
}
}  // namespace clienttest
