/*
 * Gives the scene small objects whose handling can be read back from public fields and static
 * counters. Each shape, light, grid and texture passes a node type and a change flag to its base
 * class, and these are what the scene sees of it. The two systems are reached through the binding
 * typedefs, whose ops() the tests pass in along with the system. For the volume search, Candidates
 * builds shapes with boxes and face materials, and BoxListHierarchy answers box queries by a
 * linear scan. The static counters run on from test to test within one process.
 */
#pragma once
// Small scene members for the scene's tests: shapes, lights, grids, textures, material nodes and
// the two systems, each with only what the scene asks of its kind.
#include <orvell/scene/Scene.h>
#include <orvellcommon/base/Node.h>
#include <orvellcommon/math/Math.h>

#include <algorithm>
#include <string>
#include <vector>

namespace SceneTest
{
using namespace Orvell;

class TestMaterialSystem;
class TestTextureSystem;

class TestShape : public TransformNode
{
public:
    explicit TestShape(const char* name = nullptr) : TransformNode(NODE_SHAPE, name, CHANGE_SHAPE)
    {
        // Indices are handed out from a counter shared by all shapes of the process, so a test
        // must not expect its first shape to be 0. setShapeIdx() leaves the counter alone and can
        // create duplicates.
        m_shapeIdx = s_nextShapeIdx++;
        m_box.setEmpty();
    }

    u32 getShapeIdx() const { return m_shapeIdx; }
    void setShapeIdx(u32 idx) { m_shapeIdx = idx; }
    TestShape* getBaseShape() const { return m_base; }
    void setBaseShapeIdx(s32& idx)
    {
        // Without a base shape the index is ignored and m_baseShapeIdx keeps its -1.
        if (m_base != nullptr)
            m_baseShapeIdx = idx;
    }
    // Builds nothing: it records the arguments of the latest call, counts the calls and returns
    // m_renderMesh, or the shape itself if none is set.
    TestShape* buildRenderMesh(TestMaterialSystem* ms, TestTextureSystem* ts, Scene* scene)
    {
        m_buildArgs = {ms, ts, scene};
        ++m_renderMeshBuilds;
        return m_renderMesh != nullptr ? m_renderMesh : this;
    }
    // Local box scaled and moved by the translation (rotation is not needed by these tests).
    Aabb& getWorldAabb(Aabb& out) const
    {
        out = getWorldAabb();
        return out;
    }
    Aabb getWorldAabb() const
    {
        Aabb out;
        // An inverted x range marks an empty box. The result is then a zero box at the origin,
        // whatever the translation.
        if (m_box.m_max.x < m_box.m_min.x)
        {
            out = Aabb(float4(0.f, 0.f, 0.f, 0.f), float4(0.f, 0.f, 0.f, 0.f));
            return out;
        }
        // Scale comes before translation: a box from -1 to 1 with scale 2 and translation 5
        // becomes 3 to 7. The scale must not be negative, or min and max would change places.
        out.m_min = m_box.m_min * m_scale + m_translation;
        out.m_max = m_box.m_max * m_scale + m_translation;
        return out;
    }
    // Only face 0 can have a material; other faces return null.
    Node* getFaceMaterial(int face) const { return face == 0 ? m_faceMaterial : nullptr; }

    inline static u32 s_nextShapeIdx = 0;

