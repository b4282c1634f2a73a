/*
 * Builds a scene in a temporary directory for reader tests: materials handed over are kept in a
 * searchable list, while textures go to the default texture system. Two static function tables let
 * the scene reach these systems. The fixture creates both, passes each one on with its table and
 * then gives up its own references, so its raw pointers rely on the scene staying alive. A
 * separate capture object sends error and IO log output to a directory of its own and reads it
 * back as text.
 */
#pragma once
// A scene with a recording material system and the default texture system, for the reader tests.
#include <orvell/io/meshio/obj/ObjIoFunc.h>
#include <orvell/material/Material.h>
#include <orvell/material/MaterialSystemBase.h>
#include <orvell/scene/Scene.h>
#include <orvell/shape/PolygonMesh.h>
#include <orvell/texture/TextureSystem.h>
#include <orvellcommon/base/Log.h>
#include <orvellcommon/tests/TestHelpers.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace ObjTest
{
using namespace Orvell;

// Keeps a copy of every material handed over and finds them by name.
class RecordingMaterialSystem : public MaterialSystemBase
{
public:
    RecordingMaterialSystem() : MaterialSystemBase(0) {}
    ~RecordingMaterialSystem() override
    {
        // Gives back the reference that each copy got when it was created with new.
        for (Material* m : m_materials)
            m->release();
    }
    void createSystemMaterials(Material* material, TextureSystemBase*) override
    {
        // The copy is a separate object, so releasing it later leaves the caller's own reference
        // untouched.
        Material* copy = new Material(*material);
        m_materials.push_back(copy);
    }
    MaterialNode* findMaterial(const char* name) override
    {
        // With duplicate names the earliest recorded material wins; an unknown name gives null.
        for (Material* m : m_materials)
            if (std::string(m->getName()) == name)
                return m;
        return nullptr;
    }
    s32 getMaterialIdx(const Node* material) override
    {
        // Compares addresses, not names, so only a recorded copy has an index; the material
        // originally handed over gives -1.
        for (size_t i = 0; i < m_materials.size(); ++i)
            if (m_materials[i] == material)
                return s32(i);
        return -1;
    }
    s32 getMaterialDataSize() override { return 0; }
    bool isEmissive(const Node*) override { return false; }
    void evaluateEmission(const Node*, s32, const float4*, const float4*, const float2*, const ShapeBase*,
                          float4*, const float4& = float4(0.f)) override
    {
    }
    bool hasVolume(const Node*) override { return false; }
    Node* createNode(const char*, s32) override { return nullptr; }
    void setMaterialNode(Node*, const char*, Node*) override {}
    void setMaterialValue(Node*, const char*, const float4&) override {}
    // The null iterator makes the visit function in materialOps return before it visits anything.
    IteratorBase* begin() override { return nullptr; }
    IteratorBase* end() override { return nullptr; }

    std::vector<Material*> m_materials;
};

inline const SceneMaterialSystemOps* materialOps()
{
    // The entries are matched by position, so their order must follow the ops struct. The first
    // two do nothing because recording happens in createSystemMaterials.
    static const SceneMaterialSystemOps ops = {
        [](Observable*, Node*) {},
        [](Observable*, Node*) {},
        [](Observable*, Node*) { return false; },
        [](Observable* s, const SceneVisitor& visit) {
            MaterialSystemBase::IteratorBase* it = static_cast<MaterialSystemBase*>(s)->begin();
            if (it == nullptr)
                return;
            for (; it->hasCurrent(); it->next())
                if (!visit(const_cast<MaterialNode*>(it->get())))
                    break;
            // Reached after an early break too, so a visitor that stops the walk does not leak the
            // iterator.
            delete it;
        }};
    return &ops;
}

inline const SceneTextureSystemOps* textureOps()
{
    static const SceneTextureSystemOps ops = {
        [](ReferencedObject* s, Node* n) {
            // The cast gives null for a node that is not a texture, and such a node is ignored.
            if (auto* t = dynamic_cast<TextureBase*>(n))
                static_cast<TextureSystemBase*>(s)->addTexture(t);
        },
        [](ReferencedObject* s, Node* n) {
            if (auto* t = dynamic_cast<TextureBase*>(n))
                static_cast<TextureSystemBase*>(s)->removeTexture(t);
        },
        [](ReferencedObject* s, Node* n) {
            auto* t = dynamic_cast<TextureBase*>(n);
            return t != nullptr && static_cast<TextureSystemBase*>(s)->getTextureIndex(t) != -1;
        },
        [](ReferencedObject* s, const SceneVisitor& visit) {
            auto* ts = static_cast<TextureSystemBase*>(s);
            for (s32 i = 0; i < ts->getNumTextures(); ++i)
                if (!visit(ts->getTexture(i)))
                    break;
        }};
    return &ops;
}

struct Fixture
{
    Fixture()
    {
        // Both systems must be attached before they are released below, since the scene's
        // reference is what keeps them alive afterwards.
        materials = new RecordingMaterialSystem();
        textures = new DefaultTextureSystem();
        scene.reset(new Scene("s"));
        scene->setMaterialSystem(materials, materialOps());
        scene->setTextureSystem(textures, textureOps());
        // The scene holds both systems now.
        materials->release();
        textures->release();
    }
    ~Fixture() { scene.reset(); }

    std::string write(const std::string& name, const std::string& text)
    {
        const std::string path = dir.path() + "/" + name;
        OrvellTest::writeFile(path, text);
        return path;
    }
    // The scene's meshes ordered by name, then by face count.
    std::vector<PolygonMesh*> meshes() const
    {
        // The sort dereferences every entry, so each shape in the scene has to be a PolygonMesh.
        std::vector<PolygonMesh*> out;
        for (TransformNode* n : scene->getShapes())
            out.push_back(dynamic_cast<PolygonMesh*>(n));
        std::sort(out.begin(), out.end(), [](PolygonMesh* a, PolygonMesh* b) {
            const int c = std::strcmp(a->getName(), b->getName());
            // Meshes "a" with 12 faces, "b" with 1 and "a" with 2 come out as a/2, a/12, b/1.
            // Equal name and face count leave the order unspecified.
            return c != 0 ? c < 0 : a->getNumFaces() < b->getNumFaces();
        });
        return out;
    }
    Material* material(const char* name) const
    {
        // The downcast holds because the list stores nothing but Material objects; a null result
        // stays null.
        return static_cast<Material*>(materials->findMaterial(name));
    }

    OrvellTest::TempDir dir;
    RecordingMaterialSystem* materials;
    DefaultTextureSystem* textures;
    std::unique_ptr<Scene> scene;
};

class LogCapture
{
public:
    LogCapture() { OrvellTest::setUpLog(m_dir.path(), LOG_ERROR | LOG_IO); }
    // The logger is shared by the whole process, so the filter is cleared here to keep it from
    // affecting later tests.
    ~LogCapture() { Logger::getInstance()->clearFilter(); }
    std::string text() const { return OrvellTest::readFile(m_dir.path() + "/Lumetra.log"); }

private:
    OrvellTest::TempDir m_dir;
};
}  // namespace ObjTest
