// The scene record stream: the writer, the two-pass reader and the linking step.
#include <orvell/scene/SceneStream.h>

#include <orvell/light/AnalyticLights.h>
#include <orvell/light/GonioPhotometricLight.h>
#include <orvell/light/Ibl.h>
#include <orvell/light/MeshLight.h>
#include <orvell/light/SkyLight.h>
#include <orvell/material/graphmaterialsystem/GraphMaterialDesc.h>
#include <orvell/material/graphmaterialsystem/GraphMaterialSystem.h>
#include <orvell/orvell/RenderOptions.h>
#include <orvell/scene/Camera.h>
#include <orvell/scene/Scene.h>
#include <orvell/shape/CurveShape.h>
#include <orvell/shape/InstancedShape.h>
#include <orvell/shape/PolygonMesh.h>
#include <orvell/texture/TextureSystem.h>
#include <orvellcommon/base/Assert.h>
#include <orvellcommon/base/Log.h>
#include <orvellcommon/serialization/stream/StreamBase.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace Orvell
{
namespace
{
// Gives each class a plain function whose address fits the Factory typedef, so the tables can hold
// shapes, lights and the camera alike. T must derive from SerializableNode and have a default
// constructor; its state is filled in afterwards by the object's own read. The caller owns the
// reference that comes with the new object.
template <class T>
SerializableNode* create()
{
    return new T();
}

// The identifier written for an object: its address, as the payloads of meshes, instances, the
// material system and the texture system write the objects they refer to.
u64 idOf(const Node* node)
{
    // The value is only a key within one stream and is never turned back into a pointer. The
    // parameter type matters: a pointer to a derived class is converted to its Node part first, so
    // one object yields the same key from wherever it is named. A null pointer gives 0.
    return reinterpret_cast<u64>(node);
}

// Error code of a stream that cannot be read.
constexpr int STREAM_ERROR = 5;
}  // namespace

// ---- Header and option record -------------------------------------------------------------------

SceneSerialization::Header::Header()
    : m_type(0), m_subtype(0), m_reserved(0), m_id(0), m_hash(0), m_version(SERIALIZATION_VERSION)
{
}

// Stamps the hash key, so a header built here passes check() when it is read back. The default
// constructor leaves the hash 0, so a header that was never filled from a stream fails that check.
SceneSerialization::Header::Header(u16 type, u16 subtype, u32 reserved, u64 id)
    : m_type(type), m_subtype(subtype), m_reserved(reserved), m_id(id), m_hash(HASH_KEY),
      m_version(SERIALIZATION_VERSION)
{
}

// The reader calls this straight after each header and before it looks at the type. If a payload
// reader consumed too many or too few bytes, the next header starts at the wrong place and is
// normally caught here. The version is not compared here; readRecords does that.
bool SceneSerialization::Header::check() const
{
    OV_ASSERT(m_hash == HASH_KEY, "hash key wrong", 4);
    return true;
}

void SceneSerialization::Header::write(StreamBase* stream) const
{
    // The memory image of the struct is the file format: 2 + 2 + 4 + 8 + 4 + 4 = 24 bytes with no
    // padding. Reordering or resizing a member changes every stream, which is what the
    // static_asserts in the header guard.
    stream->write(this, sizeof(Header));
}

void SceneSerialization::OptionRecord::fromOption(const Option& option)
{
    // This has to come before the assignments. It zeroes the two pad bytes and the 508 reserved
    // bytes, which no assignment below touches and which would otherwise go out with whatever the
    // memory held.
    std::memset(this, 0, sizeof(*this));
    m_rayCastEpsilon = option.m_rayCastEpsilon;
    m_maxRecursion = option.m_maxRecursion;
    m_maxDepthDiffuse = option.m_maxDepthDiffuse;
    m_maxDepthGlossy = option.m_maxDepthGlossy;
    m_maxDepthRefraction = option.m_maxDepthRefraction;
    m_maxDepthRefractionGlossy = option.m_maxDepthRefractionGlossy;
    m_pdfThreshold = option.m_pdfThreshold;
    m_worldExtent = option.m_worldExtent;
    // The eight four-byte fields above fill offsets 0 to 31, so the two flips take bytes 32 and
    // 33. The two pad bytes then bring the next float to offset 36.
    m_xFlip = option.m_xFlip;
    m_yFlip = option.m_yFlip;
    m_radianceClamp = option.m_radianceClamp;
    m_maxDepthShadow = option.m_maxDepthShadow;
    // Only x, y and z are stored; toOption sets w to 0 when it rebuilds the vector.
    m_renderOrigin[0] = option.m_renderOrigin.x;
    m_renderOrigin[1] = option.m_renderOrigin.y;
    m_renderOrigin[2] = option.m_renderOrigin.z;
}

// A NaN or an infinity in one axis is enough to make this false. The reader asks before it marks
// the record as present, so a refused record never reaches toOption.
bool SceneSerialization::OptionRecord::valid() const
{
    return std::isfinite(m_renderOrigin[0]) && std::isfinite(m_renderOrigin[1]) && std::isfinite(m_renderOrigin[2]);
}

// Called as one of the last steps of readRecords, once all records are read and relinked, so a
// read that fails earlier leaves the caller's options as they were.
void SceneSerialization::OptionRecord::toOption(Option& option) const
{
    option.m_rayCastEpsilon = m_rayCastEpsilon;
    option.m_maxRecursion = m_maxRecursion;
    option.m_maxDepthDiffuse = m_maxDepthDiffuse;
    option.m_maxDepthGlossy = m_maxDepthGlossy;
    option.m_maxDepthRefraction = m_maxDepthRefraction;
    option.m_maxDepthRefractionGlossy = m_maxDepthRefractionGlossy;
    option.m_pdfThreshold = m_pdfThreshold;
    option.m_worldExtent = m_worldExtent;
    option.m_xFlip = m_xFlip;
    option.m_yFlip = m_yFlip;
    option.m_radianceClamp = m_radianceClamp;
    option.m_maxDepthShadow = m_maxDepthShadow;
    option.m_renderOrigin = float4(m_renderOrigin[0], m_renderOrigin[1], m_renderOrigin[2], 0.f);
}

// ---- Factories and the identifier map ----------------------------------------------------------

SceneSerialization::SceneSerialization()
{
    // The subtype keys are the values getShapeType() and getLightType() return, because the writer
    // puts those in the header. A new class that is written with a payload needs an entry here as
    // well, or its record is passed over and its payload is taken for the next header.
    registerFactory(RECORD_SHAPE, SHAPE_POLYGON_MESH, &create<PolygonMesh>);
    registerFactory(RECORD_SHAPE, SHAPE_INSTANCED, &create<InstancedShape>);
    registerFactory(RECORD_SHAPE, SHAPE_CURVE, &create<CurveShape>);
    registerFactory(RECORD_LIGHT, LIGHT_POINT, &create<PointLight>);
    registerFactory(RECORD_LIGHT, LIGHT_SPOT, &create<SpotLight>);
    registerFactory(RECORD_LIGHT, LIGHT_DIRECTIONAL, &create<DirectionalLight>);
    registerFactory(RECORD_LIGHT, LIGHT_MESH, &create<MeshLight>);
    registerFactory(RECORD_LIGHT, LIGHT_IBL, &create<Ibl>);
    // Goniophotometric and sky lights are written with a payload: without a reader the rest of
    // the stream would be read from inside it.
    registerFactory(RECORD_LIGHT, LIGHT_GONIOPHOTO, &create<GonioPhotometricLight>);
    registerFactory(RECORD_LIGHT, LIGHT_SKY, &create<SkyLight>);
    // The writer gives camera records subtype 0, so the key here must be 0 too.
    registerFactory(RECORD_CAMERA, 0, &create<Camera>);
}

// Entries are appended without a search for an earlier one. Registering a pair a second time
// therefore has no effect on findFactory, which stops at the first match.
void SceneSerialization::registerFactory(u32 type, u32 subtype, Factory factory)
{
    OV_ASSERT(type < NUM_FACTORY_LISTS, "no factory list for this record type", 1);
    m_factories[type].pushBack(Pair{s32(subtype), factory});
}

// A linear scan over the list of one record type. The constructor registers nothing for types 3 to
// 5, so they give null here, as does an unknown subtype of a shape or light; the reader treats
// null as a record to pass over.
SceneSerialization::Factory SceneSerialization::findFactory(u32 type, u32 subtype) const
{
    if (type >= NUM_FACTORY_LISTS)
        return nullptr;
    const Array<Pair>& list = m_factories[type];
    for (u64 i = 0; i < list.getSize(); ++i)
    {
        if (list[i].m_subtypeKey == s32(subtype))
            return list[i].m_factory;
    }
    return nullptr;
}

Node* SceneSerialization::relink(u64 id) const
{
    // The cast is not checked at run time, so whatever goes into the map has to go in as the
    // address of its Node part. The reader converts new objects to Node* before inserting them for
    // this reason.
    return static_cast<Node*>(m_objects.find(id));
}

TextureBase* SceneSerialization::streamTexture(s32 index) const
{
    // The sign is tested before the index is converted to unsigned. With three textures, 0 to 2
    // return one, while -1 and 3 return null.
    return (index >= 0 && u64(index) < m_textures.getSize()) ? m_textures[u64(index)] : nullptr;
}

// ---- Writer ----------------------------------------------------------------------------------------

void Scene::write(const Option* options, StreamBase* stream) const
{
    OV_ASSERT(stream != nullptr, "no stream", 1);
    typedef SceneSerialization S;
    // BEGIN has to come first: the reader takes the stream's version from it and compares the
    // records that follow with that value.
    S::Header(S::RECORD_BEGIN, 0, 0, 0).write(stream);
    if (m_camera != nullptr)
    {
        S::Header(S::RECORD_CAMERA, 0, 0, 0).write(stream);
        m_camera->write(stream);
    }
    for (TransformNode* node : m_shapes)
    {
        // Nodes in the shape list that are not a ShapeBase get no record at all, so they do not
        // come back when the stream is read.
        const ShapeBase* shape = dynamic_cast<const ShapeBase*>(node);
        if (shape == nullptr)
            continue;
        const CurveShape* curve = dynamic_cast<const CurveShape*>(shape);
        const float4& centre = shape->getOwnDataCentre();
        const bool hasCentre = centre.x != 0.f || centre.y != 0.f || centre.z != 0.f;
        // The flags tell the reader which blocks follow the shape's own payload. A curve starts
        // with 1 | 2 | 4 = 7 and becomes 15 with a data centre; another shape has 0, or 8 with a
        // centre.
        u32 reserved =
            curve != nullptr ? S::RESERVED_CURVE_SEGMENTS | S::RESERVED_CURVE_ORIGIN | S::RESERVED_CURVE_GROUPS : 0;
        if (hasCentre)
            reserved |= S::RESERVED_DATA_CENTRE;
        S::Header(S::RECORD_SHAPE, u16(shape->getShapeType()), reserved, idOf(node)).write(stream);
        shape->write(stream);
        if (curve != nullptr)
        {
            // Origin first, then groups, then the centre below: the reader takes the blocks in
            // this same order, and nothing but the flags marks where one ends and the next begins.
            curve->writeOrigin(stream);
            curve->writeGroups(stream);
        }
        // The shape's data stay about their centre, as the engine holds them (see OptionRecord).
        if (hasCentre)
        {
            const float c[3] = {centre.x, centre.y, centre.z};
            stream->write(c, sizeof(c));
        }
    }
    for (u64 i = 0; i < m_lights.getSize(); ++i)
    {
        const LightBase* light = dynamic_cast<const LightBase*>(m_lights[i]);
        if (light == nullptr)
            continue;
        S::Header(S::RECORD_LIGHT, u16(light->getLightType()), 0, idOf(m_lights[i])).write(stream);
        light->write(stream);
    }
    // The cast gives null both for a missing system and for one of another class, and in either
    // case no record is written. The texture system below is handled the same way.
    if (const GraphMaterialSystem* graph = dynamic_cast<const GraphMaterialSystem*>(m_materialSystem))
    {
        S::Header(S::RECORD_MATERIAL_SYSTEM, 0, 0, 0).write(stream);
        graph->write(stream);
    }
    // Textures follow the lights, so a light that names a texture by index cannot resolve it while
    // its own record is being read. Scene::relink completes such lights.
    if (const TextureSystemBase* textures = dynamic_cast<const TextureSystemBase*>(m_textureSystem))
    {
        S::Header(S::RECORD_TEXTURE_SYSTEM, 0, 0, 0).write(stream);
        textures->write(stream);
    }
    // Written even when the scene has neither light. Both identifiers are then 0, and reading them
    // clears the links of the target scene instead of keeping them.
    S::Header(S::RECORD_SCENE_LINKS, 0, 0, 0).write(stream);
    const u64 links[2] = {idOf(m_background), idOf(m_envLight)};
    stream->write(links, sizeof(links));
    if (options != nullptr)
    {
        S::Header(S::RECORD_OPTIONS, 0, 0, 0).write(stream);
        S::OptionRecord record;
        record.fromOption(*options);
        stream->write(&record, sizeof(record));
    }
    // The reader leaves its loop at this record, so bytes that follow it in the same stream are
    // not consumed.
    S::Header(S::RECORD_END, 0, 0, 0).write(stream);
}

// ---- Reader ----------------------------------------------------------------------------------------

void Scene::read(Option* options, StreamBase* stream)
{
    OV_ASSERT(stream != nullptr, "no stream", 1);
    // Systems of classes that cannot take the stream's material or texture records.
    const bool refuseMaterials =
        m_materialSystem != nullptr && dynamic_cast<GraphMaterialSystem*>(m_materialSystem) == nullptr;
    const bool refuseTextures =
        m_textureSystem != nullptr && dynamic_cast<TextureSystemBase*>(m_textureSystem) == nullptr;

    // A first pass reads a copy of the stream into a scratch scene, so that a stream that is
    // damaged, ends early or mixes versions is refused before this scene changes at all.
    {
        std::unique_ptr<StreamBase> probe(stream->clone());
        OV_ASSERT(probe != nullptr, "stream cannot be read twice", 1);
        // Moves the copy to where the caller's stream stands, so both passes start at the same
        // byte. The caller's stream itself does not move during the check.
        probe->skip(stream->getPosition());
        // Material descriptions draw their ids from a process-wide counter, which a new graph
        // material system also resets: the check pass must leave it as it found it.
        const s32 nextMaterialId = gm::GraphMaterialDesc::s_nextId;
        Scene* scratch = new Scene("scene stream check");
        try
        {
            // When this scene has a graph material system the scratch scene gets an empty one of
            // its own, so the check reads materials into an existing system as the real pass will,
            // without touching the materials of this scene.
            if (m_materialSystem != nullptr && !refuseMaterials)
            {
                GraphMaterialSystem* system = new GraphMaterialSystem();
                scratch->setMaterialSystem(system);
                system->release();
            }
            Option scratchOptions;
            // The refusal flags were worked out from this scene and are handed over, since the
            // scratch scene holds no system of a foreign class and would accept records this scene
            // has to refuse.
            scratch->readRecords(options != nullptr ? &scratchOptions : nullptr, probe.get(), refuseMaterials,
                                 refuseTextures);
        }
        catch (...)
        {
            scratch->release();
            // Restored after the release, so that anything the teardown of the scratch scene does
            // to the counter is overwritten too. The normal path below keeps the same order.
            gm::GraphMaterialDesc::s_nextId = nextMaterialId;
            throw;
        }
        scratch->release();
        gm::GraphMaterialDesc::s_nextId = nextMaterialId;
    }
    // The real pass takes the same flags and the same bytes as the check. It advances the caller's
    // stream and is the one that changes this scene and its options.
    readRecords(options, stream, refuseMaterials, refuseTextures);
}

// Reads headers in a loop and dispatches on their type. New objects are attached as they arrive,
// while identifiers, links and options are only collected and take effect after END, because a
// record may refer to an object that comes later in the stream.
void Scene::readRecords(Option* options, StreamBase* stream, bool refuseMaterials, bool refuseTextures)
{
    typedef SceneSerialization S;
    Logger* log = Logger::getInstance();
    S serialization;
    // Stays 0 until a BEGIN record is read, so a record carrying a non-zero version before any
    // BEGIN counts as a mismatch.
    u32 version = 0;
    bool haveOptions = false;
    S::OptionRecord optionRecord;
    bool haveLinks = false;
    bool changed = false;

    try
    {
        for (;;)
        {
            S::Header header;
            stream->read(&header, sizeof(header));
            header.check();
            // This test stands outside the switch on purpose: here break leaves the loop, whereas
            // a break inside the switch only ends the current record.
            if (header.m_type == S::RECORD_END)
                break;
            if (header.m_type == S::RECORD_BEGIN)
            {
                version = header.m_version;
                continue;
            }
            // The comparison is with the BEGIN record and not with SERIALIZATION_VERSION. A stream
            // that says 13 throughout passes, and the payload readers receive 13 to interpret; a
            // 13 after a BEGIN of 14 is refused.
            if (header.m_version != version)
            {
                log->print(LOG_IO, "SceneSerialization::Version Mismatch\n");
                OV_ASSERT(false, "SceneSerialization::Version Mismatch", STREAM_ERROR);
            }
            const s32 v = s32(version);
            switch (header.m_type)
            {
            case S::RECORD_SCENE_LINKS:
            {
                // Only the identifiers are kept here. The lights they name are looked up in
                // relink, once the map is complete.
                u64 links[2];
                stream->read(links, sizeof(links));
                serialization.m_backgroundId = links[0];
                serialization.m_environmentId = links[1];
                haveLinks = true;
                break;
            }
            case S::RECORD_OPTIONS:
                // Read into a local record, so the caller's options stay untouched while later
                // records can still fail.
                stream->read(&optionRecord, sizeof(optionRecord));
                OV_ASSERT(optionRecord.valid(), "option record damaged", STREAM_ERROR);
                haveOptions = true;
                break;
            case S::RECORD_MATERIAL_SYSTEM:
            {
                OV_ASSERT(!refuseMaterials, "the stream's materials need a graph material system", STREAM_ERROR);
                GraphMaterialSystem* system = dynamic_cast<GraphMaterialSystem*>(m_materialSystem);
                // Remembers who owns the system. One made here carries a reference this function
                // must drop on every path, while one found in the scene must not be released.
                const bool created = system == nullptr;
                if (created)
                    system = new GraphMaterialSystem();
                // Besides building the materials this receives the identifier map, through which
                // shapes find their new materials in relink.
                const bool ok = system->readMaterials(stream, serialization.getMap(), v);
                if (!ok)
                {
                    if (created)
                        system->release();
                    OV_ASSERT(false, "material record damaged", STREAM_ERROR);
                }
                if (created)
                {
                    setMaterialSystem(system);
                    system->release();
                }
                changed = true;
                break;
            }
            case S::RECORD_TEXTURE_SYSTEM:
            {
                OV_ASSERT(!refuseTextures, "the stream's textures need a texture system", STREAM_ERROR);
                // Read aside and added to the scene's registry: the textures it holds already stay.
                DefaultTextureSystem* staged = new DefaultTextureSystem();
                // Receives the stored identifiers of the textures, with keys[i] belonging to
                // texture i of the staged system.
                Array<u64, 0> keys;
                try
                {
                    staged->read(stream, v, &keys);
                    const s32 n = staged->getNumTextures();
                    // Bounded by both counts, so a key list shorter than the texture list is not
                    // read past its end.
                    for (s32 i = 0; i < n && u64(i) < keys.getSize(); ++i)
                        serialization.getMap().insert(keys[u64(i)], staged->getTexture(i));
                    if (m_textureSystem == nullptr)
                    {
                        setTextureSystem(staged);
                    }
                    else
                    {
                        // The system is not null in this branch, and refuseTextures has already
                        // ruled out one that fails this cast.
                        TextureSystemBase* target = dynamic_cast<TextureSystemBase*>(m_textureSystem);
                        for (s32 i = 0; i < n; ++i)
                            target->addTexture(staged->getTexture(i));
                    }
                    // Stored texture indices (goniophotometric profiles) name these, in order.
                    serialization.m_textures.clear();
                    // These are plain pointers without a reference of their own. They outlast the
                    // release of the staged system because the scene's texture system now holds
                    // the textures.
                    for (s32 i = 0; i < n; ++i)
                        serialization.m_textures.pushBack(staged->getTexture(i));
                }
                catch (...)
                {
                    staged->release();
                    throw;
                }
                staged->release();
                changed = true;
                break;
            }
            default:
            {
                // A curve record without its segments has no payload.
                if (header.m_type == S::RECORD_SHAPE && header.m_subtype == SHAPE_CURVE &&
                    (header.m_reserved & S::RESERVED_CURVE_SEGMENTS) == 0)
                    break;
                S::Factory factory = serialization.findFactory(header.m_type, header.m_subtype);
                // Records of classes without a reader are passed (with the centre a shape's
                // record may carry).
                if (factory == nullptr)
                {
                    // The three floats of the centre are 12 bytes. Left unread, they would be
                    // taken for the start of the next header.
                    if (header.m_type == S::RECORD_SHAPE && (header.m_reserved & S::RESERVED_DATA_CENTRE) != 0)
                        stream->skip(3 * sizeof(float));
                    break;
                }
                SerializableNode* object = factory();
                OV_ASSERT(object != nullptr, "object could not be created", 14);
                try
                {
                    // From here until the reference is dropped, each failure has to go through the
                    // catch block below, which is why even the checks on the extra blocks sit
                    // inside this try.
                    object->read(stream, v);
                    if (header.m_type == S::RECORD_SHAPE && header.m_subtype == SHAPE_CURVE)
                    {
                        CurveShape* curve = dynamic_cast<CurveShape*>(object);
                        OV_ASSERT(curve != nullptr, "curve record of another class", STREAM_ERROR);
                        // Each block is read only if its flag is set, in the order the writer
                        // uses. A curve with flags 1 | 2 = 3 has an origin but no groups.
                        if ((header.m_reserved & S::RESERVED_CURVE_ORIGIN) != 0)
                            curve->readOrigin(stream);
                        if ((header.m_reserved & S::RESERVED_CURVE_GROUPS) != 0)
                            curve->readGroups(stream);
                        // Asked only after the groups had their chance to be read, because
                        // segments come first in the record and may name groups that follow them.
                        OV_ASSERT(curve->segmentGroupsHeld(), "curve segment of a group the record lacks",
                                  STREAM_ERROR);
                    }
                    if (header.m_type == S::RECORD_SHAPE && (header.m_reserved & S::RESERVED_DATA_CENTRE) != 0)
                    {
                        float c[3];
                        stream->read(c, sizeof(c));
                        OV_ASSERT(std::isfinite(c[0]) && std::isfinite(c[1]) && std::isfinite(c[2]),
                                  "shape record's data centre damaged", STREAM_ERROR);
                        ShapeBase* shape = dynamic_cast<ShapeBase*>(object);
                        OV_ASSERT(shape != nullptr, "shape record of another class", STREAM_ERROR);
                        shape->setDataCentre(make_float4(c[0], c[1], c[2], 0.f));
                    }
                    // The object enters the scene only after its whole record has been read and
                    // checked, so a damaged record never leaves a half-filled object attached.
                    attach(object);
                    const s32 nr = object->getRefCount();
                    OV_ASSERT(nr == 1, "wrong", 4);
                }
                catch (...)
                {
                    // The failure may have come before or after attach, so membership is tested
                    // first. The release then drops the reference that came from the factory.
                    if (contains(object))
                        detach(object);
                    object->release();
                    throw;
                }
                // The scene is now the sole holder.
                object->release();
                // The key is the identifier from the header and the value is the Node address. The
                // map adds no ownership here; the scene keeps the object alive.
                serialization.getMap().insert(header.m_id, static_cast<Node*>(object));
                changed = true;
                break;
            }
            }
        }
    }
    catch (...)
    {
        // What was attached must not keep identifiers in place of objects; the links keep their
        // previous objects.
        serialization.m_keepLinks = true;
        // Objects attached before the failure stay in the scene and get their references resolved
        // as far as the map goes. The exception then continues, so neither the options nor the
        // change notification below are reached.
        relink(serialization);
        throw;
    }

    // Image-based lights read their textures themselves; the registry learns of them here.
    for (u64 i = 0; i < m_lights.getSize(); ++i)
    {
        Ibl* ibl = dynamic_cast<Ibl*>(m_lights[i]);
        // The light type is tested as well as the class, so an object that derives from Ibl but
        // reports another type is passed over, as is a light without a texture.
        if (ibl == nullptr || ibl->getLightType() != LIGHT_IBL || ibl->getTexture() == nullptr)
            continue;
        // A texture system is created only when the first such light needs one. Later turns of the
        // loop find it in place and add to it.
        if (m_textureSystem == nullptr)
        {
            DefaultTextureSystem* system = new DefaultTextureSystem();
            setTextureSystem(system);
            system->release();
        }
        if (TextureSystemBase* textures = dynamic_cast<TextureSystemBase*>(m_textureSystem))
            textures->addTexture(ibl->getTexture());
    }

    // A stream without links leaves the scene's links alone.
    serialization.m_keepLinks = !haveLinks;
    // Has to follow the loops above: by now the objects, materials and texture registry that
    // stored identifiers and indices can name are all in the scene.
    relink(serialization);
    if (options != nullptr && haveOptions)
        optionRecord.toOption(*options);
    // Object, material and texture records set the flag, so a stream holding just links or options
    // sends no notification from here. It comes after relink, so that whoever reacts sees resolved
    // references.
    if (changed)
        update(CHANGE_SHAPE | CHANGE_LIGHT | CHANGE_MATERIAL_SYSTEM | CHANGE_TEXTURE | CHANGE_CAMERA);
}

// Works on everything the scene holds, including objects that were there before the read. Shapes
// and lights come first, then gonio profiles, then materials, and the scene's own links last. It
// also serves the failure path, where the map may be incomplete.
void Scene::relink(SceneSerialization& serialization)
{
    const RelinkMap& map = serialization.getMap();
    // Wraps the map in a function that returns Node*, which is the form meshes and instances take.
    // Other nodes receive the map itself. It captures by reference, so it must not be kept beyond
    // this call.
    const auto lookup = [&serialization](u64 id) { return serialization.relink(id); };
    for (TransformNode* node : m_shapes)
    {
        if (PolygonMesh* mesh = dynamic_cast<PolygonMesh*>(node))
            mesh->relinkObjects(lookup);
        else if (InstancedShape* instance = dynamic_cast<InstancedShape*>(node))
            instance->relinkObjects(lookup);
        else
            node->relink(map);
    }
    for (u64 i = 0; i < m_lights.getSize(); ++i)
        m_lights[i]->relink(map);
    // Goniophotometric lights read before the texture registry get their profiles now.
    TextureSystemBase* textures = dynamic_cast<TextureSystemBase*>(m_textureSystem);
    for (u64 i = 0; i < m_lights.getSize(); ++i)
    {
        GonioPhotometricLight* gonio = dynamic_cast<GonioPhotometricLight*>(m_lights[i]);
        // A negative index means that no profile is pending. An index the stream's registry lacks
        // still goes through with a null texture: with three textures, index 2 gives the third and
        // index 5 gives null.
        if (gonio != nullptr && gonio->getPendingProfileIdx() >= 0)
            gonio->relinkProfile(textures, serialization.streamTexture(gonio->getPendingProfileIdx()));
    }
    if (GraphMaterialSystem* graph = dynamic_cast<GraphMaterialSystem*>(m_materialSystem))
        graph->relink(map);

    // Leaves both links exactly as they were, after the objects above have been relinked.
    if (serialization.m_keepLinks)
        return;
    // The links name lights of this scene; anything else resolves to no light.
    const auto heldLight = [this, &serialization](u64 id) -> TransformNode* {
        // Identifiers come from the stream and may name a mesh or a material. The node type is
        // tested first, then the class, then membership in the light list, where a negative result
        // of find means absent.
        Node* node = serialization.relink(id);
        if (node == nullptr || node->getNodeType() != NODE_LIGHT)
            return nullptr;
        TransformNode* light = dynamic_cast<TransformNode*>(node);
        return (light != nullptr && m_lights.find(light) >= 0) ? light : nullptr;
    };
    // Both links are overwritten, so an identifier that does not resolve replaces an earlier light
    // with null.
    m_background = heldLight(serialization.m_backgroundId);
    m_envLight = heldLight(serialization.m_environmentId);
}
}  // namespace Orvell
