// Heterogeneous volumes and voxel grids of the library as engine objects: creation (a grid takes
// its voxels from the library's index and value lists), the volume keys (placement, channel
// grids, lookup tables, scalings, name) and release.

#include <orvell/renderer/Renderer.h>

#include <orvell/material/graphmaterialsystem/GraphMaterialDesc.h>
#include <orvell/orvell/Api.h>
#include <orvell/orvell/ObjectApi.h>
#include <orvell/orvell/VolumeApi.h>
#include <orvell/volume/HeteroVolumeNode.h>
#include <orvell/volume/SparseGrid.h>

#include <scenegraph/HxException.h>

#include <climits>
#include <string>

namespace Orvell
{
namespace
{
constexpr u32 DIRTY_VOLUME_PLACEMENT = 0x20000;
constexpr unsigned KEY_VOLUME_TRANSFORM = 1845;
constexpr unsigned KEY_GRID_VALUES = 2355;

// Gives the engine parameter name shared by a channel's three keys: its grid, its lookup table and
// its scaling. Table keys step by two because the entry count sits at the key after the table, so
// 1857 is the density table and 1858 its count.
const char* channelName(unsigned key)
{
    switch (key)
    {
    case 1852:
    case 1855:
    case 1861:
        return "albedo";
    case 1853:
    case 1857:
    case 1862:
        return "density";
    // Reached for 1854, 1859 and 1863. A new key without a case of its own would also be taken for
    // emission.
    default:
        return "emission";
    }
}
}  // namespace

// Returns true once the engine object is made and stored on the node under KEY_ENGINE_OBJECT, and
// false, with nothing created, for a node that is neither a volume nor a grid.
bool Renderer::createVolumeObject(ApiNode* node)
{
    Api* api = m_api.get();
    auto record = [node](Orvell::Node* object) { node->AddProperty<Orvell::Node*>(KEY_ENGINE_OBJECT, object); };
    if (node->GetType() == NodeTypes::HeteroVolume)
    {
        HeteroVolumeNode* volume = CreateHeteroVolume(api);
        OV_CHECK_ENGINE_ERROR(api, "Orvell: Can't create HeteroVolume Orvell object", m_nodeContext);
        record(volume);
        return true;
    }
    if (node->GetType() != NodeTypes::Grid)
        return false;
    // The voxel list was checked against the grid's size and the value count (node check).
    const vlm::UInt64 nx = node->GetProperty<vlm::UInt64>(2352);
    const vlm::UInt64 ny = node->GetProperty<vlm::UInt64>(2353);
    const vlm::UInt64 nz = node->GetProperty<vlm::UInt64>(2354);
    const vlm::SharedBytes indices = node->GetProperty<vlm::SharedBytes>(2358);
    const vlm::SharedBytes values = node->GetProperty<vlm::SharedBytes>(KEY_GRID_VALUES);
    // Entry i of this list is the position of value i, so the order has to stay that of the index
    // list.
    const std::vector<GridVoxel> voxels =
        GridVoxelCoordinates(nx, ny, nz, indices.get(), node->GetProperty<vlm::UInt64>(2359),
                             node->GetProperty<unsigned int>(2360), node->GetProperty<vlm::UInt64>(2356), m_nodeContext);
    GridBase* grid = CreateGrid(api, static_cast<s32>(nx), static_cast<s32>(ny), static_cast<s32>(nz));
    OV_CHECK_ENGINE_ERROR(api, "Orvell: Can't create Grid Orvell object", m_nodeContext);
    record(grid);
    // The bytes are read as packed floats, one per voxel: voxel 2 takes the float at byte offset
    // 8. The pointer is borrowed from values, which has to outlive the loop.
    const float* data = reinterpret_cast<const float*>(values.get());
    for (std::size_t i = 0; i < voxels.size(); ++i)
        setGridValue(api, grid, voxels[i].x, voxels[i].y, voxels[i].z, data + i);
    // Comes after the loop so that the grid is compiled with all its voxels set.
    compileGrid(api, grid);
    return true;
}

void Renderer::releaseVolumeObject(ApiNode* node, Orvell::Node* object)
{
    // Materials keep no reference on their volume: none may lead to it any more.
    if (auto* volume = dynamic_cast<HeteroVolumeNode*>(object))
        for (auto& entry : m_materialDescs)
            for (gm::GraphMaterialDesc* desc : entry.second)
                if (desc->m_heteroVolume == volume)
                    desc->m_heteroVolume = nullptr;
    // For a grid the cast above gives null, so the material walk is skipped and only this release
    // runs.
    releaseObject(object);
    // The property is assigned in place, so the node no longer holds the address of the released
    // object.
    node->GetProperty<Orvell::Node*>(KEY_ENGINE_OBJECT) = nullptr;
}

// Receives only the key and reads the value back from the node, so the new value must be stored
// there before this call.
void Renderer::onVolumePropertyChanged(ApiNode* node, unsigned key)
{
    Api* api = m_api.get();
    Orvell::Node* volume = FindEngineObject(node);
    auto check = [&](const char* text) { OV_CHECK_ENGINE_ERROR(api, text, m_nodeContext); };
    if (key == HxKey::ObjectName)
    {
        // Without an engine object the name simply stays on the node.
        if (volume != nullptr)
            volume->setName(node->GetProperty<std::string>(HxKey::ObjectName).c_str());
        return;
    }
    switch (key)
    {
    case KEY_VOLUME_TRANSFORM:
    {
        const VelkorLumetra::matrix& m = node->GetProperty<VelkorLumetra::matrix>(key);
        const Placement p = SplitTransform(m, "Singular transform matrix passed", m_nodeContext, true);
        float t[3];
        // The translation sent to the engine is t, worked out from the node, the matrix and the
        // split result, and not p.translation itself.
        renderedTranslation(node, m, p.translation, t);
        set4f(api, volume, "translation", t[0], t[1], t[2], 0.0f);
        set4f(api, volume, "rotation", p.axis[0], p.axis[1], p.axis[2], p.angle);
        set4f(api, volume, "scale", p.scale[0], p.scale[1], p.scale[2], 0.0f);
        set4f(api, volume, "localquaternion", p.localQuaternion[0], p.localQuaternion[1], p.localQuaternion[2],
              p.localQuaternion[3]);
        // One mark after the four parameters covers the whole placement.
        markDirty(api, DIRTY_VOLUME_PLACEMENT);
        check("OrvellMesh: can't apply the setting");
        break;
    }
    case 1852:
    case 1853:
    case 1854:
    {
        ApiNode* gridNode = node->GetProperty<vlm::NodeRef>(key);
        Orvell::Node* grid = gridNode != nullptr ? FindEngineObject(gridNode) : nullptr;
        // A null reference, a node without an engine object and an object of another type are all
        // refused, so this key cannot be used to detach a grid.
        if (grid == nullptr || grid->getNodeType() != NODE_GRID_CALLBACK)
            refuse(VLM_ERROR_INTERNAL_ERROR, "OrvellContext::SetParameter can't apply the setting", m_nodeContext);
        setNode(api, volume, channelName(key), grid);
        break;
    }
    case 1855:
    case 1857:
    case 1859:
    {
        // The library stores a table together with its entry count (count RGB triples), so the
        // count read here never reaches past the table.
        const vlm::SharedBytes table = node->GetProperty<vlm::SharedBytes>(key);
        const unsigned int count = node->GetProperty<unsigned int>(key + 1);
        // An empty table (count 0) may be null. The upper bound keeps the cast to s32 below from
        // turning negative.
        if (count > unsigned(INT_MAX) || (count != 0 && table == nullptr))
            refuse(VLM_ERROR_INVALID_PARAMETER, "can't apply the setting", m_nodeContext);
        setGrid(api, volume, channelName(key), reinterpret_cast<const float*>(table.get()), static_cast<s32>(count));
        check("can't apply the setting");
        break;
    }
    // The counts need no action of their own: each is read together with its table, at key + 1
    // above.
    case 1856:
    case 1858:
    case 1860:
        break;
    case 1861:
    case 1862:
    case 1863:
    {
        // Key 1862 gives "density.scale". The factor goes in the first component and the other
        // three stay zero.
        const std::string name = std::string(channelName(key)) + ".scale";
        set4f(api, volume, name.c_str(), node->GetProperty<float>(key), 0.0f, 0.0f, 0.0f);
        check("error");
        break;
    }
    default:
        refuse(VLM_ERROR_INVALID_PARAMETER_TYPE, "HeteroVolume: Invalid parameter type", m_nodeContext);
    }
}
}  // namespace Orvell
