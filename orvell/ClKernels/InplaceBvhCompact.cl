#line 2 "InplaceBvhCompact.cl"
// The 32-byte hierarchy node: the box as three minimum and three maximum floats, one child link
// and the next link. Only the first child is stored; a walk reaches the second one through the
// next link of the first child's subtree. Bit 31 of m_child marks a leaf, whose data word is the
// rest of m_child.

typedef struct
{
    float m_mi[3];
    float m_ma[3];
    u32 m_child;
    u32 m_next;
} Node;

u32 NodeNext(Node node)
{
    return node.m_next;
}

// Non-zero for a leaf.
u32 NodeIsLeaf(Node node)
{
    return node.m_child & (1u << 31);
}

u32 NodeGetLeafData(Node node)
{
    return node.m_child & ~(1u << 31);
}

u32 NodeGetChild(Node node, int idx)
{
    (void)idx;
    return node.m_child;
}

Aabb NodeGetAabb(Node node)
{
    Aabb box;
    box.m_max = make_float4(node.m_ma[0], node.m_ma[1], node.m_ma[2], 0.f);
    box.m_min = make_float4(node.m_mi[0], node.m_mi[1], node.m_mi[2], 0.f);
    return box;
}
