#pragma once
// Small scenes with known images, shared by the tests of both render paths: each builder puts its
// geometry, materials, lights and camera into the scene and returns what the image must show.

#include <orvell/light/AnalyticLights.h>
#include <orvell/light/Ibl.h>
#include <orvell/material/graphmaterialsystem/GraphMaterialDesc.h>
#include <orvell/material/graphmaterialsystem/GraphMaterialSystem.h>
#include <orvell/material/graphmaterialsystem/ShaderNodes.h>
#include <orvell/scene/Camera.h>
#include <orvell/scene/Scene.h>
#include <orvell/shape/PolygonMesh.h>
#include <orvell/texture/Texture2D.h>
#include <orvell/texture/TextureSystem.h>
#include <orvell/volume/HeteroVolumeNode.h>
#include <orvell/volume/SparseGrid.h>
#include <orvellcommon/base/thread/ThreadPool.h>

#include <orvell/world/worldrt/tests/WorldTestScene.h>

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace analytic
{
using namespace Orvell;

// A square of side 2 * half in z = 0, facing +z.
inline PolygonMesh* makePlane(Node* material, float half)
{
    const float3 p[4] = {{-half, -half, 0}, {half, -half, 0}, {half, half, 0}, {-half, half, 0}};
    const s32 idx[4] = {0, 1, 2, 3};
    const s32 sizes[1] = {4};
    PolygonMesh::Geometry g;
    g.positions = p;
    g.numPositions = 4;
    g.positionIndices = idx;
    g.faceSizes = sizes;
    g.numFaces = 1;
    return worldtest::makeMesh(g, material);
}

// Irradiance at a point under the centre of a square of side `side` and radiance L parallel to
// the receiver at height h: four corner rectangles of the exact rectangle-to-point form factor.
inline double squareIrradiance(double radiance, double side, double h)
{
    const double x = 0.5 * side / h;
    const double a = std::sqrt(1.0 + x * x);
    const double f = (x / a * std::atan(x / a) * 2.0) / (2.0 * M_PI);
    return 4.0 * M_PI * radiance * f;
}

// A closed sphere of radius 1 about the origin, its faces looking outwards: `rings` bands of
// `segments` faces (quads, triangles at the poles) with the material.
inline PolygonMesh* makeSphere(Node* material, int rings, int segments)
{
    std::vector<float3> p;
    p.push_back(float3{0.f, 0.f, 1.f});
    for (int i = 1; i < rings; ++i)
        for (int j = 0; j < segments; ++j)
        {
            const double theta = M_PI * i / rings, phi = 2.0 * M_PI * j / segments;
            p.push_back(float3{float(std::sin(theta) * std::cos(phi)), float(std::sin(theta) * std::sin(phi)),
                               float(std::cos(theta))});
        }
    p.push_back(float3{0.f, 0.f, -1.f});
    const s32 south = s32(p.size()) - 1;
    // Vertex j of ring i (1 .. rings - 1); ring 0 is the north pole, ring `rings` the south one.
    const auto at = [&](int i, int j) {
        return i == 0 ? 0 : i == rings ? south : s32(1 + (i - 1) * segments + j % segments);
    };
    std::vector<s32> idx, sizes;
    for (int i = 0; i < rings; ++i)
        for (int j = 0; j < segments; ++j)
        {
            // Down the ring, then on along it: counter-clockwise seen from outside.
            const s32 corners[4] = {at(i, j), at(i + 1, j), at(i + 1, j + 1), at(i, j + 1)};
            for (int k = 0; k < 4; ++k)
                if (!((i == 0 && k == 3) || (i == rings - 1 && k == 2)))
                    idx.push_back(corners[k]);
            sizes.push_back(i == 0 || i == rings - 1 ? 3 : 4);
        }
    PolygonMesh::Geometry g;
    g.positions = p.data();
    g.numPositions = s32(p.size());
    g.positionIndices = idx.data();
    g.faceSizes = sizes.data();
    g.numFaces = s32(sizes.size());
    return worldtest::makeMesh(g, material);
}

// A heterogeneous volume over the slab 0 <= z <= 1 (100 wide) whose density grows in 64 steps
// from 0 at the bottom to `top` at the top (optical depth top / 2 straight through), of a
// single-scattering albedo: a grid of one voxel column, scaled over the slab, without a density
// table; the albedo table has one entry. The caller owns it.
inline HeteroVolumeNode* gridSlab(float top, float albedo)
{
    auto* volume = new HeteroVolumeNode();
    SparseGridHalf8* grid = createSparseGrid();
    const s32 nz = 64;
    grid->init(Aabb(make_float4(-0.5f, -0.5f, -0.5f, 0.f), make_float4(0.5f, 0.5f, 0.5f, 0.f)), make_int4(1, 1, nz, 0),
               1.f);
    float depth = 0.f;
    for (s32 k = 0; k < nz; ++k)
    {
        const s32 ijk[3] = {0, 0, k};
        const half v(top * (float(k) + 0.5f) / float(nz));
        grid->setVoxel(ijk, &v);
        depth += float(v) / float(nz);
    }
    EXPECT_NEAR(depth, top / 2.f, 1e-3f * top);
    volume->setGrid(HeteroVolumeNode::CHANNEL_DENSITY, grid);
    grid->release();  // the volume holds it now
    const float rgb[3] = {albedo, albedo, albedo};
    volume->setLookup(HeteroVolumeNode::CHANNEL_ALBEDO, 1, rgb);
    volume->setTranslation(make_float4(0.f, 0.f, 0.5f, 0.f));
    volume->setScale(make_float4(100.f, 100.f, 1.f, 1.f));
    return volume;
}

// A scene with graph materials, a camera and a thread pool, and builders over it; releases all of
// it, and what `owned` holds, when it goes (after the worlds of a derived fixture).
struct SceneBuilder
{
    SceneBuilder()
        : pool(new ThreadPool(2, 0)), scene(new Scene()), materials(new GraphMaterialSystem()), camera(new Camera())
    {
        scene->setThreadPool(pool);
        scene->setMaterialSystem(materials, &worldtest::kMaterialOps);
        scene->setCamera(camera);
    }
    ~SceneBuilder()
    {
        scene->setMaterialSystem(nullptr);
        scene->release();
        camera->release();
        for (ReferencedObject* o : owned)
            o->release();
        materials->release();
        if (textures != nullptr)
            textures->release();
        pool->release();
    }
    SceneBuilder(const SceneBuilder&) = delete;
    SceneBuilder& operator=(const SceneBuilder&) = delete;

    // A Lambertian material of the given albedo.
    gm::GraphMaterialDesc* lambert(float albedo) { return worldtest::addLambert(materials, "lambert", albedo); }

    // A constant node of the material system with the given value.
    gm::ShaderNodeBase* constant(const float4& value)
    {
        gm::ShaderNodeBase* node = createShaderNode(NODE_CONSTANT_TEXTURE);
        node->setFloat4(value);
        materials->addNode(node);
        return node;
    }

    // A material of one closure node with its defaults.
    gm::GraphMaterialDesc* single(u32 closure)
    {
        gm::ShaderNodeBase* node = createShaderNode(closure);
        materials->addNode(node);
        auto* desc = new gm::GraphMaterialDesc();
        desc->setName("single");
        desc->m_surfaceShader = node;
        materials->addMaterial(desc);
        return desc;
    }

    // A material that emits `radiance` from its front side; with an albedo above 0 it also
    // reflects as a Lambertian surface (the two lobes are added).
    gm::GraphMaterialDesc* emitter(float radiance, float albedo)
    {
        return emitterOf(constant(make_float4(radiance, radiance, radiance, 1.f)), albedo);
    }

    // The same with the radiance the value of node `colour`.
    gm::GraphMaterialDesc* emitterOf(gm::ShaderNodeBase* colour, float albedo)
    {
        gm::ShaderNodeBase* emissive = createShaderNode(NODE_CLOSURE_EMISSIVE);
        emissive->setInput(0, colour);
        materials->addNode(emissive);
        gm::ShaderNodeBase* root = emissive;
        if (albedo > 0.f)
        {
            gm::GraphMaterialDesc* base = lambert(albedo);
            root = createShaderNode(NODE_ADD_CLOSURE);
            root->setInput(0, base->m_surfaceShader);
            root->setInput(1, emissive);
            materials->addNode(root);
        }
        auto* desc = new gm::GraphMaterialDesc();
        desc->setName("emitter");
        desc->m_surfaceShader = root;
        desc->m_emissiveClosure = emissive;
        materials->addMaterial(desc);
        return desc;
    }

    // Attaches the object to the scene; the owner releases it.
    template <class T>
    T* add(T* object)
    {
        scene->attach(object);
        owned.push_back(object);
        return object;
    }

    // A point light of the given intensity on the z axis at the given height.
    PointLight* addPointLight(float height, float intensity)
    {
        auto* light = new PointLight();
        light->setTranslation(make_float4(0.f, 0.f, height, 0.f));
        light->setIntensity(make_float4(intensity, intensity, intensity, 0.f));
        return add(light);
    }

    void lookDown(float height, float fovDegrees)
    {
        camera->setTranslation(make_float4(0.f, 0.f, height, 0.f));
        camera->setLookAtPoint(make_float4(0.f, 0.f, 0.f, 0.f));
        camera->setUp(make_float4(0.f, 1.f, 0.f, 0.f));
        camera->setFov(fovDegrees);
    }

    // A slab 0 <= z <= 1 bounded by two planes of the material: the entry plane at z = 1 faces the
    // camera, the exit plane at z = 0 faces away.
    void addSlab(gm::GraphMaterialDesc* slab)
    {
        PolygonMesh* entry = makePlane(slab, 50.f);
        entry->setTranslation(make_float4(0.f, 0.f, 1.f, 0.f));
        PolygonMesh* exit = makePlane(slab, 50.f);
        exit->setRotation(qtSet(make_float4(1.f, 0.f, 0.f, 0.f), float(M_PI)));
        add(entry);
        add(exit);
    }

    // A volume closure of grey scattering, absorption and emission coefficients; the phase
    // function's anisotropy and the multiple-scattering switch as given.
    gm::ShaderNodeBase* homogeneousVolume(float scattering, float absorption, float emission, float g,
                                          bool multiple)
    {
        gm::ShaderNodeBase* volume = createShaderNode(NODE_CLOSURE_VOLUME);
        const float values[4] = {scattering, absorption, emission, g};
        for (int i = 0; i < 4; ++i)
            if (values[i] != 0.f)
                volume->setInput(i, constant(make_float4(values[i], values[i], values[i], 0.f)));
        if (multiple)
            volume->setInput(4, constant(make_float4(1.f, 1.f, 1.f, 1.f)));
        materials->addNode(volume);
        return volume;
    }

    // The slab of addSlab filled with a medium: its see-through planes carry the volume closure
    // (or, with a grid, the heterogeneous volume, which the caller owns).
    void mediumSlab(gm::ShaderNodeBase* volume, HeteroVolumeNode* grid = nullptr)
    {
        gm::GraphMaterialDesc* slab = single(NODE_CLOSURE_TRANSPARENT);
        slab->m_volumeShader = volume;
        slab->m_heteroVolume = grid;
        addSlab(slab);
    }

    // The camera looks through a slab of grid medium (optical depth 1 / 2, not scattering) at a
    // Lambertian plane lit by a point light on the camera's side: the view ray and the shadow ray
    // each cross the slab once, so the plane shows exp(-1) of its unoccluded value. Returns that
    // value. The grid volume is attached to the scene.
    double gridSlabOverALitPlane()
    {
        const float top = 1.f, albedo = 0.8f, intensity = 6.f;
        mediumSlab(nullptr, add(gridSlab(top, 0.f)));
        PolygonMesh* floor = makePlane(lambert(albedo), 50.f);
        floor->setTranslation(make_float4(0.f, 0.f, -0.5f, 0.f));
        add(floor);
        addPointLight(2.f, intensity);
        lookDown(5.f, 0.5f);
        const double unoccluded = albedo / M_PI * intensity / (2.5 * 2.5);
        return unoccluded * std::exp(-double(top));  // twice the optical depth top / 2
    }

    // A uniform environment of (1, 0, 1), sampled by its image or (by default) about the normal,
    // set on the scene; the test takes it off the scene and releases it. Its radiance is a
    // constant image, which both render paths show as it is.
    Ibl* uniformEnvironment(bool importance = false)
    {
        if (textures == nullptr)
        {
            textures = new DefaultTextureSystem();
            scene->setTextureSystem(textures);
        }
        const std::vector<float4> texels(32, make_float4(1.f, 0.f, 1.f, 1.f));
        auto* texture = new TextureRgba32f();
        EXPECT_EQ(texture->setTexels(texels.data(), make_int2(8, 4)), 0);
        textures->addTexture(texture);
        auto* env = new Ibl();
        env->setTexture(texture);
        texture->release();
        env->setUseIS(importance);
        env->preprocess(nullptr);
        scene->setEnvironmentLight(env, -1);
        return env;
    }

    // A Lambertian plane under a point light, with a see-through pane between them, seen from
    // straight above through a narrow view: every pixel shows albedo / pi * I cos(theta) / r^2
    // with cos(theta) = 1, r = the light's height (within 1 %). Returns that value.
    float pointLightPlane()
    {
        const float albedo = 0.6f, intensity = 8.f, height = 2.f;
        add(makePlane(lambert(albedo), 10.f));
        PolygonMesh* pane = makePlane(single(NODE_CLOSURE_TRANSPARENT), 10.f);
        pane->setTranslation(make_float4(0.f, 0.f, 1.f, 0.f));
        add(pane);
        addPointLight(height, intensity);
        lookDown(5.f, 1.f);
        return albedo / float(M_PI) * intensity / (height * height);
    }

    // A material of two closures of their defaults (a diffuse one reflects all, a transparent one
    // lets all through) under an add node (kind NODE_ADD_CLOSURE) or a blend node of weight w,
    // the share of the second closure.
    gm::GraphMaterialDesc* mixOf(u32 kind, u32 first, u32 second, float w = 0.f)
    {
        gm::ShaderNodeBase* root = createShaderNode(kind);
        int slot = 0;
        if (kind == NODE_BLEND_CLOSURE)
            root->setInput(slot++, constant(make_float4(w, w, w, w)));
        for (u32 type : {first, second})
        {
            gm::ShaderNodeBase* lobe = createShaderNode(type);
            materials->addNode(lobe);
            root->setInput(slot++, lobe);
        }
        materials->addNode(root);
        auto* desc = new gm::GraphMaterialDesc();
        desc->setName("mix");
        desc->m_surfaceShader = root;
        materials->addMaterial(desc);
        return desc;
    }

    // A Lambertian plane under a point light with a pane of the material halfway up, seen from
    // under the pane through a narrow view: with paths of one bounce each pixel shows the plane's
    // direct light times the pane's mean transmittance (within 1 %). Returns the value without
    // the pane.
    double paneOverLitPlane(gm::GraphMaterialDesc* pane)
    {
        const float albedo = 0.6f, intensity = 8.f, height = 2.f;
        add(makePlane(lambert(albedo), 10.f));
        PolygonMesh* mesh = makePlane(pane, 10.f);
        mesh->setTranslation(make_float4(0.f, 0.f, 1.f, 0.f));
        add(mesh);
        addPointLight(height, intensity);
        lookDown(0.5f, 1.f);
        return albedo / M_PI * intensity / (height * height);
    }

    // A room of black walls (the closed box of side 2 about the origin) whose only window is a
    // square portal of side `side` facing down just under the ceiling (z = 0.99), over a floor
    // (z = -0.99) of the material; the caller sets the environment the portal lets in. The camera
    // at the centre looks straight up at the portal or down at the floor through a narrow view.
    // Returns the irradiance the portal of an environment of radiance 1 gives the floor's centre.
    // The portal's mesh is in `window`, the floor's in `roomFloor`.
    double portalRoom(gm::GraphMaterialDesc* floor, LightBase* environment, bool lookUp)
    {
        const float side = 1.6f, height = 1.98f;
        gm::GraphMaterialDesc* black = lambert(0.f);
        add(worldtest::makeInwardBox(black));
        roomFloor = makePlane(floor, 0.9f);
        roomFloor->setTranslation(make_float4(0.f, 0.f, -0.99f, 0.f));
        add(roomFloor);
        window = makePlane(black, 0.5f * side);
        window->setRotation(qtSet(make_float4(1.f, 0.f, 0.f, 0.f), float(M_PI)));  // facing down
        window->setTranslation(make_float4(0.f, 0.f, 0.99f, 0.f));
        window->setPortalLight(environment);
        add(window);
        camera->setTranslation(make_float4(0.f, 0.f, 0.f, 0.f));
        camera->setLookAtPoint(make_float4(0.f, 0.f, lookUp ? 1.f : -1.f, 0.f));
        camera->setUp(make_float4(0.f, 1.f, 0.f, 0.f));
        camera->setFov(2.f);
        return squareIrradiance(1.0, side, height);
    }

    // A shadow ray passes a see-through pane and stops at an opaque one above it: the plane under
    // both, seen from between the plane and the panes, gets no direct light (black image).
    void opaquePaneAboveSeeThroughPane()
    {
        add(makePlane(lambert(0.6f), 10.f));
        PolygonMesh* glass = makePlane(single(NODE_CLOSURE_TRANSPARENT), 10.f);
        glass->setTranslation(make_float4(0.f, 0.f, 1.f, 0.f));
        add(glass);
        PolygonMesh* board = makePlane(lambert(0.6f), 1.f);
        board->setTranslation(make_float4(0.f, 0.f, 1.5f, 0.f));
        add(board);
        addPointLight(2.f, 8.f);
        lookDown(0.5f, 1.f);
    }

    // A closed box whose inner walls emit `radiance` and reflect with `albedo`, seen from its
    // centre: with paths of up to maxRecursion bounces every pixel shows
    // radiance * (1 + albedo + ... + albedo^maxRecursion).
    void emissiveFurnace(float radiance, float albedo)
    {
        add(worldtest::makeInwardBox(emitter(radiance, albedo)));
        camera->setTranslation(make_float4(0.f, 0.f, 0.f, 0.f));
        camera->setLookAtPoint(make_float4(0.3f, 0.2f, -1.f, 0.f));
        camera->setUp(make_float4(0.f, 1.f, 0.f, 0.f));
        camera->setFov(90.f);
    }
    static double furnaceValue(float radiance, float albedo, int maxRecursion)
    {
        double expected = 0.0, term = radiance;
        for (int k = 0; k <= maxRecursion; ++k, term *= albedo)
            expected += term;
        return expected;
    }

    // A small emissive square facing down over a Lambertian plane, seen obliquely at the point
    // beneath it: albedo / pi times the square's irradiance there. Returns that value. With a
    // material given, the square has that one (the value is then the constant emitter's); with a
    // plane material given, the plane has that one (the value is then the Lambertian plane's).
    double smallEmissiveQuad(gm::GraphMaterialDesc* material = nullptr, gm::GraphMaterialDesc* plane = nullptr)
    {
        const float radiance = 4.f, albedo = 0.8f, side = 0.6f, height = 1.f;
        add(makePlane(plane != nullptr ? plane : lambert(albedo), 10.f));
        PolygonMesh* quad = makePlane(material != nullptr ? material : emitter(radiance, 0.f), 0.5f * side);
        quad->setRotation(qtSet(make_float4(1.f, 0.f, 0.f, 0.f), float(M_PI)));  // facing down
        quad->setTranslation(make_float4(0.f, 0.f, height, 0.f));
        add(quad);
        // Obliquely down at the point under the square, past its edge.
        camera->setTranslation(make_float4(3.f, 0.f, 3.f, 0.f));
        camera->setLookAtPoint(make_float4(0.f, 0.f, 0.f, 0.f));
        camera->setUp(make_float4(0.f, 0.f, 1.f, 0.f));
        camera->setFov(0.5f);
        return albedo / M_PI * squareIrradiance(radiance, side, height);
    }

    // A glossy (microfacet, roughness 0.3) plane lit by a small bright and a large dim emissive
    // square, seen near the mirror direction of the small one: light sampling, BSDF sampling and
    // their balance must reach one mean.
    void glossyMis()
    {
        gm::ShaderNodeBase* roughness = constant(make_float4(0.3f, 0.3f, 0.3f, 1.f));
        gm::GraphMaterialDesc* ggx = single(NODE_CLOSURE_MICROFACET);
        ggx->m_surfaceShader->setInput(3, roughness);
        add(makePlane(ggx, 10.f));
        PolygonMesh* small = makePlane(emitter(50.f, 0.f), 0.1f);
        small->setRotation(qtSet(make_float4(0.f, 1.f, 0.f, 0.f), -0.75f * float(M_PI)));  // facing the origin
        small->setTranslation(make_float4(1.f, 0.f, 1.f, 0.f));
        add(small);
        PolygonMesh* large = makePlane(emitter(1.f, 0.f), 1.f);
        large->setRotation(qtSet(make_float4(1.f, 0.f, 0.f, 0.f), float(M_PI)));  // facing down
        large->setTranslation(make_float4(0.f, 2.5f, 2.f, 0.f));
        add(large);
        camera->setTranslation(make_float4(-2.f, 0.f, 2.f, 0.f));
        camera->setLookAtPoint(make_float4(0.f, 0.f, 0.f, 0.f));
        camera->setUp(make_float4(0.f, 0.f, 1.f, 0.f));
        camera->setFov(2.f);
    }

    ThreadPool* pool;
    Scene* scene;
    GraphMaterialSystem* materials;
    Camera* camera;
    DefaultTextureSystem* textures = nullptr;  // made with the first environment
    PolygonMesh* window = nullptr;              // the portal of portalRoom
    PolygonMesh* roomFloor = nullptr;           // the floor of portalRoom
    std::vector<ReferencedObject*> owned;
};
}  // namespace analytic
