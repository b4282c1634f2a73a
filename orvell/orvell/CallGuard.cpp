/*
 * Checks a name, then copies it in lower case into the caller's fixed-size buffer.
 */
#include <orvell/orvell/CallGuard.h>

#include <orvellcommon/base/Assert.h>

#include <cstring>

namespace Orvell
{
void toLowerName(const char* name, char* buffer)
{
    // The copy loop writes no terminator; this fill supplies it.
    std::memset(buffer, 0, NAME_BUFFER_SIZE);
    OV_ASSERT(name != nullptr, "name is null", 14);
    const size_t length = std::strlen(name);
    OV_ASSERT(length < size_t(NAME_BUFFER_SIZE), "name has 128 characters or more", 4);
    for (size_t i = 0; i < length; ++i)
    {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        // Bytes outside A to Z, UTF-8 included, pass unchanged.
        buffer[i] = (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : char(c);
    }
}
}  // namespace Orvell
