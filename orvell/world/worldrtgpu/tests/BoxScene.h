#pragma once
// Test scenes of the GPU world tests rendered on the CPU path and through the GPU world factory;
// among them a closed room (a box whose faces look inwards) with a turned block in it and a camera
// inside.

#include "ClTestEnvironment.h"
#include "OocTextures.h"

#include <cmx/BuiltinKernels.h>
#include <cmx/cl/DeviceCL.h>
#include <orvell/material/graphmaterialsystem/GraphMaterialDesc.h>
#include <orvell/material/graphmaterialsystem/GraphMaterialSystem.h>
#include <orvell/material/graphmaterialsystem/MaterialParamNames.h>
#include <orvell/material/graphmaterialsystem/ShaderNodes.h>
#include <orvell/orvell/RenderOptions.h>
#include <orvell/scene/Camera.h>
#include <orvell/scene/Scene.h>
#include <orvell/shape/PolygonMesh.h>
#include <orvell/world/worldrt/WorldRT.h>
#include <orvell/world/worldrt/WorldRTEmbreeFactory.h>
#include <orvell/world/worldrt/tests/WorldTestScene.h>
#include <orvell/world/worldrtgpu/WorldRTGpu.h>
#include <orvell/world/worldrtgpu/factory/WorldRTGpuFactory.h>
#include <orvell/world/worldrtpt/EmbreePathTracer.h>
#include <orvellcommon/base/thread/ThreadPool.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace gputest
{
using namespace Orvell;

// Keeps the process-wide build options as they were (the first GPU world of a process adds to
// them).
struct SavedOptions
{
    SavedOptions() { std::memcpy(m_saved, baseCompileOptions, sizeof(m_saved)); }
    ~SavedOptions() { std::memcpy(baseCompileOptions, m_saved, sizeof(m_saved)); }
    char m_saved[COMPILE_OPTIONS_SIZE];
};

// The installation's OpenCL device describing itself as another: its vendor as a driver names it
// and whether it is a CPU device. Its name stays the installation's, so that the binaries of the
// kernels it shares with other tests come from the binary cache.
struct DescribedDevice : cmx::DeviceCL
{
    DescribedDevice(const char* vendor, bool cpu) : m_described(vendor), m_cpu(cpu) {}
    void initialize(const cmx::DeviceConfig* config) override
    {
        cmx::DeviceCL::initialize(config);
        m_runsOnHostCores = m_cpu;
    }
    void getVendorName(char* out) const override { std::snprintf(out, 128, "%s", m_described.c_str()); }
    std::string m_described;
    bool m_cpu;
};

using cmxtest::DevicePtr;

// A described device, initialised with the default configuration.
inline DevicePtr describedDevice(const char* vendor, bool cpu)
{
    DevicePtr device(new DescribedDevice(vendor, cpu));
    cmx::DeviceConfig config;
    device->initialize(&config);
    return device;
}

// A scene of a graph material system and a camera, and its render on either path: the
// fixture of the tests that compare the two worlds' images.
struct TwoPathScene : ::testing::Test
{
    TwoPathScene() : pool(new ThreadPool(2, 0))
    {
        scene = new Scene();
        scene->setThreadPool(pool);
        materials = new GraphMaterialSystem();
        scene->setMaterialSystem(materials, &worldtest::kMaterialOps);
        camera = new Camera();
        scene->setCamera(camera);
    }
    ~TwoPathScene() override
    {
        scene->setMaterialSystem(nullptr);
        scene->release();
        camera->release();
        for (ReferencedObject* o : owned)
            o->release();
        materials->release();
        pool->release();
    }
    template <class T>
    T* add(T* object)
    {
        scene->attach(object);
        owned.push_back(object);
        return object;
    }

    // The mean colour per pixel of size x size pixels on the CPU path.
    std::vector<float4> renderCpu(int size, Option option)
    {
        Array<WorldBase*> worlds;
        RenderContextSettings settings;
        auto* factory = new WorldRTEmbreeFactory(&createEmbreePathTracer);
        EXPECT_EQ(factory->create(scene, worlds, &settings), 0);
        WorldRT* world = static_cast<WorldRT*>(worlds[0]);
        world->setCamera(camera);
        const int2 range = make_int2(0, size);
        EXPECT_EQ(world->prepare(range, range, make_int2(size, size), &option), 0);
        EXPECT_EQ(world->renderToRenderBuffer(range, range, make_int2(size, size), &option, false), 0);
        std::vector<float4> out(u64(size) * size);
        for (u64 i = 0; i < out.size(); ++i)
            out[i] = world->getRenderBuffer()[i];
        for (u64 i = 0; i < worlds.getSize(); ++i)
            worlds[i]->release();
        factory->release();
        return out;
    }

    // The same on the OpenCL device (the tests' shared one unless named), through the GPU world
    // factory; aovIndex >= 0: that AOV's tile into aov. oocCacheBytes > 0: the world's textures
    // come through an out-of-core cache of that many bytes, empty at first.
    std::vector<float4> renderGpu(int size, Option option, int aovIndex = -1, std::vector<half4>* aov = nullptr,
                                  u64 oocCacheBytes = 0, cmx::Device* device = nullptr)
    {
        Array<WorldBase*> worlds;
        RenderContextSettings settings;
        auto* factory = new WorldRTGpuFactory(device != nullptr ? device : cmxtest::clDevice());
        EXPECT_EQ(factory->create(scene, worlds, &settings), 0);
        auto* world = static_cast<WorldRTGpu*>(worlds[0]);
        EXPECT_NE(world->getAlgorithm(), nullptr);
        world->setCamera(camera);
        if (oocCacheBytes > 0)
        {
            EXPECT_EQ(serveTexturesOutOfCore(scene, world, &settings, oocCacheBytes), 0);
        }
        const int2 range = make_int2(0, size);
        std::vector<float4> out(u64(size) * size);
        if (world->prepare(range, range, make_int2(size, size), &option) == 0 &&
            world->renderToRenderBuffer(range, range, make_int2(size, size), &option, false) == 0)
        {
            world->readRenderBuffer(out.data(), int(out.size()));
            if (aovIndex >= 0)
            {
                aov->assign(out.size(), half4());
                world->readAov(aov->data(), int(out.size()), aovIndex);
            }
        }
        else
            ADD_FAILURE() << "GPU render failed";
        for (u64 i = 0; i < worlds.getSize(); ++i)
            worlds[i]->release();
        factory->release();
        return out;
    }

    ThreadPool* pool;
    Scene* scene;
    GraphMaterialSystem* materials;
    Camera* camera;
    std::vector<ReferencedObject*> owned;
};

// A closed room (a box whose faces look inwards) with a turned block in it and a camera inside.
struct BoxScene : TwoPathScene
{
    BoxScene()
    {
        camera->setTranslation(make_float4(0.05f, 0.1f, 0.9f, 0.f));
        camera->setLookAtPoint(make_float4(0.f, -0.2f, -1.f, 0.f));
        camera->setUp(make_float4(0.f, 1.f, 0.f, 0.f));
        camera->setFov(75.f);
        gm::GraphMaterialDesc* white = worldtest::addLambert(materials, "white", 0.7f);
        gm::GraphMaterialDesc* red = worldtest::addLambert(materials, "red", 0.5f);
        add(worldtest::makeInwardBox(white));
        PolygonMesh* block = add(worldtest::makeInwardBox(red));
        block->setScale(make_float4(0.3f, 0.6f, 0.3f, 0.f));
        block->setRotation(qtSet(make_float4(0.f, 1.f, 0.f, 0.f), 0.5f));
        block->setTranslation(make_float4(0.3f, -0.4f, -0.4f, 0.f));
    }

    // The material of the room's walls (the first object).
    gm::GraphMaterialDesc* roomMaterial() const
    {
        return static_cast<gm::GraphMaterialDesc*>(static_cast<PolygonMesh*>(owned[0])->getFaceMaterial(0));
    }
    // Fills the room with a grey homogeneous medium of the given scattering and absorption
    // coefficients (the walls' material holds it); returns the walls' material.
    gm::GraphMaterialDesc* fillRoom(float sigmaS, float sigmaA)
    {
        gm::ShaderNodeBase* medium = createShaderNode(NODE_CLOSURE_VOLUME);
        const float sigmas[2] = {sigmaS, sigmaA};
        for (int input = 0; input < 2; ++input)
        {
            gm::ShaderNodeBase* value = createShaderNode(NODE_CONSTANT_TEXTURE);
            value->setFloat4(make_float4(sigmas[input], sigmas[input], sigmas[input], 0.f));
            materials->addNode(value);
            medium->setInput(input, value);
        }
        materials->addNode(medium);
        gm::GraphMaterialDesc* room = roomMaterial();
        room->m_volumeShader = medium;
        return room;
    }
};
}  // namespace gputest
