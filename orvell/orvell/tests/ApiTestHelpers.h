#pragma once
// Shared set-up of the engine-interface tests: the engine log goes to a temporary directory with
// every category on, so that tests can look for the lines the engine writes.

#include <orvell/orvell/Api.h>
#include <orvell/orvell/ApiImpl.h>
#include <orvell/rendercontext/RenderContextApi.h>
#include <orvell/rendercontext/RenderContextNode.h>

#include <orvellcommon/base/Node.h>

#include <orvellcommon/base/Log.h>
#include <orvellcommon/tests/TestHelpers.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace OrvellApiTest
{
inline Orvell::float4 f4(float x, float y = 0.f, float z = 0.f, float w = 0.f)
{
    return Orvell::make_float4(x, y, z, w);
}

// The directory of the engine log for this test program.
const std::string& logDirectory();

// Contents of the engine log.
inline std::string readLog()
{
    return OrvellTest::readFile(logDirectory() + "/Lumetra.log");
}

// Empties the engine log (keeps the directory and the filter).
inline void clearLog()
{
    OrvellTest::writeFile(logDirectory() + "/Lumetra.log", "");
}

inline bool logContains(const std::string& text)
{
    return readLog().find(text) != std::string::npos;
}

// Bytes currently allocated through the engine's tracking allocator.
inline Orvell::u64 trackedBytes()
{
    return Orvell::MemCheckAllocator::getInstance()->getUsedMem();
}

// Destroys the handle at the end of a scope.
struct ApiHolder
{
    explicit ApiHolder(Orvell::Api* api) : m_api(api) {}
    ~ApiHolder() { Orvell::destroy(m_api); }
    ApiHolder(const ApiHolder&) = delete;
    ApiHolder& operator=(const ApiHolder&) = delete;
    Orvell::Api* get() const { return m_api; }
    Orvell::ApiImpl* impl() const { return Orvell::getImpl(m_api); }

    Orvell::Api* m_api;
};

// Counts the notifications an observable sends.
class CountingObserver : public Orvell::Observer
{
public:
    CountingObserver() : Orvell::Observer(Orvell::NODE_OTHER) {}
    void update(Orvell::s32 flags) override { m_flags.push_back(flags); }
    std::vector<Orvell::s32> m_flags;
};

// A fixture over an engine handle on the CPU with a 64 x 64 image.
struct CpuApiTest : ::testing::Test
{
    ApiHolder api{Orvell::create(Orvell::DEVICE_CPU, 64, 64, 0)};
};

// The same with a render context "rc" made current.
struct CurrentContextTest : CpuApiTest
{
    CurrentContextTest()
    {
        context = Orvell::CreateRenderContext(api.get(), "rc");
        Orvell::setCurrent(api.get(), context);
    }

    Orvell::RenderContextNode* context = nullptr;
};
}  // namespace OrvellApiTest
