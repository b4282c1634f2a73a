#pragma once
// The name-keyed parameter tables of the engine objects: for each object kind and value kind one
// ordered map from a lower-case parameter name to a {writer, reader} pair. Either function of a pair
// may be absent; a set or read that finds an entry without the function it needs acts as if the name
// were not there.

#include <orvell/orvell/RenderOptions.h>

#include <orvellcommon/base/Types.h>
#include <orvellcommon/math/Math.h>

#include <map>
#include <string>

namespace Orvell
{
class Camera;
class LightBase;
struct Material;
class ShapeBase;
class TextureBase;

// Float to a 32-bit integer toward zero; NaN gives 0 and values outside the range saturate, so no
// client value reaches an undefined conversion.
s32 truncToInt(float x);

// What the render-context entries change: the context's render options, its settings and its
// random-number offset.
struct RenderContextFields
{
    Option* m_options = nullptr;
    RenderContextSettings* m_settings = nullptr;
    u32* m_randomNumberOffset = nullptr;
};

template <class ObjectT, class ValueT, class ReaderObjectT = const ObjectT>
struct ParamRecord
{
    typedef void (*Writer)(ObjectT* object, const ValueT& value);
    typedef ValueT (*Reader)(ReaderObjectT* object);
    Writer m_writer = nullptr;
    Reader m_reader = nullptr;
};

typedef ParamRecord<Camera, float4> CamF4;
typedef ParamRecord<Camera, float2> CamF2;
typedef ParamRecord<Camera, float> CamF;
typedef ParamRecord<Material, float4> MatF4;
typedef ParamRecord<Material, float> MatF;
typedef ParamRecord<RenderContextFields, float4, RenderContextFields> RcF4;
typedef ParamRecord<RenderContextFields, float, RenderContextFields> RcF;
typedef ParamRecord<RenderContextFields, u32, RenderContextFields> RcU1;
typedef ParamRecord<ShapeBase, float4> SpF4;
typedef ParamRecord<ShapeBase, u32> SpU1;
typedef ParamRecord<TextureBase, float4> TexF4;
typedef ParamRecord<TextureBase, u32> TexU1;
typedef ParamRecord<LightBase, float4> LtF4;

template <class RecordT>
using ParamTable = std::map<std::string, RecordT>;

// The thirteen tables, filled once by fill() and read-only afterwards.
struct ParameterTables
{
    ParamTable<CamF4> m_camF4;
    ParamTable<CamF2> m_camF2;
    ParamTable<CamF> m_camF;
    ParamTable<MatF4> m_matF4;
    ParamTable<MatF> m_matF;
    ParamTable<RcF4> m_rcF4;
    ParamTable<RcF> m_rcF;
    ParamTable<RcU1> m_rcU1;
    ParamTable<SpF4> m_spF4;
    ParamTable<SpU1> m_spU1;
    ParamTable<TexF4> m_texF4;
    ParamTable<TexU1> m_texU1;
    ParamTable<LtF4> m_ltF4;

    // Inserts every entry of the object kinds the engine has.
    void fill();
};

// The entry of the name, or null. The name is compared exactly (the callers lower-case it first
// where the names are case-blind).
template <class RecordT>
const RecordT* findParam(const ParamTable<RecordT>& table, const char* name)
{
    const auto it = table.find(name);
    return it != table.end() ? &it->second : nullptr;
}

// Rotation helpers of the tables.
// qz * qy * qx, each an axis rotation by the angle in radians.
Quaternion qtFromEuler(float x, float y, float z);
// (axis, angle) of a unit quaternion; (1, 0, 0, 0) when the vector part is shorter than 2^-23.
float4 qtToAxisAngle(const Quaternion& q);
}  // namespace Orvell
