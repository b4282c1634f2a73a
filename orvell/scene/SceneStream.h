#pragma once
// The scene record stream: a scene written as a sequence of records (a 24-byte header, then the
// payload of the object it names) and read back with its objects recreated and relinked.
//
// Objects refer to each other by the identifiers they had when written. While a stream is read, a
// SceneSerialization records which new object stands for each identifier; once every record is in,
// the scene lets each object replace the identifiers it holds (Scene::relink).

#include <orvellcommon/base/Node.h>
#include <orvellcommon/base/Types.h>
#include <orvellcommon/math/Array.h>
#include <orvellcommon/serialization/RelinkMap.h>

#include <cstddef>

namespace Orvell
{
class StreamBase;
class TextureBase;
struct Option;

class SceneSerialization
{
public:
    OV_DECLARE_ALLOCATOR(SceneSerialization)

    static constexpr u32 HASH_KEY = 0xC0FE;
    static constexpr u32 SERIALIZATION_VERSION = 14;
    // Set in the reserved word of a curve shape's record when its segments follow. A curve record
    // without it carries no payload (the form older streams have) and is passed over.
    static constexpr u32 RESERVED_CURVE_SEGMENTS = 1;
    // Also set when the curve's origin (three floats) follows its segments; without it (older
    // streams) the stored control points are relative to the shape's origin point (0, 0, 0).
    static constexpr u32 RESERVED_CURVE_ORIGIN = 2;
    // Also set when the curve's groups follow its origin; without it (older streams) every
    // segment is stored about the origin (group 0).
    static constexpr u32 RESERVED_CURVE_GROUPS = 4;
    // Set in the reserved word of a shape's record when the centre its data are given about
    // (three floats) follows the rest of its record; without it (older streams, and shapes whose
    // data are given about their own origin) the centre reads as (0, 0, 0).
    static constexpr u32 RESERVED_DATA_CENTRE = 8;

    // Record types, in the order the writer emits them (type 6 is not used).
    enum RecordType : u16
    {
        RECORD_SHAPE = 0,
        RECORD_LIGHT = 1,
        RECORD_CAMERA = 2,
        RECORD_MATERIAL_SYSTEM = 3,
        RECORD_TEXTURE_SYSTEM = 4,
        RECORD_SCENE_LINKS = 5,
        RECORD_BEGIN = 7,
        RECORD_END = 8,
        RECORD_OPTIONS = 9,
    };

    // Record header, little-endian, written and read as one 24-byte block.
    struct Header
    {
        u16 m_type;
        u16 m_subtype;
        u32 m_reserved;
        u64 m_id;
        u32 m_hash;
        u32 m_version;

        // Type, subtype and reserved 0, version 12; hash and id are left to the read that follows.
        Header();
        Header(u16 type, u16 subtype, u32 reserved, u64 id);
        // Raises code 4 ("hash key wrong") unless m_hash is HASH_KEY; true otherwise.
        bool check() const;
        void write(StreamBase* stream) const;
    };

    // The render options a stream carries: twelve fields in the first 44 bytes, the rendering
    // origin in the next 12, then 508 reserved bytes (written as zero, ignored when read). Older
    // streams wrote the origin's bytes as zero: they read with the origin at the world's origin.
    //
    // The stream keeps the scene as the engine holds it, relative to the rendering origin, and
    // the origin beside it, rather than every placement converted to world space: a float at 1e5
    // rounds to steps of 0.008, which is the rounding the origin is there to avoid. A reader takes
    // any stored position to world space with one addition of the origin (and a point of a
    // rebased shape's data to its object space with one addition of the shape's data centre).
    struct OptionRecord
    {
        float m_rayCastEpsilon;
        s32 m_maxRecursion;
        s32 m_maxDepthDiffuse;
        s32 m_maxDepthGlossy;
        s32 m_maxDepthRefraction;
        s32 m_maxDepthRefractionGlossy;
        float m_pdfThreshold;
        float m_worldExtent;
        u8 m_xFlip;
        u8 m_yFlip;
        u8 m_pad[2];
        float m_radianceClamp;
        s32 m_maxDepthShadow;
        float m_renderOrigin[3];
        u8 m_reserved[508];

        void fromOption(const Option& option);
        // True when every value the record gives the options is usable (the origin finite).
        bool valid() const;
        // Copies the twelve fields and the rendering origin into the options; nothing else
        // changes.
        void toOption(Option& option) const;
    };

    // A new default-constructed object, or null when it could not be allocated.
    typedef SerializableNode* (*Factory)();
    struct Pair
    {
        int m_subtypeKey;
        Factory m_factory;
    };

    // Registers the factories of every shape and light class the writer writes with a payload,
    // and of the camera.
    SceneSerialization();
    SceneSerialization(const SceneSerialization&) = delete;
    SceneSerialization& operator=(const SceneSerialization&) = delete;

    void registerFactory(u32 type, u32 subtype, Factory factory);
    // The first factory registered for the pair; null for types without a list (6 and above).
    Factory findFactory(u32 type, u32 subtype) const;

    // The node read for a stored identifier: null for 0 and for identifiers the stream did not
    // define. Every entry the map holds (shapes, lights, shader nodes, material descriptions,
    // textures) is a node whose Node part starts the object.
    Node* relink(u64 id) const;
    RelinkMap& getMap() { return m_objects; }
    const RelinkMap& getMap() const { return m_objects; }

    // The textures of the stream's texture registry, in the order the registry lists them (a
    // stored texture index names one of them); null for an index it does not have.
    TextureBase* streamTexture(s32 index) const;
    Array<TextureBase*, 0> m_textures;

    // The scene links read from the stream, resolved by Scene::relink.
    u64 m_backgroundId = 0;
    u64 m_environmentId = 0;
    // Set when the links are to stay as they are (a stream without links, or a read given up).
    bool m_keepLinks = false;

private:
    static constexpr u32 NUM_FACTORY_LISTS = 6;

    RelinkMap m_objects;
    Array<Pair> m_factories[NUM_FACTORY_LISTS];
};

static_assert(sizeof(SceneSerialization::Header) == 24, "the record header is 24 bytes");
static_assert(offsetof(SceneSerialization::Header, m_id) == 8, "header layout");
static_assert(offsetof(SceneSerialization::Header, m_hash) == 16, "header layout");
static_assert(offsetof(SceneSerialization::Header, m_version) == 20, "header layout");
static_assert(sizeof(SceneSerialization::OptionRecord) == 564, "the option record is 564 bytes");
static_assert(offsetof(SceneSerialization::OptionRecord, m_xFlip) == 32, "option record layout");
static_assert(offsetof(SceneSerialization::OptionRecord, m_radianceClamp) == 36, "option record layout");
static_assert(offsetof(SceneSerialization::OptionRecord, m_maxDepthShadow) == 40, "option record layout");
static_assert(offsetof(SceneSerialization::OptionRecord, m_renderOrigin) == 44, "option record layout");
static_assert(offsetof(SceneSerialization::OptionRecord, m_reserved) == 56, "option record layout");
}  // namespace Orvell
