#line 2 "BSTree.cl"
// Node of a binary tree of bounding spheres over the lights (for a light sampler that walks such a
// tree). A node is a leaf when m_child[0] is 0; a leaf keeps its data word in m_child[1].

#ifndef OV_BSTREE_CL
#define OV_BSTREE_CL

// 48 bytes.
typedef struct
{
    float4 m_volume;  // sphere: centre in x, y, z, radius in w
    float4 m_n;
    u32 m_aux0;
    u32 m_aux1;
    u32 m_child[2];
} BSTreeNode;

static inline bool BSTreeNode_isLeaf(GLOBAL(const BSTreeNode) node) { return node->m_child[0] == 0u; }

#endif  // OV_BSTREE_CL
