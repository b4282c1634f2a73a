#pragma once
// Shared set-up of the engine-interface tests: the engine log goes to a temporary directory with
// every category on, so that tests can look for the lines the engine writes.

#include <orvell/orvell/Api.h>
#include <orvell/orvell/ApiImpl.h>

#include <orvellcommon/base/Log.h>
#include <orvellcommon/tests/TestHelpers.h>

#include <gtest/gtest.h>

#include <string>

namespace OrvellApiTest
{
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
}  // namespace OrvellApiTest
