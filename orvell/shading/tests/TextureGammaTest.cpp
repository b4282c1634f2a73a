// Gamma decoding of the host image-texture node.
#include <orvell/shading/TextureGamma.h>
#include <orvell/texture/Texture2D.h>

#include <gtest/gtest.h>

using namespace Orvell;

namespace
{
// The caller owns the returned reference and must release it once a texture system has taken the
// texture.
TextureRgba32f* makeTexture(float gamma)
{
    TextureRgba32f* t = new TextureRgba32f();
    const float4 px(0.5f);
    t->setTexels(&px, make_int2(1, 1));
    t->setGamma(gamma);
    return t;
}
}  // namespace

TEST(TextureGamma, TextureGammaThenSystemGammaAndAlphaIsKept)
{
    DefaultTextureSystem ts;
    TextureRgba32f* two = makeTexture(2.f);
    TextureRgba32f* unset = makeTexture(-1.f);
    TextureRgba32f* zero = makeTexture(0.f);
    const s32 iTwo = ts.addTexture(two), iUnset = ts.addTexture(unset), iZero = ts.addTexture(zero);
    // The texture system holds them from here.
    two->release();
    unset->release();
    zero->release();
    const float4 c(0.5f, 0.5f, 0.5f, 0.5f);

    struct Row
    {
        float systemGamma;
        s32 index;
        float4 expected;
    };
    // Positive gammas are exponents on x, y and z: 0.5 squared is 0.25, cubed 0.125. A gamma of
    // zero or below, on the texture or the system, changes nothing. With an index that names no
    // texture (17 or -1), even the system gamma of 3 is skipped.
    const Row rows[] = {
        {1.f, iTwo, float4(0.25f, 0.25f, 0.25f, 0.5f)},
        {1.f, iUnset, c},
        {3.f, iUnset, float4(0.125f, 0.125f, 0.125f, 0.5f)},
        {0.5f, iZero, float4(std::sqrt(0.5f), std::sqrt(0.5f), std::sqrt(0.5f), 0.5f)},
        {0.f, iUnset, c},
        {-2.f, iZero, c},
        {3.f, 17, c},
        {3.f, -1, c},
    };
    for (const Row& row : rows)
    {
        ts.setGamma(row.systemGamma);
        const float4 r = applyTextureGamma(c, &ts, row.index);
        for (int k = 0; k < 4; k++)
            EXPECT_FLOAT_EQ(r[k], row.expected[k]) << "system gamma " << row.systemGamma << " index " << row.index;
    }
    // With no texture system the colour comes back as given, though iTwo alone would have squared
    // it to 0.25.
    const float4 r = applyTextureGamma(c, nullptr, iTwo);
    EXPECT_EQ(r.x, 0.5f);
    ts.clear();
}