    u32 m_shapeIdx;
    s32 m_baseShapeIdx = -1;
    TestShape* m_base = nullptr;
    // The shape does not own this mesh, its base shape or its face material; whoever sets them
    // keeps them alive.
    TestShape* m_renderMesh = nullptr;
    Aabb m_box;
    Node* m_faceMaterial = nullptr;
    int m_renderMeshBuilds = 0;
    struct BuildArgs
    {
        TestMaterialSystem* ms;
        TestTextureSystem* ts;
        Scene* scene;
    } m_buildArgs = {nullptr, nullptr, nullptr};
};

class TestLight : public TransformNode
{
public:
    explicit TestLight(const char* name = nullptr, bool env = false)
        : TransformNode(NODE_LIGHT, name, CHANGE_LIGHT), m_env(env)
    {
    }
    bool isEnvLight() const { return m_env; }
    bool m_env;
};

class TestGrid : public Observable
{
public:
    // Any type other than NODE_GRID_CALLBACK gets the CHANGE_HETERO_VOLUME flag.
    explicit TestGrid(s32 type = NODE_GRID_CALLBACK)
        : Observable(type, nullptr, type == NODE_GRID_CALLBACK ? CHANGE_GRID_CALLBACK : CHANGE_HETERO_VOLUME)
    {
    }
};

class TestTexture : public Observable
{
public:
    explicit TestTexture(const char* name = nullptr) : Observable(NODE_TEXTURE, name, CHANGE_TEXTURE) {}
};

class TestMaterialNode : public SerializableNode
{
public:
    TestMaterialNode(s32 type, const char* name) : SerializableNode(type, name) {}
};

class TestShaderNode : public TestMaterialNode
{
public:
    explicit TestShaderNode(const char* name = nullptr) : TestMaterialNode(NODE_MATERIAL, name) {}
};

// Iterator over a list of nodes, as the systems hand out.
class TestIterator
{
public:
    // Works on its own copy of the list, so a later change to the system does not disturb the
    // iteration. Pass it by pointer: a copied iterator would lower s_live without having raised
    // it.
    explicit TestIterator(const std::vector<Node*>& list) : m_list(list) { ++s_live; }
    ~TestIterator() { --s_live; }
    bool isValid() const { return m_pos < m_list.size(); }
    bool hasCurrent() const { return isValid(); }
    void next() { ++m_pos; }
    // Valid only while isValid() is true; there is no range check.
    Node* get() const { return m_list[m_pos]; }

    inline static int s_live = 0;

private:
    std::vector<Node*> m_list;
    size_t m_pos = 0;
};

// Holds shader nodes, then materials; a volume material is one named with a leading "vol".
class TestMaterialSystem : public Observable
{
public:
    TestMaterialSystem() : Observable(NODE_OTHER, nullptr, CHANGE_MATERIAL_SYSTEM) {}

    // The index counts shader nodes first: with two of them, the first material has index 2. A
    // node not in the list gives -1.
    int getMaterialIdx(TestMaterialNode* node) const
    {
        const std::vector<Node*> all = entries();
        for (size_t i = 0; i < all.size(); ++i)
        {
            if (all[i] == node)
                return static_cast<int>(i);
        }
        return -1;
    }
    // Only records the request. The node stays in its list and can still be found afterwards.
    void remove(TestMaterialNode* node) { m_removed.push_back(node); }
    // The caller owns the iterator and must delete it; s_live shows whether it did.
    TestIterator* begin() const { return new TestIterator(entries()); }
    bool isVolumeMaterial(const Node* material) const
    {
        return material != nullptr && std::string(material->getName()).rfind("vol", 0) == 0;
    }

    std::vector<Node*> entries() const
    {
        std::vector<Node*> all(m_shaderNodes.begin(), m_shaderNodes.end());
        all.insert(all.end(), m_materials.begin(), m_materials.end());
        return all;
    }

