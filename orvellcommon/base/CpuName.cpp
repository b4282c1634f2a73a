#include <orvellcommon/base/CpuName.h>

#include <cstdio>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace Orvell
{
namespace
{
bool readCpuInfoModelName(char* buffer)
{
    FILE* f = std::fopen("/proc/cpuinfo", "r");
    if (f == nullptr)
        return false;
    char line[512];
    bool found = false;
    while (!found && std::fgets(line, sizeof(line), f) != nullptr)
    {
        if (std::strncmp(line, "model name", 10) != 0)
            continue;
        const char* colon = std::strchr(line, ':');
        if (colon == nullptr)
            continue;
        const char* value = colon + 1;
        while (*value == ' ' || *value == '\t')
            ++value;
        size_t len = std::strcspn(value, "\n");
        if (len > CPU_NAME_SIZE - 1)
            len = CPU_NAME_SIZE - 1;
        std::memcpy(buffer, value, len);
        buffer[len] = '\0';
        found = true;
    }
    std::fclose(f);
    return found;
}
}  // namespace

void getCpuName(char* buffer)
{
    buffer[0] = '\0';
#if defined(__x86_64__) || defined(__i386__)
    unsigned int regs[12] = {};
    // The result is unsigned with one compiler's header and int with the other's.
    if (static_cast<unsigned int>(__get_cpuid_max(0x80000000, nullptr)) >= 0x80000004u)
    {
        for (unsigned int leaf = 0; leaf < 3; ++leaf)
        {
            unsigned int* r = &regs[leaf * 4];
            __get_cpuid_count(0x80000002 + leaf, 0, &r[0], &r[1], &r[2], &r[3]);
        }
        std::memcpy(buffer, regs, 48);
        buffer[48] = '\0';
        return;
    }
#endif
    readCpuInfoModelName(buffer);
}
}  // namespace Orvell
