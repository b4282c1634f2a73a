#pragma once
// A 2D texture that reads its level-0 texels in place from a client's pixel buffer (row-major,
// row 0 first, no gaps between rows): level 0 only, repeat wrapping always. The buffer must stay
// alive and unchanged while the texture exists; it is never freed or copied by the texture.

#include <orvell/texture/Texture2D.h>

namespace Orvell
{
template <typename T, typename Conv>
class TextureExt2D : public Texture2D<T, Conv>
{
public:
    OV_DECLARE_ALLOCATOR(TextureExt2D)

    // Component types of image data (the values of the public interface).
    enum ComponentType : u32
    {
        COMPONENT_TYPE_UINT8 = 1,
        COMPONENT_TYPE_FLOAT32 = 3,
    };

    TextureExt2D(int2 res, const T* data);
    ~TextureExt2D() override = default;

    // The texels are only read in place: there is no chain to build.
    s32 compile() override { return 0; }
    // Writes the body of the in-memory texture of the same texel type (the texels laid out in
    // tiles), so that the record reads back as that texture.
    void write(StreamBase* stream) const override;
    float4 sample(float u, float v, int level) const override;
    float4 fetch(int i, int j, int level) const override;
    const void* getData() const override { return m_data; }

    int2 getResolution() const { return this->m_res; }
    const T* getDataPointer() const { return m_data; }

private:
    const T* m_data;
};

// The externally backed texture over an image of that format and size: 1 or 4 8-bit components,
// or 4 32-bit float components. Null for any other format, an empty size or no data.
TextureBase* createFromImageNode(u32 numComponents, u32 componentType, u32 width, u32 height, const void* data);

extern template class TextureExt2D<unsigned char, u8_f4>;
extern template class TextureExt2D<u8x4, u8x4_f4>;
extern template class TextureExt2D<float4, f4_f4>;
}  // namespace Orvell
