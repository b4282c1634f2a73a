#pragma once
// The host build of the kernels' random numbers (Random.cl) in namespace Orvell::cl: the path's
// random state record, its draws and the multi-jittered hashes, which the host's sample
// generator (orvellcommon/randomnumber) computes through these same functions. The text's
// random-source macros stay local to this header.

#include <orvell/ClKernels/host/ClHostShim.h>

#include <cstddef>

namespace Orvell
{
namespace cl
{
// The column and row permutations of a multi-jittered pair: for the grid of 8 x 8 read from a
// table of the same numbers (below), else worked out.
inline __attribute__((always_inline)) u32 cmjPermuteAxis(u32 i, u32 m, u32 p);
}  // namespace cl
}  // namespace Orvell
#define Random_cmjPermuteAxis(i, m, p) ::Orvell::cl::cmjPermuteAxis((i), (m), (p))
#define OV_RANDOM_CONSTEXPR constexpr

namespace Orvell
{
namespace cl
{
#pragma push_macro("R_ARGS")
#pragma push_macro("R_ARG_LIST")
#undef R_ARGS
#undef R_ARG_LIST
#include <orvell/ClKernels/Random.cl>
#pragma pop_macro("R_ARG_LIST")
#pragma pop_macro("R_ARGS")

// The permutations of 0 ... 7 (Random_cmjPermute of length 8) in a table. With the mask 7 every
// step of the permutation's hash is a product, sum, xor or right shift of words of which only
// the low 3 bits reach the low 3 bits of the result (the shifted words of i are masked first).
// The pattern word p's bits 0-2 enter only in the first step (i ^ p) and the last (+ p); the
// steps between read 11 bits of p: 8-10, 16-18 and 23-25 (p >> 8, >> 16, >> 23) and 28-29
// ((p >> 27) | 1, whose lowest bit is always 1). Entry k holds, 3 bits per j in 0 ... 7, the
// permutation of j for the word with key k's bits and no others (so with bits 0-2 clear, where
// both end steps change nothing), made at compile time by Random_cmjPermute itself; element i for
// p is then entry(p)[(i ^ p) & 7] + p, masked. 8 KB.
struct CmjAxisTable
{
    static constexpr u32 kBits = 11;
    static constexpr u32 key(u32 p)
    {
        return ((p >> 8) & 0x7u) | ((p >> 13) & 0x38u) | ((p >> 17) & 0x1C0u) | ((p >> 19) & 0x600u);
    }
    // The pattern word with key k's bits and no other.
    static constexpr u32 patternWord(u32 k)
    {
        return ((k & 0x7u) << 8) | ((k & 0x38u) << 13) | ((k & 0x1C0u) << 17) | ((k & 0x600u) << 19);
    }
    static constexpr CmjAxisTable make()
    {
        CmjAxisTable t{};
        for (u32 k = 0; k < (1u << kBits); ++k)
            for (u32 j = 0; j < 8u; ++j)
                t.entries[k] |= Random_cmjPermute(j, 8u, patternWord(k)) << (3u * j);
        return t;
    }
    u32 permute(u32 i, u32 p) const { return ((entries[key(p)] >> (3u * ((i ^ p) & 7u))) + p) & 7u; }

    u32 entries[1u << kBits];
};
// Constant-initialised (orvellcommon/randomnumber/RandomNumberCmj.cpp): ready before any code runs.
extern const CmjAxisTable kCmjAxisTable;

inline __attribute__((always_inline)) u32 cmjPermuteAxis(u32 i, u32 m, u32 p)
{
    return m == 8u ? kCmjAxisTable.permute(i, p) : Random_cmjPermute(i, m, p);
}
}  // namespace cl

// The state is copied byte for byte between host and device.
static_assert(sizeof(cl::RandStruct) == 8 && offsetof(cl::RandStruct, m_seed) == 0, "random state layout");
}  // namespace Orvell
