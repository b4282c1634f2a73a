#pragma once

#include <orvellcommon/base/Assert.h>
#include <orvellcommon/base/Types.h>

#include <atomic>
#include <cstddef>

namespace Orvell
{
// Allocator interface used by Orvell::Array and the class-specific allocation functions.
// Allocators are process-wide objects and are never deleted through this base.
class AllocatorBase
{
public:
    // 'file' is a tag text of static lifetime (a class name, "Array"); it is kept, not copied.
    virtual void* allocate(u64 size, const char* file, int line) = 0;
    virtual void deallocate(void* ptr) = 0;

protected:
    ~AllocatorBase() = default;
};

// Tracking allocator: every block carries a header with its tag, is kept in a list of live
// blocks and is counted (with its overhead) in the used and peak byte counters. At process
// exit, live blocks are reported as leaks under LOG_ERROR ("MemLeakDetected"). Caller
// pointers are 16-byte aligned. Heap exhaustion logs and returns null.
class MemCheckAllocator final : public AllocatorBase
{
public:
    static constexpr u16 SIGNATURE = 0xC0DE;
    // Bytes added to every request: header, back pointer and alignment reserve.
    static constexpr u64 OVERHEAD = 40;

    struct Header
    {
        const char* m_file;  // tag given to allocate
        u64 m_size;          // raw block size: requested size + OVERHEAD (64-bit)
        u16 m_uid;           // low 16 bits of the allocation counter
        u16 m_signature;     // SIGNATURE
        u32 m_reserved;
    };

    static MemCheckAllocator* getInstance();

    // A private instance (tests); the engine uses getInstance(). Its destructor reports leaks.
    MemCheckAllocator();
    ~MemCheckAllocator();
    MemCheckAllocator(const MemCheckAllocator&) = delete;
    MemCheckAllocator& operator=(const MemCheckAllocator&) = delete;

    void* allocate(u64 size, const char* file, int line) override;
    void deallocate(void* ptr) override;

    u64 getUsedMem() const { return m_usedMem.load(); }
    u64 getMaxUsedMem() const { return m_maxUsedMem.load(); }
    // Number of live blocks.
    u64 getNumBlocks() const;

    // Logs every live block under LOG_BASE, then asserts (code 4) that none is live and that
    // the used-byte counter is 0. Call only while no other thread allocates.
    bool verifyEmpty();
    // Logs "MemCheckAllocator::checkError %d, %d\n" under LOG_BASE when the counts differ.
    bool checkError(int expected, int actual);
    void printMaxUsage() const;

    // Header of a block returned by allocate.
    static const Header* getHeader(const void* ptr);

private:
    struct ListNode
    {
        Header* m_header;
        ListNode* m_prev;
        ListNode* m_next;
    };

    void link(ListNode* node, Header* header);
    bool unlink(Header* header);
    void logBlocks(u32 category) const;

    std::atomic<u64> m_usedMem{0};
    std::atomic<u64> m_maxUsedMem{0};
    ListNode* m_first = nullptr;
    ListNode* m_last = nullptr;
};

// Untracked allocator (plain heap blocks) for containers that must stay out of the tracking.
// Heap exhaustion raises OV_ASSERT "ptr != 0" with code 14; it never returns null.
class DefaultAllocator final : public AllocatorBase
{
public:
    static DefaultAllocator* getInstance();

    void* allocate(u64 size, const char* file, int line) override;
    void deallocate(void* ptr) override;

private:
    DefaultAllocator() = default;
};

// Allocation through the tracking allocator failed: raises code 14 with the tag as message.
[[noreturn]] void raiseOutOfMemory(const char* tag);
}  // namespace Orvell

// Class-specific allocation through the tracking allocator, tagged with the class name:
//   class Foo { public: OV_DECLARE_ALLOCATOR(Foo) ... };
// A refused allocation raises the engine's out-of-memory error (Orvell::Exception, code 14).
#define OV_DECLARE_ALLOCATOR(ClassName)                                                             \
    static void* operator new(std::size_t size)                                                    \
    {                                                                                              \
        void* ptr = ::Orvell::MemCheckAllocator::getInstance()->allocate(size, #ClassName, __LINE__); \
        if (ptr == nullptr)                                                                        \
            ::Orvell::raiseOutOfMemory(#ClassName);                                                \
        return ptr;                                                                                \
    }                                                                                              \
    static void operator delete(void* ptr)                                                         \
    {                                                                                              \
        if (ptr != nullptr)                                                                        \
            ::Orvell::MemCheckAllocator::getInstance()->deallocate(ptr);                           \
    }
