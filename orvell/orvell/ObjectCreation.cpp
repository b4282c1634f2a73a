// Creation of the engine objects that the engine interface makes itself.

#include <orvell/orvell/ObjectApi.h>

#include <orvell/orvell/ApiImpl.h>
#include <orvell/orvell/CallGuard.h>

#include <orvell/light/AnalyticLights.h>
#include <orvell/light/GonioPhotometricLight.h>
#include <orvell/light/Ibl.h>
#include <orvell/light/SkyLight.h>
#include <orvell/posteffect/BloomColorSpace.h>
#include <orvell/posteffect/SmallEffects.h>
#include <orvell/posteffect/ToneMapping.h>
#include <orvell/scene/Camera.h>
#include <orvell/scene/DataBuffer.h>
#include <orvell/shape/CurveShape.h>
#include <orvell/shape/Face.h>
#include <orvell/shape/InstancedShape.h>
#include <orvell/shape/PolygonMesh.h>

#include <orvell/material/Material.h>
#include <orvell/material/MaterialSystemBase.h>
#include <orvell/material/defaultmaterialsystem/SimpleMaterialSystem.h>
#include <orvell/material/graphmaterialsystem/GraphMaterialSystem.h>
#include <orvell/material/graphmaterialsystem/MaterialParamNames.h>
#include <orvell/material/graphmaterialsystem/ShaderNodeBase.h>
#include <orvell/rendercontext/RenderContextNode.h>
#include <orvell/scene/Scene.h>
#include <orvell/texture/TextureBase.h>
#include <orvell/texture/TextureCreate.h>
#include <orvell/texture/TextureSystem.h>

#include <orvellcommon/base/Assert.h>
#include <orvellcommon/base/PathManager.h>
#include <orvellcommon/io/imageio/ImageIo.h>

#include <cstring>
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace Orvell
{
namespace
{
// Deletes a new object (count 0) unless it is handed out.
struct NewObject
{
    // The deleter is generic, so one type serves meshes, curves, scenes, buffers and lights. It
    // calls the object's own release() instead of delete, which keeps destruction with the
    // object's reference counting.
    template <class T>
    void operator()(T* object) const
    {
        object->release();
    }
};
template <class T>
using NewObjectPtr = std::unique_ptr<T, NewObject>;

// Takes ownership of object from the moment of the call and gives it back on return. A null name
// is allowed and leaves the object's name as its constructor set it.
template <class T>
T* named(T* object, const char* name)
{
    // Held before setName runs, so that an exception while the name is stored still disposes of
    // the object.
    NewObjectPtr<T> held(object);
    if (name != nullptr)
        held->setName(name);
    // This is unique_ptr's release: it gives up ownership and returns the pointer without running
    // the deleter, so the object's own release() is not called here.
    return held.release();
}
}  // namespace

Camera* CreateCamera(Api* /*api*/, const char* name)
{
    return callGuarded<Camera*>(nullptr, [&] { return named(new Camera(), name); });
}

// Kinds 0, 1, 2 and 6 are the accepted values; another number, such as 3, gives null without an
// error being set in this function. The explicit named<LightBase> makes each branch return the
// base type.
LightBase* CreateLight(Api* /*api*/, const char* name, s32 kind)
{
    return callGuarded<LightBase*>(nullptr, [&]() -> LightBase* {
        switch (kind)
        {
        case 0:
            return named<LightBase>(new PointLight(), name);
        case 1:
            return named<LightBase>(new SpotLight(), name);
        case 2:
            return named<LightBase>(new DirectionalLight(), name);
        case 6:
            return named<LightBase>(new GonioPhotometricLight(), name);
        default:
            return nullptr;
        }
    });
}

LightBase* CreateEnvLight(Api* /*api*/, const char* name)
{
    return callGuarded<LightBase*>(nullptr, [&] { return named<LightBase>(new Ibl(), name); });
}

LightBase* CreateSkyLight(Api* /*api*/, const char* name)
{
    return callGuarded<LightBase*>(nullptr, [&] { return named<LightBase>(new SkyLight(), name); });
}

// The name is ignored for post effects. Kind 0 is the one case that depends on the engine's state,
// the others map straight to a class, and an unknown kind gives null.
PostEffectBase* CreatePostEffect(Api* api, const char* /*name*/, s32 kind)
{
    return callGuarded<PostEffectBase*>(nullptr, [&]() -> PostEffectBase* {
        switch (kind)
        {
        case 0:
        {
            // Device frame buffers come with compute devices, and so does the device variant.
            ApiImpl* impl = getImpl(api);
            // An api without an implementation object counts as having no devices, so it gets the
            // CPU variant instead of failing.
            if (impl != nullptr && impl->getNumGpus() > 0)
                return new ToneMappingGpu();
            return new ToneMappingCpu();
        }
        case 1:
            return new DownSamplerGpu();
        case 2:
            return new NormalizationFilterGpu();
        case 3:
            return new ColorSpaceFilterGpu();
        case 4:
            return new GammaCorrectionFilterGpu();
        case 5:
            return new SimpleToneMapping();
        case 6:
            return new NormalizationFilterShadow();
        case 7:
            return new BloomFilter();
        default:
            return nullptr;
        }
    });
}

// Validates every argument, builds and fills the buffer, and registers it last. The signs are
// checked first because count, channels and elementType are converted to unsigned types below,
// where a negative number would turn into a huge one.
DataBuffer* CreateDataBuffer(Api* api, const char* /*name*/, const void* data, s32 count, s32 elementType,
                             s32 channels)
{
    return callGuarded<DataBuffer*>(nullptr, [&]() -> DataBuffer* {
        ApiImpl* impl = getImpl(api);
        OV_ASSERT(impl != nullptr && impl->getDataBufferManager() != nullptr, "engine has no state",
                  OV_ERROR_NO_OBJECT);
        OV_ASSERT(count >= 0, "negative element count", OV_ERROR_NO_OBJECT);
        OV_ASSERT(channels > 0, "channels must be positive", OV_ERROR_NO_OBJECT);
        OV_ASSERT(elementType >= 0, "unknown element type", OV_ERROR_NO_OBJECT);
        u64 bytes = 0;
        // The size is computed once, with its failure reported, and the same byte count then
        // drives the null check, the resize and the copy, so the three cannot disagree.
        OV_ASSERT(DataBuffer::computeByteCount(u64(count), u32(channels), &bytes), "size too large",
                  OV_ERROR_NO_OBJECT);
        // A null data pointer is accepted only when the computed size is 0; in that case the copy
        // below is skipped as well.
        OV_ASSERT(data != nullptr || bytes == 0, "data is 0", OV_ERROR_NULL);
        // The holder owns the buffer through resize, setData and registration, so a failure in any
        // of them disposes of it.
        NewObjectPtr<DataBuffer> buffer(new DataBuffer(u32(channels), u32(elementType)));
        buffer->resize(bytes);
        if (bytes > 0)
            buffer->setData(data, bytes);
        // Registration is the last step, so a failure leaves nothing registered.
        impl->getDataBufferManager()->add(buffer.get());
        return buffer.release();
    });
}
}  // namespace Orvell

