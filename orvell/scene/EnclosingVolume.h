#pragma once

#include <orvellcommon/acc/InplaceBVH.h>
#include <orvellcommon/base/Types.h>
#include <orvellcommon/math/Array.h>
#include <orvellcommon/math/Math.h>

namespace Orvell
{
namespace detail
{
template <class ShapeT>
float enclosingBoxVolume(ShapeT* shape)
{
    Aabb box;
    shape->getWorldAabb(box);
    const float4 e = box.getExtent();
    return e.x * e.y * e.z;
}
}  // namespace detail

// Among count shapes, the one whose face-0 material is a volume material (as the material system
// judges it) and whose world box contains the point; of several, the one with the largest box
// volume, the later in the hierarchy's hit order on a tie. Null when none qualifies, for a count
// below 1 and without shapes or material system. A throw-away hierarchy (BvhT) over the
// candidates' boxes finds the boxes that contain the point. No reference is taken on the result.
template <class ShapeT, class MaterialSystemT, class BvhT = InplaceBVH>
ShapeT* buildInplaceBvh(ShapeT* const* shapes, s32 count, const float4& point, MaterialSystemT* materialSystem)
{
    if (count <= 0 || shapes == nullptr || materialSystem == nullptr)
        return nullptr;

    BvhT* bvh = new BvhT();
    Array<u32> hits;
    {
        Array<u32> indices(static_cast<u64>(count));
        Array<Aabb> boxes(static_cast<u64>(count));
        indices.clear();
        boxes.clear();
        for (s32 i = 0; i < count; ++i)
        {
            if (shapes[i] == nullptr || !materialSystem->isVolumeMaterial(shapes[i]->getFaceMaterial(0)))
                continue;
            Aabb box;
            shapes[i]->getWorldAabb(box);
            indices.pushBack(static_cast<u32>(i));
            boxes.pushBack(box);
        }
        if (indices.getSize() == 0)
        {
            bvh->release();
            return nullptr;
        }
        bvh->build(indices.begin(), boxes.begin(), static_cast<u32>(indices.getSize()));
    }

    const Aabb probe(point, point);
    bvh->queryBox(probe, hits);

    ShapeT* result = nullptr;
    if (hits.getSize() > 0)
    {
        float largest = 0.f;
        for (u64 h = 0; h < hits.getSize(); ++h)
        {
            const float v = detail::enclosingBoxVolume(shapes[hits[h]]);
            if (!(largest > v))
                largest = v;
        }
        for (u64 h = 0; h < hits.getSize(); ++h)
        {
            if (detail::enclosingBoxVolume(shapes[hits[h]]) == largest)
                result = shapes[hits[h]];
        }
    }
    bvh->release();
    return result;
}
}  // namespace Orvell
