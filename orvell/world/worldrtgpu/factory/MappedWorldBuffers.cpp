/*
 * Maps the compiled buffers of a world into host memory and releases them again. One slot walk,
 * forEachBuffer, serves both directions, so a buffer added there is mapped and unmapped alike. A
 * non-null pointer in a pair is the record that its buffer is mapped.
 */
#include <orvell/world/worldrtgpu/factory/MappedWorldBuffers.h>

#include <cmx/Buffer.h>
#include <cmx/DeviceMemManager.h>
#include <orvell/world/worldrtgpu/WorldRTGpu.h>
#include <orvellcommon/base/Assert.h>
#include <orvellcommon/base/Log.h>

#include <exception>

namespace Orvell
{
namespace
{
// Calls f(slot, buffer) for every buffer of the view; a missing buffer counts as empty.
template <typename F>
void forEachBuffer(WorldRTGpu* w, F&& f)
{
    for (int i = 0; i < 9; ++i)
        f(MappedWorldBuffers::SCENE_0 + i, w->m_sceneBuffers[i]);
    f(MappedWorldBuffers::SCENE_AUX, w->m_sceneAuxBuffer);
    f(MappedWorldBuffers::DATA_BUFFERS, w->m_dataBuffers);
    f(MappedWorldBuffers::DATA_BUFFER_HEADERS, w->m_dataBufferHeaders);
    // The texture pool is asked for only when its manager exists; without one the slot counts as
    // empty.
    f(MappedWorldBuffers::TEXTURE_POOL, w->m_textureMemManager != nullptr ? w->getTextureMemory() : nullptr);
    f(MappedWorldBuffers::TEXTURE_HEADERS, w->m_textureHeaders);
    f(MappedWorldBuffers::LIGHT_INDICES, w->m_sampleLightIdx);
    f(MappedWorldBuffers::LIGHT_HEADER, w->m_lightHeader);
    f(MappedWorldBuffers::LIGHT_DATA, w->m_lightData);
    f(MappedWorldBuffers::CAMERA, w->m_cameraBuffer);
    f(MappedWorldBuffers::COLOR_TABLE, w->m_colorTable);
}
}  // namespace

MappedWorldBuffers::MappedWorldBuffers(WorldRTGpu* world) : m_world(world)
{
    OV_ASSERT(world != nullptr, "worldgpu != nullptr", 14);
    try
    {
        forEachBuffer(world, [&](int slot, auto* buffer) {
            // A skipped slot keeps its null pointer and zero count, which is how unmapAll knows to
            // leave it alone.
            if (buffer == nullptr || buffer->getSize() == 0)
                return;
            m_pairs[slot].m_ptr = buffer->map(buffer->getSize(), true);
            OV_ASSERT(m_pairs[slot].m_ptr != nullptr, "a compiled buffer could not be mapped", 13);
            m_pairs[slot].m_count = buffer->getSize();
        });
        world->finish();
    }
    catch (...)
    {
        // The destructor does not run for an object whose constructor throws, so buffers mapped
        // before the failure are released here.
        unmapAll();
        throw;
    }
}

MappedWorldBuffers::~MappedWorldBuffers()
{
    // A destructor must not throw: a failed unmap is logged, the device layer has recorded it.
    try
    {
        unmapAll();
    }
    catch (const std::exception& e)
    {
        Logger::getInstance()->print(LOG_ERROR, "Compiled buffers could not be unmapped: %s\n", e.what());
    }
}

void MappedWorldBuffers::unmapAll()
{
    forEachBuffer(m_world, [&](int slot, auto* buffer) {
        if (buffer != nullptr && m_pairs[slot].m_ptr != nullptr)
            buffer->unmap(static_cast<decltype(buffer->map())>(m_pairs[slot].m_ptr));
        // Resetting the pair keeps a repeated call from unmapping the buffer twice.
        m_pairs[slot] = Pair();
    });
    m_world->finish();
}
}  // namespace Orvell
