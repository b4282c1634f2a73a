#include "LightTestUtil.h"

#include <orvellcommon/serialization/stream/DataStream.h>

#include <cmath>

namespace lighttest
{
TextureBase* asTexture(FakeProfile* p) { return reinterpret_cast<TextureBase*>(p); }
TextureSystemBase* asSystem(FakeTextureSystem* s) { return reinterpret_cast<TextureSystemBase*>(s); }

namespace
{
FakeProfile* profileOf(const TextureBase* t) { return reinterpret_cast<FakeProfile*>(const_cast<TextureBase*>(t)); }
FakeTextureSystem* systemOf(TextureSystemBase* s) { return reinterpret_cast<FakeTextureSystem*>(s); }
}  // namespace

// Returns the hit's fraction along from to to, or -1 for a miss. The fraction is not limited to
// 0..1, so hits beyond either end are returned too. A segment from z = 1 to z = -1 through a
// triangle at z = 0 gives 0.5.
float segmentTriangle(const float4& a, const float4& b, const float4& c, const float4& from, const float4& to,
                      float epsilon, float4* bary)
{
    const float4 ab = b - a, ac = c - a, qp = from - to;
    const float4 n = cross3(ab, ac);
    const float d = dot3F4(qp, n);
    const float od = 1.f / d;
    const float4 ap = from - a;
    const float t = dot3F4(ap, n) * od;
    const float4 e = cross3(qp, ap);
    const float v = dot3F4(ac, e) * od;
    const float w = -dot3F4(ab, e) * od;
    const float u = 1.f - v - w;
    const float lo = -epsilon, hi = 1.f + epsilon;
    // Written as negated range tests so that NaN fails as well: a segment parallel to the plane
    // divides by zero above and ends here as a miss.
    if (!(v >= lo && v <= hi) || !(w >= lo && w <= hi) || !(u >= lo && u <= hi))
        return -1.f;
    if (bary != nullptr)
        *bary = make_float4(u, v, w, 0.f);
    return t;
}

void installServices()
{
    // Services not assigned below stay null.
    LightServices s = {};
    s.rayTriangleIntersect = segmentTriangle;
    s.getTextureIndex = [](TextureSystemBase* system, TextureBase* texture) -> s32 {
        const std::vector<FakeProfile*>& list = systemOf(system)->textures;
        for (size_t i = 0; i < list.size(); ++i)
            if (list[i] == profileOf(texture))
                return s32(i);
        return -1;
    };
    s.getTexture = [](TextureSystemBase* system, s32 index) -> TextureBase* {
        const std::vector<FakeProfile*>& list = systemOf(system)->textures;
        return (index >= 0 && size_t(index) < list.size()) ? asTexture(list[index]) : nullptr;
    };
    s.addTextureRef = [](TextureBase* t) { profileOf(t)->refs++; };
    s.releaseTexture = [](TextureBase* t) {
        profileOf(t)->refs--;
        profileOf(t)->releases++;
    };
    s.sampleTexture = [](const TextureBase* t, float u, float v, s32 level) -> float4 {
        (void)level;
        const float x = profileOf(t)->value(u, v);
        return make_float4(x, x, x, 1.f);
    };
    s.getTextureAverage = [](const TextureBase* t) -> float4 {
        const float a = profileOf(t)->average;
        return make_float4(a, a, a, 1.f);
    };
    s.getAverageRadiance = [](const LightBase* l) -> float4 {
        // Valid only for a ConstantEnvLight, since the cast is unchecked.
        return static_cast<const ConstantEnvLight*>(l)->m_radiance;
    };
    setLightServices(s);
}

void clearServices() { setLightServices(LightServices{}); }

std::vector<char> recordOf(const LightBase& light)
{
    DataStream s;
    light.write(&s);
    // Copies the bytes, because the stream ends with this function.
    return std::vector<char>(s.getData(), s.getData() + s.getSize());
}
}  // namespace lighttest
