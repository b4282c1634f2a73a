/*
 * Provides a tracking allocator that can list the blocks still alive, and a plain one over the C
 * heap. A tracked block starts with a header, followed by a pointer back to the raw block, the
 * caller's bytes and, at the very end, the address of its list node. allocate fills these in and
 * links the node; deallocate walks back from the caller's pointer to the header, unlinks the node
 * and frees the block. List changes run under the SpinLock, while the byte totals are atomics
 * outside it.
 */
#include <orvellcommon/base/memory/Allocator.h>

#include <orvellcommon/base/Log.h>
#include <orvellcommon/base/SpinLock.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace Orvell
{
namespace
{
// The C heap hands out blocks aligned for max_align_t; the caller pointer sits right after the
// header and the back pointer, at raw + 32.
static_assert(alignof(std::max_align_t) >= 16, "heap blocks must be 16-byte aligned");
static_assert(sizeof(MemCheckAllocator::Header) + sizeof(void*) == 32, "unexpected header size");
static_assert(sizeof(MemCheckAllocator::Header) + sizeof(void*) <= MemCheckAllocator::OVERHEAD, "header too large");

// The header keeps only the low 16 bits, so uids repeat after 65536 allocations.
std::atomic<int> s_allocationCounter{0};

void raiseMax(std::atomic<u64>& peak, u64 value)
{
    u64 current = peak.load();
    // A failed exchange reloads current, so the loop also ends when another thread has stored a
    // higher peak.
    while (value > current && !peak.compare_exchange_weak(current, value))
    {
    }
}

char* callerPointer(void* raw)
{
    const u64 minimum = reinterpret_cast<u64>(raw) + sizeof(MemCheckAllocator::Header) + sizeof(void*);
    // Rounds up to a multiple of 16: a raw address of 0x1000 gives 0x1020, which is already
    // aligned and stays.
    return reinterpret_cast<char*>((minimum + 15) & ~u64(15));
}

// The last 8 bytes of a raw block, in its alignment reserve: the caller's bytes end right before
// them, since the heap's blocks are 16-byte aligned and the caller's pointer is raw + 32. They hold
// the address of the block's list node, so that a block leaves the list without a search.
static_assert(sizeof(MemCheckAllocator::Header) + 2 * sizeof(void*) <= MemCheckAllocator::OVERHEAD,
              "no room for the list node's address");
// Depends on m_size, the raw size with overhead, so the header must be filled in first. The slot
// may be unaligned for odd sizes, which is why its users go through memcpy.
void* nodeSlot(MemCheckAllocator::Header* header)
{
    return reinterpret_cast<char*>(header) + header->m_size - sizeof(void*);
}
}  // namespace

MemCheckAllocator* MemCheckAllocator::getInstance()
{
    static MemCheckAllocator s_instance;
    return &s_instance;
}

MemCheckAllocator::MemCheckAllocator() = default;

MemCheckAllocator::~MemCheckAllocator()
{
    Logger* logger = Logger::getInstance();
    if ((logger->getFilter() & LOG_ERROR) != 0 && m_first != nullptr)
    {
        logger->print(LOG_ERROR, "MemLeakDetected\n");
        logBlocks(LOG_ERROR);
    }
    // The leaked blocks themselves stay; only the list goes.
    ListNode* node = m_first;
    while (node != nullptr)
    {
        // Read before the node is freed.
        ListNode* next = node->m_next;
        std::free(node);
        node = next;
    }
    m_first = m_last = nullptr;
}

void MemCheckAllocator::logBlocks(u32 category) const
{
    Logger* logger = Logger::getInstance();
    for (const ListNode* node = m_first; node != nullptr; node = node->m_next)
    {
        const Header* h = node->m_header;
        logger->print(category, "- File: %s, Uid: %u, Size: %lluB\n", h->m_file ? h->m_file : "", unsigned(h->m_uid),
                      static_cast<unsigned long long>(h->m_size));
    }
}

void* MemCheckAllocator::allocate(u64 size, const char* file, int /*line*/)
{
    void* raw = nullptr;
    u64 rawSize = 0;
    // Compares against the limit minus OVERHEAD, because adding first could wrap a huge size round
    // to a small one.
    if (size <= std::numeric_limits<u64>::max() - OVERHEAD && size + OVERHEAD <= std::numeric_limits<size_t>::max())
    {
        rawSize = size + OVERHEAD;
        raw = std::malloc(static_cast<size_t>(rawSize));
    }
    // The list node comes from the C heap too, before the lock is taken.
    ListNode* node = raw != nullptr ? static_cast<ListNode*>(std::malloc(sizeof(ListNode))) : nullptr;
    // Covers both failures: node is null as well when the raw block could not be had, and freeing
    // a null raw does nothing.
    if (node == nullptr)
    {
        std::free(raw);
        Logger::getInstance()->print(LOG_BASE, "Memory Allocation Error (%3.2fMB allocation)\n",
                                     double(float(size) / 1024.f / 1024.f));
        return nullptr;
    }

    Header* header = static_cast<Header*>(raw);
    header->m_size = rawSize;
    header->m_file = file;
    header->m_uid = static_cast<u16>(s_allocationCounter.fetch_add(1));
    header->m_signature = SIGNATURE;
    header->m_reserved = 0;

    link(node, header);
    std::memcpy(nodeSlot(header), &node, sizeof(node));

    // fetch_add returns the total before this block, so rawSize is added again to get the value
    // this call reached.
    raiseMax(m_maxUsedMem, m_usedMem.fetch_add(rawSize) + rawSize);

    char* ptr = callerPointer(raw);
    // Lands at raw + 24, right behind the header; deallocate and getHeader find the block through
    // it.
    reinterpret_cast<void**>(ptr)[-1] = raw;
    return ptr;
}

void MemCheckAllocator::deallocate(void* ptr)
{
    // Reads the word in front of ptr, so ptr must be a non-null pointer that came from this
    // allocator's allocate.
    Header* header = static_cast<Header*>(reinterpret_cast<void**>(ptr)[-1]);
    OV_ASSERT(header->m_size > 0, 4);
    OV_ASSERT(header->m_signature == 0xc0de, 4);

    // Unsigned arithmetic wraps, so adding 0 - size takes the size off the total.
    m_usedMem.fetch_add(u64(0) - header->m_size);

    // Must come before the free, since the header and the node's address lie inside the block.
    if (!unlink(header))
        assertFailed(__FILE__, __LINE__, "0", "not implemented", 5);

    std::free(header);
}

void MemCheckAllocator::link(ListNode* node, Header* header)
{
    node->m_header = header;
    node->m_next = nullptr;
    SpinLock lock;
    // Nodes are appended at the end, so logBlocks lists blocks in the order they were linked.
    node->m_prev = m_last;
    if (m_last != nullptr)
        m_last->m_next = node;
    else
        m_first = node;
    m_last = node;
}

// Takes the block's node out in constant time and frees it. Returns false, with the list
// untouched, when the block's last bytes do not lead to a node that points back to this header.
bool MemCheckAllocator::unlink(Header* header)
{
    ListNode* node = nullptr;
    std::memcpy(&node, nodeSlot(header), sizeof(node));
    {
        SpinLock lock;
        // Tested before node is followed: the destructor frees every node, yet blocks that outlive
        // it still carry those addresses.
        if (m_first == nullptr)
            return true;  // nothing is tracked: nothing to remove
        if (node == nullptr || node->m_header != header)
            return false;
        if (node->m_prev != nullptr)
            node->m_prev->m_next = node->m_next;
        else
            m_first = node->m_next;
        if (node->m_next != nullptr)
            node->m_next->m_prev = node->m_prev;
        else
            m_last = node->m_prev;
    }
    std::free(node);
    return true;
}

u64 MemCheckAllocator::getNumBlocks() const
{
    SpinLock lock;
    u64 n = 0;
    for (const ListNode* node = m_first; node != nullptr; node = node->m_next)
        ++n;
    return n;
}

bool MemCheckAllocator::verifyEmpty()
{
    // Logged ahead of the checks, so the remaining blocks are on record before an assertion is
    // raised.
    logBlocks(LOG_BASE);
    if (m_first != nullptr)
        assertFailed(__FILE__, __LINE__, "m_headers.begin() == 0", "", 4);
    if (m_usedMem.load() != 0)
        assertFailed(__FILE__, __LINE__, "m_usedMem==0", "", 4);
    return true;
}

bool MemCheckAllocator::checkError(int expected, int actual)
{
    if (expected != actual)
        Logger::getInstance()->print(LOG_BASE, "MemCheckAllocator::checkError %d, %d\n", expected, actual);
    return expected == actual;
}

void MemCheckAllocator::printMaxUsage() const
{
    const u64 peak = m_maxUsedMem.load();
    // Decimal units: a peak of 2500999 bytes becomes 2500, then 2.50MB. Exactly 1000000 is not
    // above 1 and prints as 1000.00KB.
    const float mb = float(peak / 1000) / 1000.f;
    if (mb > 1.f)
        consolePrintf("Max Memory Usage: %3.2fMB\n", double(mb));
    else
        consolePrintf("Max Memory Usage: %3.2fKB\n", double(float(peak) / 1000.f));
}

const MemCheckAllocator::Header* MemCheckAllocator::getHeader(const void* ptr)
{
    return static_cast<const Header*>(reinterpret_cast<void* const*>(ptr)[-1]);
}

DefaultAllocator* DefaultAllocator::getInstance()
{
    // Never destroyed.
    static DefaultAllocator* s_instance = new DefaultAllocator();
    return s_instance;
}

void* DefaultAllocator::allocate(u64 size, const char* /*file*/, int /*line*/)
{
    void* ptr = nullptr;
    // malloc(0) may return null, which the assertion below would take for a failure, so an empty
    // request asks for one byte.
    if (size <= std::numeric_limits<size_t>::max())
        ptr = std::malloc(size != 0 ? static_cast<size_t>(size) : 1);
    OV_ASSERT(ptr != 0, 14);
    return ptr;
}

void DefaultAllocator::deallocate(void* ptr)
{
    std::free(ptr);
}

void raiseOutOfMemory(const char* tag)
{
    // Uses the same code, 14, as the failed allocation in DefaultAllocator::allocate; a null tag
    // becomes an empty text.
    assertFailed(__FILE__, __LINE__, "ptr != 0", tag ? tag : "", 14);
}
}  // namespace Orvell
