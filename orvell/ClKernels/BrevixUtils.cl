// Access to the data buffers of shader nodes by data id. All data buffers of a scene lie in one
// array of 32-bit words; the header of data id d is (word offset of the buffer, channels per
// element, element count, element type: 0 32-bit integers, otherwise 32-bit floats), the layout
// the scene compile writes. A negative data id means "no data".
// Needs Math.cl and Texture.cl (texture arguments) first on the device; the host compiles the
// same text as C++ (ClKernels/host).

// Without the texture arguments defined before it, the text compiles to nothing.
#if !defined(BREVIX_UTILS_CL) && defined(TEXTURE_ARGS)
#define BREVIX_UTILS_CL

// First byte of the data buffer dataId, or null for no data. Data ids are checked against the
// scene's buffers when the scene is compiled; ids without a buffer are compiled as -1.
static inline GLOBAL(const uchar) GetRawPointer(int dataId, TEXTURE_ARGS)
{
    if (dataId < 0 || gDataBuffers == 0 || gDataBufferHeaders == 0)
        return 0;
    return (GLOBAL(const uchar))(gDataBuffers + gDataBufferHeaders[dataId].x);
}

// Size in bytes of the data buffer dataId (0 for no data).
static inline int GetRawSize(int dataId, TEXTURE_ARGS)
{
    if (dataId < 0 || gDataBuffers == 0 || gDataBufferHeaders == 0)
        return 0;
    return 4 * max(gDataBufferHeaders[dataId].y, 0) * max(gDataBufferHeaders[dataId].z, 0);
}

// Reads a 32-bit word of a data buffer at a byte offset that is a multiple of 4.
static inline int BrevixReadInt(GLOBAL(const uchar) data, int byteOffset)
{
    return ((GLOBAL(const int))(data + byteOffset))[0];
}

static inline float BrevixReadFloat(GLOBAL(const uchar) data, int byteOffset)
{
    return ((GLOBAL(const float))(data + byteOffset))[0];
}

// True when count records of recordBytes each, starting at byteOffset, lie inside a buffer of
// sizeBytes bytes and start on a 32-bit boundary.
static inline bool BrevixRangeInside(int byteOffset, int count, int recordBytes, int sizeBytes)
{
    if (byteOffset < 0 || count < 0 || sizeBytes < 0 || (byteOffset & 3) != 0 || byteOffset > sizeBytes)
        return false;
    return count <= (sizeBytes - byteOffset) / recordBytes;
}

#endif
