#pragma once

// The names of the library's own property keys and the C++ value types stored under the keys of
// API nodes. A value is read back only with exactly the type it was stored with (the type is
// identified by its run-time name, also by the engine plug-in), so every file uses these names.

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include <Vlm/Math/matrix.h>
#include <Vlm/VelkorLumetra.h>
#include <scenegraph/Node.h>
#include <scenegraph/Types.h>

namespace HalvexSG {
class SceneGraph;
}
class HxImageCache;
class HxRendererEncalps;

// Keys of the library's bookkeeping. The negative ones are stored as their two's complement and
// sort after every public key.
namespace HxKey {
constexpr HalvexSG::PropertyKey SceneGraph = static_cast<HalvexSG::PropertyKey>(-1);
constexpr HalvexSG::PropertyKey Renderers = static_cast<HalvexSG::PropertyKey>(-2);
constexpr HalvexSG::PropertyKey ImageCache = static_cast<HalvexSG::PropertyKey>(-3);
constexpr HalvexSG::PropertyKey AovFrameBuffers = static_cast<HalvexSG::PropertyKey>(-4);
constexpr HalvexSG::PropertyKey Context = static_cast<HalvexSG::PropertyKey>(-5);
constexpr HalvexSG::PropertyKey OwnedInputNodes = static_cast<HalvexSG::PropertyKey>(-8);
constexpr HalvexSG::PropertyKey StandardMaterial = static_cast<HalvexSG::PropertyKey>(-10);
constexpr HalvexSG::PropertyKey ReservedNode = static_cast<HalvexSG::PropertyKey>(-11);
constexpr HalvexSG::PropertyKey PostEffects = static_cast<HalvexSG::PropertyKey>(-12);
constexpr HalvexSG::PropertyKey CreationFlags = 258;
constexpr HalvexSG::PropertyKey CachePath = 259;
constexpr HalvexSG::PropertyKey ParameterCount = 263;
constexpr HalvexSG::PropertyKey ActivePlugin = 264;
constexpr HalvexSG::PropertyKey Scene = 265;
constexpr HalvexSG::PropertyKey LastError = 319;
constexpr HalvexSG::PropertyKey MaterialInputCounts = 343;
constexpr HalvexSG::PropertyKey CreationProperty601 = 1537;
constexpr HalvexSG::PropertyKey CreationProperty602 = 1538;
constexpr HalvexSG::PropertyKey ObjectName = 0x777777;
}  // namespace HxKey

namespace vlm {

using Node = HalvexSG::Node;

// Value types of node properties (besides int, unsigned int, float, bool, std::string, the
// VelkorLumetra math types and the _vlm_* records, which are stored as they are).
using Int64 = std::int64_t;
using UInt64 = std::uint64_t;
using IntArrayRef = int*;      // client index data of a mesh (owned by the mesh, see mesh creation)
using FloatArrayRef = float*;  // client vertex data of a mesh
using OpaqueRef = void*;
using NodeRef = HalvexSG::Node*;  // not owned
using NodeList = std::list<HalvexSG::Node*>;
using NodeSet = std::set<HalvexSG::Node*>;
using NodeVector = std::vector<HalvexSG::Node*>;
using NodeByIntMap = std::unordered_map<int, HalvexSG::Node*>;
using UintToIntMap = std::map<unsigned int, int>;
using RendererMap = std::map<int, std::shared_ptr<HxRendererEncalps>>;
using SharedBytes = std::shared_ptr<unsigned char>;
using SharedInts = std::shared_ptr<int>;
using SharedFloats = std::shared_ptr<float>;
using SharedSceneGraph = std::shared_ptr<HalvexSG::SceneGraph>;
using SharedImageCache = std::shared_ptr<HxImageCache>;
using SharedRenderer = std::shared_ptr<HxRendererEncalps>;

// Number of AOV slots of a context (VLM_AOV_COLOR to VLM_AOV_VARIANCE).
constexpr std::size_t kAovCount = 29;

}  // namespace vlm