namespace Orvell
{
namespace
{
// Element i of a strided array, the offset formed in 64 bits.
template <class T>
const T* at(const void* base, s64 i, s32 stride)
{
    // The stride is in bytes, hence the step through u8. With i = 200000000 and a stride of 16 the
    // offset is 3200000000, which does not fit in 32 bits. The result may be misaligned for T, so
    // callers read through readFloat or readIndex instead of dereferencing it.
    return reinterpret_cast<const T*>(static_cast<const u8*>(base) + i * s64(stride));
}

float readFloat(const float* p, int k)
{
    // Copied by bytes because a caller's stride need not keep the floats aligned, and a direct
    // load from a misaligned address is undefined behaviour. k counts floats, not bytes.
    float v;
    std::memcpy(&v, p + k, sizeof(v));
    return v;
}

s32 readIndex(const s32* p)
{
    s32 v;
    std::memcpy(&v, p, sizeof(v));
    return v;
}

// Reads one index from caller memory and accepts it only in the range 0 to size - 1. With size 0
// every index fails. The sign is tested before the conversion to u64, so a negative index is never
// compared as a large unsigned one.
s32 takeIndex(const s32* cursor, u64 size)
{
    const s32 idx = readIndex(cursor);
    OV_ASSERT(idx >= 0 && u64(idx) < size, "out of range", OV_ERROR_BAD_VALUE);
    return idx;
}
}  // namespace

// Copies the caller's strided arrays into a new mesh, then builds the faces from the index arrays.
// Strides are in bytes, and the index arrays hold one entry per face corner, in face order.
// Nothing keeps a pointer to the caller's arrays. Any failed check abandons the whole mesh, so a
// partly filled one is not returned.
ShapeBase* CreateMesh(Api* /*api*/, const char* name, const float* vtxPtr, s32 nVtx, s32 vtxStride, const float* nPtr,
                      s32 nN, s32 nStride, const float* uvPtr, s32 nUv, s32 uvStride, const s32* vtxIdx,
                      s32 vtxIdxStride, const s32* nIdx, s32 nIdxStride, const s32* uvIdx, s32 uvIdxStride,
                      const s32* uv1Idx, s32 uv1IdxStride, const s32* nVtxPerFace, s32 nFaces, const float* uv1Ptr,
                      s32 uvDim)
{
    return callGuarded<ShapeBase*>(nullptr, [&]() -> ShapeBase* {
        OV_ASSERT(vtxPtr, "vtxptr is 0", OV_ERROR_NULL);
        OV_ASSERT(vtxIdx, "vtxidx is 0", OV_ERROR_NULL);
        OV_ASSERT(nVtxPerFace, "nvtxperface is 0", OV_ERROR_NULL);
        // A count matters only if its array is given: nN may be anything when nPtr is null. nUv is
        // shared by both UV sets, so it is checked as soon as either is present.
        OV_ASSERT(nVtx >= 0 && nFaces >= 0 && (nPtr == nullptr || nN >= 0) &&
                      ((uvPtr == nullptr && uv1Ptr == nullptr) || nUv >= 0),
                  "negative count", OV_ERROR_BAD_VALUE);

        NewObjectPtr<PolygonMesh> mesh(new PolygonMesh());
        Array<float4, 0>& vtx = mesh->getVertexArray();
        vtx.resize(u64(nVtx));
        for (s32 i = 0; i < nVtx; ++i)
        {
            const float* p = at<float>(vtxPtr, i, vtxStride);
            vtx[u64(i)] = make_float4(readFloat(p, 0), readFloat(p, 1), readFloat(p, 2), 0.0f);
            // Checked on the stored value, before any face refers to it, so that one bad vertex
            // rejects the mesh instead of reaching its bounds.
            OV_ASSERT(isFinitePosition(vtx[u64(i)]), "vertex beyond float range", OV_ERROR_BAD_VALUE);
        }
        if (nPtr != nullptr)
        {
            Array<half4, 0>& n = mesh->getNormalArray();
            n.resize(u64(nN));
            for (s32 i = 0; i < nN; ++i)
            {
                const float* p = at<float>(nPtr, i, nStride);
                n[u64(i)] = make_half4(readFloat(p, 0), readFloat(p, 1), readFloat(p, 2), 0.0f);
            }
        }
        // Serves both UV sets, which share nUv, uvStride and uvDim. Components beyond uvDim are
        // written as 0 and not read: with uvDim 1 the result is (u, 0, 0), with 2 it is (u, v, 0)
        // and with 3 it is (u, v, w).
        auto fillUvs = [&](const float* src, Array<half4, 0>& dst) {
            dst.resize(u64(nUv));
            for (s32 i = 0; i < nUv; ++i)
            {
                const float* p = at<float>(src, i, uvStride);
                const float u = readFloat(p, 0);
                const float v = uvDim >= 2 ? readFloat(p, 1) : 0.0f;
                const float w = uvDim == 3 ? readFloat(p, 2) : 0.0f;
                dst[u64(i)] = make_half4(u, v, w, 0.0f);
            }
        };
        if (uvPtr != nullptr)
            fillUvs(uvPtr, mesh->getUvArray(0));
        if (uv1Ptr != nullptr)
            fillUvs(uv1Ptr, mesh->getUvArray(1));
        mesh->setMaterial(nullptr);

        // The index limits come from the arrays as filled above, not from the caller's counts.
        // Without nPtr no normals were stored, so giving nIdx alone makes its first index fail the
        // range check.
        const u64 nNormals = mesh->getNormalArray().getSize();
        const u64 nUvs = mesh->getUvArray(0).getSize();
        const u64 nUvs1 = mesh->getUvArray(1).getSize();
        // UV indices without their UV data are ignored, unlike normal indices, which are checked
        // whenever nIdx is given.
        const bool useUv = uvIdx != nullptr && uvPtr != nullptr;
        const bool useUv1 = uv1Idx != nullptr && uv1Ptr != nullptr;
        Array<Face, 0>& faces = mesh->getFaceArray();
        faces.resize(u64(nFaces));
        // Runs on over all faces and is not reset per face, because the index arrays are packed: a
        // triangle followed by a quad uses corners 0 to 2 and then 3 to 6. It has 64 bits since
        // four corners per face can exceed the range of s32.
        s64 corner = 0;
        for (s32 f = 0; f < nFaces; ++f)
        {
            const s32 nn = readIndex(nVtxPerFace + f);
            // Must come before the corner loop: the face has room for four indices, and nn is the
            // loop's bound.
            OV_ASSERT(nn == 3 || nn == 4, "we only support 3 or 4 vtx per face", OV_ERROR_BAD_VALUE);
            Face face;
            for (s32 c = 0; c < nn; ++c, ++corner)
            {
                face.m_v[c] = takeIndex(at<s32>(vtxIdx, corner, vtxIdxStride), u64(nVtx));
                if (nIdx != nullptr)
                    face.m_n[c] = takeIndex(at<s32>(nIdx, corner, nIdxStride), nNormals);
                if (useUv)
                    face.m_t[c] = takeIndex(at<s32>(uvIdx, corner, uvIdxStride), nUvs);
                if (useUv1)
                    face.m_t1[c] = takeIndex(at<s32>(uv1Idx, corner, uv1IdxStride), nUvs1);
            }
            face.m_type = nn == 3 ? FACE_TRIANGLE : FACE_QUAD;
            face.m_m = 0;
            // Without normal indices, all four slots are set to -1, which cannot be confused with
            // a real index because takeIndex lets no negative one through.
            if (nIdx == nullptr)
                face.setNormalIndices(-1, -1, -1, -1);
            // A triangle repeats its last vertex in the fourth slot, so corners (5, 6, 7) are
            // stored as (5, 6, 7, 7) and the slot holds a valid index even for code that reads
            // four.
            if (nn == 3)
                face.m_v[3] = face.m_v[2];
            faces[u64(f)] = face;
        }
        if (name != nullptr)
            mesh->setName(name);
        return mesh.release();
    });
}

namespace
{
// Turns three or four corner points into a one-face mesh by handing small local arrays to
// CreateMesh, which copies them before returning. Each corner must point to three floats.
ShapeBase* createPolygon(Api* api, const char* name, const float* const* corners, s32 n)
{
    for (s32 i = 0; i < n; ++i)
        if (corners[i] == nullptr)
        {
            // The coordinates are read outside any guard, so null corners have to be caught first.
            // The assertion is raised inside a guarded call of its own to report the error in the
            // same way as the other creation functions.
            callGuarded([] { OV_ASSERT(false, "corner is 0", OV_ERROR_NULL); });
            return nullptr;
        }
    float4 vtx[4];
    for (s32 i = 0; i < n; ++i)
        vtx[i] = make_float4(corners[i][0], corners[i][1], corners[i][2], 0.0f);
    // The normal follows the order of the corners: (0,0,0), (1,0,0), (0,1,0) gives (0,0,1), and
    // the reverse order flips it. A quad uses its first three corners only, so a fourth one out of
    // their plane does not influence it.
    float4 normal = cross3(vtx[1] - vtx[0], vtx[2] - vtx[0]);
    // Coincident or collinear corners give a zero cross product. It is left as zero, since
    // normalizing it would divide by zero.
    if (normal.x * normal.x + normal.y * normal.y + normal.z * normal.z > 0.0f)
        normal = normalize3(normal);
    normal.w = 0.0f;
    const float uv[4] = {0.f, 0.f, 0.f, 0.f};
    const s32 vtxIdx[4] = {0, 1, 2, 3};
    const s32 zero[4] = {0, 0, 0, 0};
    const s32 faceSize = n;
    // One normal and one UV entry serve all corners, which is why their index arrays are all
    // zeros. The stride of sizeof(float4) skips the unused fourth component of each vertex. For a
    // triangle only the first three entries of vtxIdx are read. The second UV set is absent, so
    // its indices are ignored.
    return CreateMesh(api, name, &vtx[0].x, n, sizeof(float4), &normal.x, 1, sizeof(float4), uv, 1, sizeof(float4),
                      vtxIdx, sizeof(s32), zero, sizeof(s32), zero, sizeof(s32), zero, sizeof(s32), &faceSize, 1, nullptr,
                      2);
}
}  // namespace

ShapeBase* CreateQuad(Api* api, const char* name, const float* p0, const float* p1, const float* p2, const float* p3)
{
    const float* corners[4] = {p0, p1, p2, p3};
    return createPolygon(api, name, corners, 4);
}

ShapeBase* CreateTriangle(Api* api, const char* name, const float* p0, const float* p1, const float* p2)
{
    const float* corners[3] = {p0, p1, p2};
    return createPolygon(api, name, corners, 3);
}

// Works in two passes over the same control points: the first validates the indices and gathers
// boxes, the second adds the segments. cpIdx is packed, with four indices per segment and the
// curves one after another. radius holds one value per curve and uvs, if given, two. vtxStride is
// in bytes.
ShapeBase* CreateCurve(Api* /*api*/, const char* name, const float* vtxPtr, s32 nControlPoints, s32 vtxStride,
                       const s32* cpIdx, s32 nSegments, s32 nCurves, const s32* segmentsPerCurve, const float* radius,
                       const float* uvs)
{
    return callGuarded<ShapeBase*>(nullptr, [&]() -> ShapeBase* {
        OV_ASSERT(vtxPtr, "vtxptr is 0", OV_ERROR_NULL);
        OV_ASSERT(cpIdx, "cpidx is 0", OV_ERROR_NULL);
        OV_ASSERT(radius, "", OV_ERROR_NULL);
        // The segment counts may be null only when there are no curves to read them for. A
        // negative nCurves passes this line and is rejected by the next one.
        OV_ASSERT(nCurves <= 0 || segmentsPerCurve != nullptr, "segments per curve is 0", OV_ERROR_NULL);
        OV_ASSERT(nControlPoints >= 0 && nSegments >= 0 && nCurves >= 0, "negative count", OV_ERROR_BAD_VALUE);
        // Every segment the curves need must be given.
        s64 needed = 0;
        // The sum is kept in 64 bits so that many large counts cannot wrap and slip under
        // nSegments. Counts of 2 and 3 need 5 segments; if nSegments is 8, the last three are
        // never read.
        for (s32 i = 0; i < nCurves; ++i)
        {
            const s32 n = readIndex(segmentsPerCurve + i);
            OV_ASSERT(n >= 0, "negative segment count", OV_ERROR_BAD_VALUE);
            needed += n;
        }
        OV_ASSERT(needed <= nSegments, "more segments than given", OV_ERROR_BAD_VALUE);

        // The box of each segment's control points (finite coordinates only) and the middle of
        // their union: the shape stores the points relative to it, and to the groups planned over
        // the boxes, so that curves far from the origin and strands far from the others in a wide
        // shape keep their precision.
        std::vector<Aabb> boxes(static_cast<size_t>(needed));
        // The bounds start inverted, so the first finite value replaces both ends. An axis that
        // never sees a finite value stays with lo > hi, which is tested below.
        float lo[3] = {FLT_MAX, FLT_MAX, FLT_MAX}, hi[3] = {-FLT_MAX, -FLT_MAX, -FLT_MAX};
        // c counts control points over all curves, so c / 4 is the segment: points 4 to 7 belong
        // to box 1. The box is emptied at the first of its four points, before anything is added
        // to it.
        for (s64 c = 0; c < 4 * needed; ++c)
        {
            const float* src = at<float>(vtxPtr, takeIndex(cpIdx + c, u64(nControlPoints)), vtxStride);
            Aabb& box = boxes[size_t(c / 4)];
            if (c % 4 == 0)
                box.setEmpty();
            // The two results treat a bad point differently. Its finite coordinates still widen lo
            // and hi on their own axes, but a point with any non-finite coordinate is left out of
            // the segment's box, which may therefore remain empty.
            bool finite = true;
            for (int a = 0; a < 3; ++a)
            {
                const float v = readFloat(src, a);
                finite = finite && std::isfinite(v);
                if (std::isfinite(v))
                {
                    lo[a] = std::min(lo[a], v);
                    hi[a] = std::max(hi[a], v);
                }
            }
            if (finite)
                box.includePoint(make_float4(readFloat(src, 0), readFloat(src, 1), readFloat(src, 2), 0.0f));
        }
        float mid[3] = {0.0f, 0.0f, 0.0f};
        // Each end is halved before the addition, because lo + hi can overflow for coordinates
        // near the float limit. For 2 and 6 the middle is 1 + 3 = 4. An axis without finite values
        // keeps 0.
        for (int a = 0; a < 3; ++a)
            if (lo[a] <= hi[a])
                mid[a] = 0.5f * lo[a] + 0.5f * hi[a];
        // The plan is made from the boxes in segment order, so groupOf has to be read back in that
        // same order when the segments are added.
        const CurveGroupPlan plan = planCurveGroups(boxes.data(), boxes.size());

        NewObjectPtr<CurveShape> curve(new CurveShape());
        curve->reserve(nCurves);
        // The origin and the groups are set before the first addSegment, because each segment is
        // passed with the number of its group. The bases are added in plan order so that those
        // numbers match.
        curve->setOrigin(make_float4(mid[0], mid[1], mid[2], 0.0f));
        for (const float4& base : plan.bases)
            curve->addGroup(base);
        // Counts segments across all curves, in step with cursor, and is not reset for a new
        // curve: it picks the planned group of the segment that is being added.
        size_t segment = 0;
        const s32* cursor = cpIdx;
        for (s32 i = 0; i < nCurves; ++i)
        {
            const s32 segments = readIndex(segmentsPerCurve + i);
            // Scales a point's position in its curve to the range from 0 up to, but not including,
            // 1. With two segments inv is 0.125: the first segment's points get 0, 0.125, 0.25 and
            // 0.375, the second's 0.5 to 0.875. For a curve without segments the value is infinite
            // but unused, as the loop below does not run.
            const float inv = 1.0f / (4.0f * float(segments));
            const float r = readFloat(radius, i);
            const float2 uv = uvs != nullptr ? make_float2(readFloat(uvs, 2 * i), readFloat(uvs, 2 * i + 1))
                                             : make_float2(0.0f, 0.0f);
            for (s32 j = 0; j < segments; ++j, cursor += 4)
            {
                float4 p[4];
                for (s32 m = 0; m < 4; ++m)
                {
                    // The index is read from the caller's memory again, so it is checked again
                    // instead of relying on the first pass.
                    const s32 k = takeIndex(cursor + m, u64(nControlPoints));
                    const float* src = at<float>(vtxPtr, k, vtxStride);
                    p[m] = make_float4(readFloat(src, 0), readFloat(src, 1), readFloat(src, 2), float(4 * j + m) * inv);
                }
                curve->addSegment(p[0], p[1], p[2], p[3], r, uv, plan.groupOf[segment++]);
            }
        }
        // Runs after the last segment has been added, since the element boxes are computed from
        // the stored segments.
        curve->computeAabbsForElements();
        if (name != nullptr)
            curve->setName(name);
        return curve.release();
    });
}

// The base must be a shape node. Null or another node type gives null, with no error set here.
ShapeBase* CreateInstance(Api* /*api*/, const char* name, Node* base)
{
    return callGuarded<ShapeBase*>(nullptr, [&]() -> ShapeBase* {
        // The node type is what makes the static_cast below valid, so this test has to stay ahead
        // of it.
        if (base == nullptr || base->getNodeType() != NODE_SHAPE)
            return nullptr;
        return named<ShapeBase>(new InstancedShape(static_cast<ShapeBase*>(base)), name);
    });
}

ShapeBase* CloneShape(Api* /*api*/, const char* name, Node* shape)
{
    return callGuarded<ShapeBase*>(nullptr, [&]() -> ShapeBase* {
        if (shape == nullptr || shape->getNodeType() != NODE_SHAPE)
            return nullptr;
        // clone() may return null; that is passed on to the caller, since named would call setName
        // on the pointer.
        ShapeBase* copy = static_cast<ShapeBase*>(shape)->clone();
        return copy != nullptr ? named(copy, name) : nullptr;
    });
}
}  // namespace Orvell

