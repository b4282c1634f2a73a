#pragma once

#include <orvellcommon/base/Types.h>

namespace Orvell
{
// Serialisation stream interface: the byte operations that serializable nodes use. The stream
// implementations (data streams and writers) extend it.
class StreamBase
{
public:
    virtual ~StreamBase() = default;

    // Moves the position back to the start.
    virtual void reset() = 0;
    // Appends 'bytes' bytes at the position and advances it.
    virtual void write(const void* data, u64 bytes) = 0;
    // Copies the next 'bytes' bytes out and advances the position.
    virtual void read(void* data, u64 bytes) = 0;
    // Advances the read position without copying.
    virtual void skip(u64 bytes) = 0;
    // Bytes written or read so far.
    virtual u64 getPosition() const = 0;
    // A new stream of the same kind over the same source, at position 0; owned by the caller.
    virtual StreamBase* clone() const = 0;
};
}  // namespace Orvell
