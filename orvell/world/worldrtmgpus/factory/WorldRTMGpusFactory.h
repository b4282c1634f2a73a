#pragma once
// The world factory of a render context with two or more devices. It compiles the scene once, on
// the first device (always a GPU), and gives every further GPU a copy of the compiled data; a
// host entry (a null device) gets a CPU world that compiles the scene itself. The worlds go into
// one multi-device world.

#include <orvell/world/WorldBase.h>
#include <orvellcommon/base/memory/Allocator.h>
#include <orvellcommon/math/Array.h>

namespace cmx
{
struct Device;
}

namespace Orvell
{
class WorldRTGpu;

class WorldRTMGpusFactory : public WorldFactoryBase
{
public:
    OV_DECLARE_ALLOCATOR(WorldRTMGpusFactory)

    // At most 32 devices; entry 0 must be a GPU device (code 4 otherwise).
    explicit WorldRTMGpusFactory(const Array<cmx::Device*>& devices);
    ~WorldRTMGpusFactory() override;

    // Compiles on device 0, copies to the other GPUs, creates the CPU worlds and appends one
    // multi-device world. A failing status (the OR of the failed devices') appends nothing.
    int create(Scene* scene, Array<WorldBase*>& worlds, RenderContextSettings* settings) override;
    // Recompiles the main world and copies it to the other GPUs; CPU worlds update themselves.
    // Flags 0 or exactly GPU_CHANGE_CAMERA copy nothing. Returns the main compile's status (17 on
    // abort, with nothing copied) ORed with the CPU worlds'.
    int update(int changeFlags, Scene* scene, Array<WorldBase*>& worlds, RenderContextSettings* settings) override;

    const Array<WorldFactoryBase*>& getFactories() const { return m_factories; }

private:
    // Copies the main world's compile to every other GPU world (flags tell what changed).
    void distribute(WorldRTGpu* main, const Array<WorldBase*>& deviceWorlds, Scene* scene,
                    RenderContextSettings* settings, u32 flags);

    Array<cmx::Device*> m_devices;
    Array<WorldFactoryBase*> m_factories;
};

// The factory of a render context with two or more devices; null (with a logged message) when
// the first device is not a GPU.
WorldFactoryBase* makeMultiGpuWorldFactory(const Array<cmx::Device*>& devices);
}  // namespace Orvell