namespace Orvell
{
// Builds a scene, connects it to the engine's shared systems and adds it to the given render
// context. The scene receives the engine's own managers and does not create any here.
Scene* CreateScene(Api* api, const char* name, Node* renderContext)
{
    return callGuarded<Scene*>(nullptr, [&]() -> Scene* {
        ApiImpl* impl = getImpl(api);
        if (impl == nullptr || renderContext == nullptr || renderContext->getNodeType() != NODE_RENDER_CONTEXT)
        {
            setLastError(OV_ERROR_NO_OBJECT);
            return nullptr;
        }
        // The name goes to the constructor even when it is null, unlike in the functions that use
        // named.
        NewObjectPtr<Scene> scene(new Scene(name));
        // The material and texture systems are optional: when the engine has none, the scene keeps
        // what its constructor set. The buffer manager and thread pool are passed on
        // unconditionally.
        if (MaterialSystemBase* materials = impl->getMaterialSystem())
            scene->setMaterialSystem(materials);
        if (impl->getTextureSystem() != nullptr)
            scene->setTextureSystem(impl->getTextureSystem());
        scene->setDataBufferManager(impl->getDataBufferManager());
        scene->setThreadPool(impl->getThreadPool());
        // Adding to the context comes last, so the context never sees a scene without its systems,
        // and a failure before this point leaves the context unchanged.
        static_cast<RenderContextNode*>(renderContext)->addScene(scene.get());
        return scene.release();
    });
}

namespace
{
// Common end of the texture functions. It takes over the new texture and returns it only if it
// exists and status is 0. A texture that came with a non-zero status is released here, so callers
// must not touch it afterwards.
TextureBase* makeTexture(const char* name, TextureBase* texture, int status)
{
    if (texture == nullptr || status != 0)
    {
        if (texture != nullptr)
            texture->release();
        setLastError(OV_ERROR_NO_OBJECT);
        return nullptr;
    }
    if (name != nullptr)
        texture->setName(name);
    return texture;
}

// Called before the texels reach a factory. The sizes must be positive, so an empty image is an
// error and not an empty texture, and channels must be 1 to 4.
void checkTexels(const void* texels, s32 width, s32 height, s32 channels)
{
    OV_ASSERT(texels != nullptr, "texels is 0", OV_ERROR_NULL);
    OV_ASSERT(width > 0 && height > 0 && channels >= 1 && channels <= 4, "bad texture size", OV_ERROR_BAD_VALUE);
}

// Limits the configured LDR format to the three types accepted for byte texels. Any other setting
// falls back to RGBA8 for this texture, and the setting itself is not changed.
s32 ldrTextureType()
{
    const s32 ldr = getTextureFormatLdr();
    return ldr == TextureBase::TYPE_RGBA8 || ldr == TextureBase::TYPE_RGBA8_BC || ldr == TextureBase::TYPE_R8
               ? ldr
               : s32(TextureBase::TYPE_RGBA8);
}

bool contains(const char* text, const char* part)
{
    return std::strstr(text, part) != nullptr;
}
}  // namespace

TextureBase* CreateTextureU8(Api* /*api*/, const char* name, const u8* texels, s32 width, s32 height, s32 channels)
{
    return callGuarded<TextureBase*>(nullptr, [&]() -> TextureBase* {
        checkTexels(texels, width, height, channels);
        int status = 0;
        TextureBase* t = createTextureFromU8(ldrTextureType(), texels, make_int2(width, height), channels, &status);
        return makeTexture(name, t, status);
    });
}

TextureBase* CreateTextureF32(Api* /*api*/, const char* name, const float* texels, s32 width, s32 height, s32 channels)
{
    return callGuarded<TextureBase*>(nullptr, [&]() -> TextureBase* {
        checkTexels(texels, width, height, channels);
        int status = 0;
        TextureBase* t =
            createTextureFromF32(getTextureFormatHdr(), texels, make_int2(width, height), channels, &status);
        return makeTexture(name, t, status);
    });
}

// Half texels are always stored as RGBA16F; the configured HDR format applies to float texels
// only.
TextureBase* CreateTextureF16(Api* /*api*/, const char* name, const half* texels, s32 width, s32 height, s32 channels)
{
    return callGuarded<TextureBase*>(nullptr, [&]() -> TextureBase* {
        checkTexels(texels, width, height, channels);
        int status = 0;
        TextureBase* t =
            createTextureFromF16(TextureBase::TYPE_RGBA16F, texels, make_int2(width, height), channels, &status);
        return makeTexture(name, t, status);
    });
}

// Finds the file, decodes it to float4 texels and makes the texture from those. The two early
// failures set different error codes: 3 when the path cannot be resolved, 6 when the reader
// returns nothing.
TextureBase* CreateTextureFromFile(Api* /*api*/, const char* name, const char* path, s32 width, s32 height,
                                   s32 channels)
{
    return callGuarded<TextureBase*>(nullptr, [&]() -> TextureBase* {
        OV_ASSERT(path != nullptr, "path is 0", OV_ERROR_NULL);
        std::string resolved;
        if (!PathManager::getInstance()->findFile(path, &resolved))
        {
            setLastError(3);
            return nullptr;
        }
        // The caller's size goes in and the reader gets its address, so size, not width and
        // height, has to be used from here on. That is also why it is checked after the read.
        int2 size = make_int2(width, height);
        // The array form of unique_ptr is needed because the reader hands over an array, which
        // must be freed with delete[] on every way out, including a failed assertion.
        std::unique_ptr<float4[]> texels(ImageIo::getInstance()->read(resolved.c_str(), &size));
        if (texels == nullptr)
        {
            setLastError(6);
            return nullptr;
        }
        // High-dynamic-range files keep the HDR format; others are made in the LDR format. The
        // format is chosen for this call only.
        const bool hdr = contains(path, ".ies") || contains(path, ".hdr") || contains(path, ".exr") ||
                         contains(path, ".tif");
        const s32 format = hdr ? getTextureFormatHdr() : getTextureFormatLdr();
        OV_ASSERT(size.x > 0 && size.y > 0, "bad texture size", OV_ERROR_BAD_VALUE);
        int status = 0;
        // The reader's texels are four floats each.
        (void)channels;
        TextureBase* t = createTextureFromF32(format, &texels[0].x, size, 4, &status);
        return makeTexture(name, t, status);
    });
}

// profile is the text of the profile itself, not a path, so no file lookup takes place. The ".ies"
// argument tells the reader which format to decode, as there is no file name to take it from. The
// result is always RGBA32F, whatever HDR format is configured.
TextureBase* CreateIesTexture(Api* /*api*/, const char* name, const char* profile, s32 width, s32 height)
{
    return callGuarded<TextureBase*>(nullptr, [&]() -> TextureBase* {
        OV_ASSERT(profile != nullptr, "profile is 0", OV_ERROR_NULL);
        std::istringstream stream{std::string(profile)};
        int2 size = make_int2(width, height);
        std::unique_ptr<float4[]> texels(ImageIo::getInstance()->readFromMemory(stream, ".ies", &size));
        if (texels == nullptr)
        {
            setLastError(6);
            return nullptr;
        }
        // The factory's error flags are not consulted for profiles: only a missing texture fails.
        int status = 0;
        TextureBase* t = createTextureFromF32(TextureBase::TYPE_RGBA32F, &texels[0].x, size, 4, &status);
        return makeTexture(name, t, 0);
    });
}

namespace
{
// Null is allowed, because a layer may be left out. Any other node must be a material or a
// material description. base changes only the wording of the failure, so that the message names
// the argument at fault.
void checkMaterialArgument(Node* material, bool base)
{
    if (material == nullptr)
        return;
    const s32 type = material->getNodeType();
    if (type == NODE_MATERIAL || type == NODE_MATERIAL_DESC)
        return;
    assertFailed(__FILE__, __LINE__,
                 base ? "baseMat->getNodeType()==NODE_MATERIAL ||baseMat->getNodeType()==NODE_MATERIAL_DESC"
                      : "topMat->getNodeType()==NODE_MATERIAL ||topMat->getNodeType()==NODE_MATERIAL_DESC",
                 "", 15);
}

// Null, or a record of the simple material systems.
bool isSimpleMaterialRecord(Node* material)
{
    // Asks for the actual class and not the node type: a node can pass checkMaterialArgument by
    // its type and still not be one of these two records.
    return material == nullptr || dynamic_cast<Material*>(material) != nullptr ||
           dynamic_cast<MaterialDesc*>(material) != nullptr;
}

// The simple systems build their descriptions over their own records only; another system's
// nodes would be read as records.
bool fitsMaterialSystem(MaterialSystemBase* system, Node* base, Node* top)
{
    // Systems other than the simple ones accept any pair of nodes here. For a simple system both
    // must be null or its own records, so a single foreign node is enough to refuse the pair.
    return dynamic_cast<SimpleMaterialSystem*>(system) == nullptr ||
           (isSimpleMaterialRecord(base) && isSimpleMaterialRecord(top));
}

MaterialSystemBase* materialSystemOf(Api* api)
{
    ApiImpl* impl = getImpl(api);
    return impl != nullptr ? impl->getMaterialSystem() : nullptr;
}
}  // namespace

Node* CreateMaterial(Api* api, const char* name, u32 type)
{
    return callGuarded<Node*>(nullptr, [&]() -> Node* {
        MaterialSystemBase* system = materialSystemOf(api);
        return system != nullptr ? system->createNode(name, s32(type)) : nullptr;
    });
}

// Without a material system it returns null before the arguments are looked at. Otherwise both
// nodes are checked by type first, which is an error if wrong, and then by fit to the system,
// which gives a plain null.
Node* CreateLayeredMaterialEx(Api* api, const char* name, Node* base, Node* top, float value0, float value1)
{
    return callGuarded<Node*>(nullptr, [&]() -> Node* {
        MaterialSystemBase* system = materialSystemOf(api);
        if (system == nullptr)
            return nullptr;
        checkMaterialArgument(base, true);
        checkMaterialArgument(top, false);
        if (!fitsMaterialSystem(system, base, top))
            return nullptr;
        return system->createLayeredMaterial(name, base, top, value0, value1);
    });
}

Node* CreateLayeredMaterial(Api* api, const char* name, Node* base, Node* top, float value)
{
    return CreateLayeredMaterialEx(api, name, base, top, value, value);
}

// A missing top layer is expressed as null, which passes both argument checks; the value 1 is used
// for both parameters of the layered call.
Node* CreateSingleLayerMaterial(Api* api, const char* name, Node* base)
{
    return CreateLayeredMaterial(api, name, base, nullptr, 1.0f);
}

Node* CreateEmptyMaterial(Api* api, const char* name)
{
    return CreateLayeredMaterialEx(api, name, nullptr, nullptr, 1.0f, 1.0f);
}

// The weight is a texture and is required, unlike base and top. It is tested first, so a missing
// weight is reported even when the engine has no material system.
Node* CreateBlendMaterial(Api* api, const char* name, Node* base, Node* top, Node* weight)
{
    return callGuarded<Node*>(nullptr, [&]() -> Node* {
        if (weight == nullptr || weight->getNodeType() != NODE_TEXTURE)
        {
            setLastError(OV_ERROR_NO_OBJECT);
            return nullptr;
        }
        MaterialSystemBase* system = materialSystemOf(api);
        if (system == nullptr)
            return nullptr;
        checkMaterialArgument(base, true);
        checkMaterialArgument(top, false);
        if (!fitsMaterialSystem(system, base, top))
            return nullptr;
        return system->createBlendMaterial(name, base, top, weight);
    });
}

// Like the textured blend, but with one constant weight. It is clamped to 0 to 1 instead of being
// refused: 1.7 becomes 1 and -0.2 becomes 0.
Node* CreateMixMaterial(Api* api, const char* name, Node* base, Node* top, float weight)
{
    return callGuarded<Node*>(nullptr, [&]() -> Node* {
        MaterialSystemBase* system = materialSystemOf(api);
        if (system == nullptr)
            return nullptr;
        checkMaterialArgument(base, true);
        checkMaterialArgument(top, false);
        if (!fitsMaterialSystem(system, base, top))
            return nullptr;
        // NaN counts as 0.
        const float w = weight >= 0.0f ? std::min(weight, 1.0f) : 0.0f;
        return system->createBlendMaterialWeighted(name, base, top, w);
    });
}

Node* CreateShaderNode(Api* /*api*/, s32 type)
{
    // The sign is tested before the conversion, since -1 would otherwise be asked for as type
    // 4294967295.
    return callGuarded<Node*>(nullptr, [&]() -> Node* { return type < 0 ? nullptr : createShaderNode(u32(type)); });
}

MaterialSystemBase* getMaterialSystem(Api* api)
{
    ApiImpl* impl = getImpl(api);
    return impl != nullptr ? impl->getMaterialSystem() : nullptr;
}

DefaultTextureSystem* getTextureSystem(Api* api)
{
    ApiImpl* impl = getImpl(api);
    return impl != nullptr ? impl->getTextureSystem() : nullptr;
}

// Writes six floats to out: the minimum x, y, z and then the maximum x, y, z. The box is that of
// the render context's current scene; without one, out is left untouched and an error is set.
void getSceneAabb(Api* api, float* out)
{
    callGuarded([&] {
        ApiImpl* impl = getImpl(api);
        RenderContextNode* context = impl != nullptr ? impl->getRenderContext() : nullptr;
        // The dynamic_cast covers two cases at once, no scene node and a node of another class:
        // both end as null and take the error path below.
        Scene* scene = context != nullptr ? dynamic_cast<Scene*>(context->getSceneNode()) : nullptr;
        if (scene == nullptr)
        {
            setLastError(OV_ERROR_NO_OBJECT);
            return;
        }
        OV_ASSERT(out != nullptr, "output is 0", OV_ERROR_NULL);
        const Aabb box = scene->getAabb();
        const float values[6] = {box.m_min.x, box.m_min.y, box.m_min.z, box.m_max.x, box.m_max.y, box.m_max.z};
        std::copy(values, values + 6, out);
    });
}

// Runs without callGuarded, so it sets the error on failure and clears it on success by itself.
void abortRender(Api* api)
{
    // Only the flag is written: another thread may be rendering.
    ApiImpl* impl = getImpl(api);
    RenderContextNode* context = impl != nullptr ? impl->getRenderContext() : nullptr;
    if (context == nullptr)
    {
        setLastError(OV_ERROR_NO_OBJECT);
        return;
    }
    // The request is the render context's: it waits there for the next render when none runs,
    // whatever scene is current then.
    context->requestAbort();
    clearLastError();
}
}  // namespace Orvell
