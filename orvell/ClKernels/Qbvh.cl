#line 2 "Qbvh.cl"
// The quantized hierarchy: 16-byte nodes whose box corners are 16-bit fractions of the tree's
// box, in pre-order (a node's first child, and the node after a leaf, is the next index; an
// inner node's w word holds the index after its subtree). The tree is one byte buffer: an int4
// header with the node count in y, the tree's box from byte 16, the inverse scale from byte 64
// and the nodes from byte 80.

#define LEAF_FLG 0x80000000u
#define LEAF_MASK 0x7fffffffu

#define QBVH_BOX_OFFSET 16
#define QBVH_SCALE_OFFSET 64
#define QBVH_NODE_OFFSET 80

typedef struct
{
    uint4 m_data;
} QNode;

u32 QNodeIsLeaf(QNode node)
{
    return node.m_data.w & LEAF_FLG;
}

u32 QNodeGetLeafData(QNode node)
{
    return node.m_data.w & LEAF_MASK;
}

u32 QNodeNext(QNode node)
{
    return node.m_data.w & LEAF_MASK;
}

u32 QNodeGetChild(u32 myIdx, QNode node)
{
    (void)node;
    return myIdx + 1;
}

QNode QBvh_getNode(u32 idx, __global const u8* buffer)
{
    QNode node;
    node.m_data = ((__global const uint4*)(buffer + QBVH_NODE_OFFSET))[idx];
    return node;
}

Aabb QBvh_getVolume(QNode node, __global const u8* buffer)
{
    const float4 treeMin = ((__global const Aabb*)(buffer + QBVH_BOX_OFFSET))->m_min;
    const float4 invScale = *(__global const float4*)(buffer + QBVH_SCALE_OFFSET);
    const uint4 d = node.m_data;
    const float4 qmin = make_float4((float)(d.x & 0xffffu), (float)(d.x >> 16), (float)(d.y & 0xffffu), 0.f);
    const float4 qmax = make_float4((float)(d.y >> 16), (float)(d.z & 0xffffu), (float)(d.z >> 16), 0.f);
    Aabb box;
    box.m_max = make_float4(qmax.x * invScale.x, qmax.y * invScale.y, qmax.z * invScale.z, 0.f) + treeMin;
    box.m_min = make_float4(qmin.x * invScale.x, qmin.y * invScale.y, qmin.z * invScale.z, 0.f) + treeMin;
    return box;
}

int QBvh_getSize(__global const u8* buffer)
{
    return ((__global const int4*)buffer)->y;
}
