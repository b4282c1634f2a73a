#line 2 "InplaceBvh.cl"
// The 48-byte hierarchy node, exactly as the host builds it: the node box, then the links.
// m_etc.x is the node to visit after this node's subtree (0xFFFFFFFF ends the walk), y is the
// first child (0 marks a leaf), z the second child or, in a leaf, its data word. A walk needs no
// stack: on a hit an inner node continues at its first child, everything else at its next link.

typedef struct
{
    Aabb m_volume;
    uint4 m_etc;
} Node;

#define NODE_NEXT x
#define NODE_CHILD0 y
#define NODE_CHILD1 z

u32 NodeNext(Node node)
{
    return node.m_etc.NODE_NEXT;
}

bool NodeIsLeaf(Node node)
{
    return node.m_etc.NODE_CHILD0 == 0;
}

u32 NodeGetLeafData(Node node)
{
    return node.m_etc.NODE_CHILD1;
}

u32 NodeGetChild(Node node, int idx)
{
    return idx == 0 ? node.m_etc.NODE_CHILD0 : node.m_etc.NODE_CHILD1;
}

Aabb NodeGetAabb(Node node)
{
    return node.m_volume;
}