    std::vector<Node*> m_shaderNodes;
    std::vector<Node*> m_materials;
    std::vector<Node*> m_removed;
};

class TestGraphMaterialSystem : public TestMaterialSystem
{
public:
    // Takes no reference and does not look for duplicates, so a node added twice is listed twice.
    void addNode(TestShaderNode* node) { m_shaderNodes.push_back(node); }
};

typedef SceneMaterialSystemBinding<TestMaterialSystem, TestGraphMaterialSystem, TestShaderNode, TestMaterialNode>
    TestMaterialBinding;

// Keeps each texture once with one reference of its own.
class TestTextureSystem : public ReferencedObject
{
public:
    ~TestTextureSystem() override
    {
        for (TestTexture* t : m_textures)
            t->release();
    }
    // Returns the texture's index, old or new. Only a new entry takes a reference.
    int addTexture(TestTexture* texture)
    {
        for (size_t i = 0; i < m_textures.size(); ++i)
        {
            if (m_textures[i] == texture)
                return static_cast<int>(i);
        }
        texture->addRef();
        m_textures.push_back(texture);
        return static_cast<int>(m_textures.size() - 1);
    }
    void removeTexture(TestTexture* texture)
    {
        for (size_t i = 0; i < m_textures.size(); ++i)
        {
            if (m_textures[i] == texture)
            {
                // Later textures move down by one index. The entry goes before the release, so the
                // list never holds a pointer to a deleted texture.
                m_textures.erase(m_textures.begin() + static_cast<long>(i));
                texture->release();
                return;
            }
        }
    }
    int getTextureIndex(TestTexture* texture) const
    {
        for (size_t i = 0; i < m_textures.size(); ++i)
        {
            if (m_textures[i] == texture)
                return static_cast<int>(i);
        }
        return -1;
    }
    TestIterator* begin() const { return new TestIterator(std::vector<Node*>(m_textures.begin(), m_textures.end())); }

    std::vector<TestTexture*> m_textures;
};

typedef SceneTextureSystemBinding<TestTextureSystem, TestTexture> TestTextureBinding;

// Tests every box; reports hits in build order, or reversed to show that the hit order decides
// ties. Counts its instances so that a call can be seen to allocate none and free what it made.
class BoxListHierarchy : public ReferencedObject
{
public:
    BoxListHierarchy()
    {
        ++s_created;
        ++s_live;
    }
    ~BoxListHierarchy() override { --s_live; }

    // leafData[i] belongs to aabbs[i]. Both arrays are copied, so the caller may free them, and a
    // new build replaces the old content.
    void build(const u32* leafData, const Aabb* aabbs, u32 n)
    {
        m_leaves.assign(leafData, leafData + n);
        m_boxes.assign(aabbs, aabbs + n);
    }
    // Hits are appended; whatever is already in out stays there.
    void queryBox(const Aabb& box, Array<u32>& out) const
    {
        std::vector<u32> hits;
        for (size_t i = 0; i < m_boxes.size(); ++i)
        {
            bool overlap = true;
            // The comparison includes the borders: boxes from 0 to 1 and from 1 to 2 overlap
            // because 1 <= 1. All three axes must overlap.
            for (int a = 0; a < 3; ++a)
                overlap = overlap && box.m_min.s[a] <= m_boxes[i].m_max.s[a] && m_boxes[i].m_min.s[a] <= box.m_max.s[a];
            if (overlap)
                hits.push_back(m_leaves[i]);
        }
        if (s_reverse)
            std::reverse(hits.begin(), hits.end());
        for (u32 h : hits)
            out.pushBack(h);
    }

    inline static int s_created = 0;
    inline static int s_live = 0;
    // Shared by all instances, so a test that sets it must also set it back.
    inline static bool s_reverse = false;

private:
    std::vector<u32> m_leaves;
    std::vector<Aabb> m_boxes;
};

// Shapes for the volume search, each with a volume or a surface material on face 0; they are
// deleted with the set.
struct Candidates
{
    TestShaderNode volumeMaterial{"volume"};
    TestShaderNode surfaceMaterial{"surface"};
    std::vector<TestShape*> shapes;

    ~Candidates()
    {
        // Deletes without looking at reference counts, so a scene must have let the shapes go by
        // then. The materials are members and outlive the shapes that point to them.
        for (TestShape* s : shapes)
            delete s;
    }
    // The returned shape stays owned by the set.
    TestShape* add(float4 lo, float4 hi, bool volume = true)
    {
        TestShape* s = new TestShape;
        s->m_box = Aabb(lo, hi);
        s->m_faceMaterial = volume ? static_cast<Node*>(&volumeMaterial) : static_cast<Node*>(&surfaceMaterial);
        shapes.push_back(s);
        return s;
    }
    TestShape* cube(float lo, float hi, bool volume = true)
    {
        return add(float4(lo, lo, lo, 0.f), float4(hi, hi, hi, 0.f), volume);
    }
};
}  // namespace SceneTest
