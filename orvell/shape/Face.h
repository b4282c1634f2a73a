#pragma once

#include <orvellcommon/base/Types.h>

#include <cstddef>

namespace Orvell
{
enum FaceType : s32
{
    FACE_TRIANGLE = 0,
    FACE_LINE_SEGMENT = 1,
    FACE_QUAD = 2,
    FACE_OTHERS = 3,
};

// Bits of Face::m_flags.
enum FaceFlag : s32
{
    // The corners share one normal that the mesh made from the face's plane (the face came
    // without normals): each triangle a quad is drawn as is shaded with its own plane.
    FACE_FLAG_PLANE_NORMAL = 1,
};

// One face of a polygon mesh, uploaded unchanged to the kernels (80 bytes). Corners are in
// winding order; a triangle repeats corner 2 in m_v[3]; a quad is drawn as the triangles 0-1-2
// and 2-3-0. A cleared face has every index -1, material slot 0, type triangle, no light and no
// flags.
struct Face
{
    s32 m_v[4];
    s32 m_n[4];
    s32 m_t[4];
    s32 m_t1[4];
    s32 m_m;
    FaceType m_type;
    s32 m_lightIdx;
    s32 m_flags;  // FaceFlag bits

    Face() : m_m(0), m_type(FACE_TRIANGLE), m_lightIdx(-1), m_flags(0)
    {
        for (int i = 0; i < 4; ++i)
            m_v[i] = m_n[i] = m_t[i] = m_t1[i] = -1;
    }

    int getNumCorners() const { return m_type == FACE_QUAD ? 4 : 3; }
    void setNormalIndices(s32 a, s32 b, s32 c, s32 d)
    {
        m_n[0] = a;
        m_n[1] = b;
        m_n[2] = c;
        m_n[3] = d;
    }
};
static_assert(sizeof(FaceType) == 4, "face type is a 32-bit value");
static_assert(sizeof(Face) == 80, "face record size");
static_assert(offsetof(Face, m_v) == 0 && offsetof(Face, m_n) == 16 && offsetof(Face, m_t) == 32 &&
                  offsetof(Face, m_t1) == 48 && offsetof(Face, m_m) == 64 && offsetof(Face, m_type) == 68 &&
                  offsetof(Face, m_lightIdx) == 72 && offsetof(Face, m_flags) == 76,
              "face record layout");
}  // namespace Orvell
