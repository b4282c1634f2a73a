/*
 * Turns 8-bit RGBA pixels into 4 x 4 blocks and answers texel lookups from them, either in memory
 * or through the file cache. setPixels stores raw pixels in m_words, and compile replaces them
 * there with blocks, for one level or a mip chain; m_compressed tells the two contents apart.
 * m_nWords remembers the block count even when the cache holds the only copy and m_words is empty.
 * Lookups run from sampleRows to fetch, which decodes a single texel. write and read tell raw
 * pixels from blocks by the word count alone.
 */
#include <orvell/texture/MipChain.h>
#include <orvell/texture/TextureBc.h>
#include <orvell/texture/TextureStream.h>

#include <orvell/framebuffer/FrameBuffer.h>
#include <orvellcommon/base/Assert.h>
#include <orvellcommon/io/imageio/BcCodec.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <vector>

namespace Orvell
{
namespace
{
// Rounds up to a multiple of 4: 5 becomes 8, while 8 stays 8.
inline int padBlock(int n)
{
    return (n / 4 + (n % 4 != 0 ? 1 : 0)) * 4;
}

// Compresses a level of w x h pixels into blocks of the size rounded up to multiples of 4,
// repeating the last row and column into the padding.
void compressLevel(const u8x4* pixels, int w, int h, u8x4* dst)
{
    // dst needs room for a quarter of the padded texel count in words, since a block of 16 texels
    // takes 16 bytes, or 4 words. A 5 x 3 level gives 2 x 1 blocks; the second one repeats column
    // 4 three times, and both repeat row 2 once.
    const int bw = padBlock(w) / 4, bh = padBlock(h) / 4;
    u8 block[64];
    for (int by = 0; by < bh; ++by)
    {
        for (int bx = 0; bx < bw; ++bx)
        {
            for (int y = 0; y < 4; ++y)
            {
                const int sy = 4 * by + y < h - 1 ? 4 * by + y : h - 1;
                for (int x = 0; x < 4; ++x)
                {
                    const int sx = 4 * bx + x < w - 1 ? 4 * bx + x : w - 1;
                    std::memcpy(block + 4 * (x + 4 * y), &pixels[u64(sy) * u64(w) + u64(sx)], 4);
                }
            }
            compressBcBlock(reinterpret_cast<u8*>(dst + 4 * (u64(by) * u64(bw) + u64(bx))), block);
        }
    }
}
}  // namespace

TextureBc::TextureBc() : TextureBase(TYPE_RGBA8_BC)
{
}

void TextureBc::setPixels(const u8x4* pixels, int2 res)
{
    const u64 n = (res.x > 0 && res.y > 0) ? u64(res.x) * u64(res.y) : 0;
    // Checked before anything changes, so an oversized image leaves the texture and its cache link
    // as they were.
    OV_ASSERT(n <= u64(INT_MAX), "texture size out of range", 5);
    leaveFileCache();
    // New pixels: whatever was compressed before is gone.
    m_res = res;
    m_maxLodLevel = 1;
    m_compressed = false;
    // Stays 0 until compile, so after setPixels getDataSize reports 0 and requireBlocks refuses
    // lookups.
    m_nWords = 0;
    m_words.clear();
    // Null pixels still set the resolution but leave the texture without data.
    if (n == 0 || pixels == nullptr)
        return;
    m_words.resize(n, false);
    std::memcpy(m_words.begin(), pixels, n * 4);
}

s32 TextureBc::compile()
{
    const u64 pixels = (m_res.x > 0 && m_res.y > 0) ? u64(m_res.x) * u64(m_res.y) : 0;
    if (pixels == 0)
        return 0;
    if (!m_mipmap)
    {
        // Raw pixels are compressed once; blocks (one level or a chain read back) stay as they are.
        if (!m_compressed && m_words.getSize() == pixels)
        {
            // The pixels are copied out first because m_words becomes the destination and changes
            // size: an 8 x 8 image goes from 64 words to 16.
            std::vector<u8x4> raw(m_words.begin(), m_words.begin() + m_words.getSize());
            const int w = padBlock(m_res.x), h = padBlock(m_res.y);
            const u64 count = u64(w) * u64(h) / 4;
            m_words.resize(count, false);
            compressLevel(raw.data(), m_res.x, m_res.y, m_words.begin());
            m_levelRes[0] = make_int2(w, h);
            m_lodOffsetTable[0] = 0;
            m_nWords = u32(count);
            m_compressed = true;
        }
    }
    else if (!m_compressed && m_maxLodLevel == 1 && m_words.getSize() == pixels)
    {
        // The size test also keeps out a texture without resident pixels, for which there is
        // nothing to build a chain from.
        std::vector<u8x4> raw(m_words.begin(), m_words.begin() + m_words.getSize());
        compressWithMipmaps(raw.data(), m_res, 1.f);
    }
    return 0;
}

void TextureBc::compressWithMipmaps(const u8x4* pixels, int2 res, float gamma)
{
    OV_ASSERT(res.x > 0 && res.y > 0, "texture size out of range", 5);
    leaveFileCache();
    // Must be set before the loops below, as getLevelImageRes derives each level's size from it.
    m_res = res;

    // Counts levels from the shorter side, so that the chain ends before that side drops below one
    // block. For 256 x 64, log2 of 64 is 6, giving 5 levels, the last of them 16 x 4. Shorter
    // sides under 8 give a single level, and the upper limit is the length of the per-level
    // tables.
    const int n = int(log2f(float(res.x < res.y ? res.x : res.y))) - 1;
    m_maxLodLevel = n < 1 ? 1 : (n > MAX_LOD_LEVEL ? MAX_LOD_LEVEL : n);

    // The 8-bit pyramid of the levels' images, level after level.
    std::vector<u64> pyramidOffset(m_maxLodLevel);
    u64 total = 0;
    for (int k = 0; k < m_maxLodLevel; ++k)
    {
        pyramidOffset[k] = total;
        const int2 image = getLevelImageRes(k);
        total += u64(image.x) * u64(image.y);
    }
    std::vector<u8x4> pyramid(total);
    std::memcpy(pyramid.data(), pixels, u64(res.x) * u64(res.y) * 4);
    for (int k = 1; k < m_maxLodLevel; ++k)
    {
        const int2 prev = getLevelImageRes(k - 1);
        const int2 cur = getLevelImageRes(k);
        const int pw = prev.x, ph = prev.y;
        const u8x4* src = pyramid.data() + pyramidOffset[k - 1];
        u8x4* dst = pyramid.data() + pyramidOffset[k];
        for (int y = 0; y < cur.y; ++y)
        {
            // Each texel averages a 2 x 2 group of the previous level. Odd sides halve downwards:
            // 9 columns become 4, which read columns 0 to 7. The clamp keeps the second index
            // inside a side of one texel.
            const int y0 = 2 * y < ph - 1 ? 2 * y : ph - 1, y1 = 2 * y + 1 < ph - 1 ? 2 * y + 1 : ph - 1;
            for (int x = 0; x < cur.x; ++x)
            {
                const int x0 = 2 * x < pw - 1 ? 2 * x : pw - 1, x1 = 2 * x + 1 < pw - 1 ? 2 * x + 1 : pw - 1;
                float4 s[4] = {u8x4_f4::toFloat4(src[u64(y0) * pw + x0]), u8x4_f4::toFloat4(src[u64(y0) * pw + x1]),
                               u8x4_f4::toFloat4(src[u64(y1) * pw + x0]), u8x4_f4::toFloat4(src[u64(y1) * pw + x1])};
                dst[u64(y) * cur.x + x] = mipchain::truncatedTexel(mipchain::blockMean(s, gamma));
            }
        }
    }

    // Compressed layout: every level's image rounded up to whole blocks.
    u64 words = 0;
    for (int k = 0; k < m_maxLodLevel; ++k)
    {
        const int2 image = getLevelImageRes(k);
        const int rw = padBlock(image.x), rh = padBlock(image.y);
        // Offsets count 32-bit words, not bytes. A 16 x 16 image has levels of 64, 16 and 4 words
        // at offsets 0, 64 and 80, for a total of 84. Each level fills whole blocks, so each
        // offset is a multiple of 4 words.
        m_lodOffsetTable[k] = u32(words);
        m_levelRes[k] = make_int2(rw, rh);
        words += u64(rw) * u64(rh) / 4;
    }
    OV_ASSERT(words <= u64(INT_MAX), "texture size out of range", 5);
    m_words.resize(words, false);
    for (int k = 0; k < m_maxLodLevel; ++k)
    {
        const int2 image = getLevelImageRes(k);
        compressLevel(pyramid.data() + pyramidOffset[k], image.x, image.y, m_words.begin() + m_lodOffsetTable[k]);
    }
    m_nWords = u32(words);
    m_compressed = true;
}

void TextureBc::setFileCache(FileCache* cache)
{
    // Passes m_nWords because m_words.getSize() is 0 while only the cache holds the blocks, and
    // the count is what sizes the array when they are read back.
    setFileCacheOf(cache, m_words, u64(m_nWords));
}

void TextureBc::requireBlocks() const
{
    // Two states pass: all words are resident, or none are and a cache is attached.
    OV_ASSERT(m_nWords > 0 && (m_words.getSize() == m_nWords || (m_fileCache != nullptr && m_words.getSize() == 0)),
              "the texture holds no compressed data", 5);
}

float4 TextureBc::fetch(int i, int j, int level) const
{
    requireBlocks();
    // Clamping lets level blending ask for the level after the last one; it then gets the last
    // level twice.
    level = level < 0 ? 0 : (level > m_maxLodLevel - 1 ? m_maxLodLevel - 1 : level);
    const int2 currRes = m_levelRes[level];
    const int2 image = getLevelImageRes(level);
    const s32 o = m_options;
    // Wrapping and the border test use the image size, not the stored size. A level 5 texels wide
    // is stored 8 wide, and its padding columns 5 to 7 must not show up in lookups.
    if (!wrapTexel(image, i, j) && (i < 0 || j < 0 || i >= image.x || j >= image.y))
    {
        // The border modes; a texture without a wrap bit reads the zero border, as on the device.
        const bool one = (o & cl::TEXTURE_WRAP_CLAMP_TO_BORDER) == 0 && (o & cl::TEX_WRAP_CLAMP_ONE) != 0 &&
                         (o & cl::TEX_WRAP_CLAMP_ZERO) == 0;
        return float4(one ? 1.f : 0.f);
    }
    OV_ASSERT(i >= 0, 4);
    OV_ASSERT(j >= 0, 4);
    OV_ASSERT(i < (currRes.x), 4);
    OV_ASSERT(j < (currRes.y), 4);
    u32 texel;
    // An attached texture reads through the cache even if its words are still resident.
    if (m_fileCache == nullptr)
        texel = fetchBcTexel(reinterpret_cast<const u8*>(m_words.begin() + m_lodOffsetTable[level]), currRes, i, j);
    else
    {
        // The texel's 16-byte block; levels and blocks start at multiples of 16 bytes, so a block
        // never straddles two cache lines.
        const u64 block = u64(j / 4) * u64(currRes.x / 4) + u64(i / 4);
        // The table entry is in words, hence the factor 4. In a level stored 16 texels wide, texel
        // (6, 9) lies in block 2 * 4 + 1 = 9, which is 144 bytes into the level, at position (2,
        // 1) within the block.
        const u64 offset = 4 * u64(m_lodOffsetTable[level]) + 16 * block;
        u8 bytes[16];
        readCached(&offset, 1, 16, bytes);
        texel = decodeBcTexel(bytes, i % 4, j % 4);
    }
    return float4(float(texel & 255u), float((texel >> 8) & 255u), float((texel >> 16) & 255u),
                  float((texel >> 24) & 255u)) /
           255.f;
}

float4 TextureBc::sampleRows(float u, float v, int level, bool fromBottom) const
{
    level = level < 0 ? 0 : (level > m_maxLodLevel - 1 ? m_maxLodLevel - 1 : level);
    // With mip-mapping off, level 0 is read whatever level is asked for.
    if (!m_mipmap)
        level = 0;
    const int2 r = getLevelImageRes(level);
    // Converting a float outside the range of int is undefined, so the scaled coordinates are
    // limited first. The 5 percent margin also leaves room for i + 1, j + 1 and the flipped row.
    const float lo = float(INT_MIN) * 0.95f, hi = float(INT_MAX) * 0.95f;
    // From the bottom, row j counted up from the last row is row r.y - 1 - j.
    const auto row = [&](int j) { return fromBottom ? r.y - 1 - j : j; };
    if (m_options & cl::TEXTURE_FILTER_LINEAR)
    {
        // Texel centres lie at half coordinates, hence the shift. With u = 0.5 and a width of 4, x
        // is 1.5, so texels 1 and 2 each get weight 0.5.
        const float x = cl::clamp(u * float(r.x), lo, hi) - 0.5f;
        const float y = cl::clamp(v * float(r.y), lo, hi) - 0.5f;
        const int i = int(std::floor(x)), j = int(std::floor(y));
        const float fx = x - float(i), fy = y - float(j);
        // The rows are flipped after the floor, so j + 1 is the row above j when counting from the
        // bottom, and the weights fy and 1 - fy stay with their rows.
        const int j0 = row(j), j1 = row(j + 1);
        return (fetch(i + 1, j1, level) * fx + fetch(i, j1, level) * (1.f - fx)) * fy +
               (fetch(i + 1, j0, level) * fx + fetch(i, j0, level) * (1.f - fx)) * (1.f - fy);
    }
    // Flipping the row instead of v decides ties at texel edges. With 4 rows and v = 0.25 from the
    // bottom, the floor is 1 and the row is 2; sampling at 1 - v = 0.75 would give row 3.
    return fetch(int(std::floor(cl::clamp(u * float(r.x), lo, hi))),
                 row(int(std::floor(cl::clamp(v * float(r.y), lo, hi)))), level);
}

float4 TextureBc::sample(float u, float v, int level) const
{
    return sampleRows(u, v, level, false);
}

float4 TextureBc::sampleFromBottom(float u, float v, int level) const
{
    return sampleRows(u, v, level, true);
}

void TextureBc::copyData(void* dst) const
{
    requireBlocks();
    if (m_fileCache == nullptr)
        std::memcpy(dst, m_words.begin(), getDataSize());
    else
        copyCached(dst);
}

void TextureBc::write(StreamBase* stream) const
{
    stream->write(&m_res, sizeof(m_res));
    const bool cached = m_words.getSize() == 0 && m_fileCache != nullptr && m_nWords > 0;
    // A reader takes a record holding one word per pixel for raw pixels; blocks of the same count
    // (2 x 2 images, or 1 texel wide or high) carry one unused word more so that they read back as
    // blocks.
    const bool padWord = m_compressed && u64(m_nWords) == u64(m_res.x) * u64(m_res.y);
    // Resident words that need no extra word can be written directly; the other cases first
    // assemble the record in a temporary array.
    if (!cached && !padWord)
    {
        TextureStream::writeArray(stream, m_words);
        return;
    }
    Array<u8x4, 0> all;
    all.resize(u64(m_nWords) + (padWord ? 1 : 0), false);
    if (cached)
        readFileBack(all.begin());
    else
        std::memcpy(all.begin(), m_words.begin(), u64(m_nWords) * 4);
    // A 2 x 2 image has 4 pixels and 4 block words, so 5 words are stored. read sees that 5
    // differs from the pixel count and takes them as blocks.
    if (padWord)
        all[m_nWords] = u8x4{0, 0, 0, 0};
    TextureStream::writeElements(stream, all.begin(), all.getSize());
}

void TextureBc::read(StreamBase* stream, s32 /*version*/)
{
    int2 res;
    stream->read(&res, sizeof(res));
    // A side of 0 would leave texel lookups nothing to wrap into.
    OV_ASSERT(res.x > 0 && res.y > 0 && u64(res.x) * u64(res.y) <= u64(INT_MAX), "stored texture size out of range", 5);
    // Read into a temporary and checked there, so a record that fails leaves the present words and
    // cache link untouched.
    Array<u8x4, 0> stored;
    TextureStream::readArray(stream, stored, u64(INT_MAX));
    const u64 count = stored.getSize();
    const u64 pixels = u64(res.x) * u64(res.y);
    // Computed in 64 bits, so rounding a side near the int limit up to whole blocks cannot
    // overflow.
    const u64 blockWords = (u64(res.x) + 3) / 4 * ((u64(res.y) + 3) / 4) * 4;
    // Either the raw pixels of a texture written before compilation (one word per pixel), or
    // blocks covering level 0.
    const bool raw = count == pixels;
    // More words than level 0 needs are accepted, which covers the extra word and the further
    // levels of a chain. For 16 x 16, 256 words are raw pixels, while 64 words, or 84 with the
    // chain, are blocks.
    const bool blocks = count >= blockWords;
    OV_ASSERT(raw || blocks, "stored words do not match the texture size", 5);
    // The old blocks are about to be replaced, so the cache is left without reading them back.
    leaveFileCache();
    m_words.clear();
    if (count > 0)
    {
        m_words.resize(count, false);
        std::memcpy(m_words.begin(), stored.begin(), count * 4);
    }
    m_res = res;
    m_levelRes[0] = make_int2(padBlock(res.x), padBlock(res.y));
    m_lodOffsetTable[0] = 0;
    m_maxLodLevel = 1;
    // Raw pixels are left for compile to compress; blocks make it do nothing, even with
    // mip-mapping on.
    m_compressed = !raw;
    // Keeps the full stored count. A 2 x 2 record of 5 words therefore stays at 5, and write adds
    // no second extra word.
    m_nWords = u32(count);
}
}  // namespace Orvell
