#pragma once
// A host view of every compiled-data buffer of one GPU world, for copying the world's compile to
// worlds on other devices without compiling again. Construction maps each non-empty buffer whole
// (blocking); destruction unmaps them and waits for the world's device. The render, flag and AOV
// buffers are not part of it.

#include <orvellcommon/base/Types.h>

namespace Orvell
{
class WorldRTGpu;

class MappedWorldBuffers
{
public:
    // The buffers, in the order of the pairs.
    enum Slot : int
    {
        SCENE_0 = 0,             // the nine scene buffers, bytes
        SCENE_AUX = 9,           // the auxiliary scene byte buffer
        DATA_BUFFERS = 10,       // floats
        DATA_BUFFER_HEADERS = 11,
        TEXTURE_POOL = 12,       // bytes
        TEXTURE_HEADERS = 13,
        LIGHT_INDICES = 14,      // ints
        LIGHT_HEADER = 15,
        LIGHT_DATA = 16,         // bytes
        CAMERA = 17,
        COLOR_TABLE = 18,
        NUM_SLOTS = 19,
    };

    struct Pair
    {
        void* m_ptr = nullptr;  // null when the buffer has no elements
        u64 m_count = 0;        // elements
    };

    explicit MappedWorldBuffers(WorldRTGpu* world);
    ~MappedWorldBuffers();
    MappedWorldBuffers(const MappedWorldBuffers&) = delete;
    MappedWorldBuffers& operator=(const MappedWorldBuffers&) = delete;

    WorldRTGpu* getWorld() const { return m_world; }
    const Pair& get(int slot) const { return m_pairs[slot]; }

private:
    void unmapAll();

    WorldRTGpu* m_world;
    Pair m_pairs[NUM_SLOTS];
};
}  // namespace Orvell
