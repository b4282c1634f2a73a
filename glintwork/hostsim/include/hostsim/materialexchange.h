// Material exchange of the headless host: its viewport does not run a node space's material graphs,
// it draws each node material through a simplified material of its own. The node space names a
// material-exchange class (space data NODESPACE_MATERIALEXCHANGECLASS, the class id) and its
// exchange bundles (NODESPACE_MATERIALEXCHANGEBUNDLEIDS); an instance of the class turns the
// material's graph into the viewport's parameters, and the parameters that are not constants get
// textures baked by the preview provider the instance configures.
#pragma once

#include "hostsim/nodes.h"

#include <map>
#include <optional>

namespace brevix
{

class BaseMaterial;

// One viewport parameter: its value, whether the value is to be used as it is (false: the host
// bakes a texture for it) and the graph stamp of its last change (0 for constant parameters).
struct PackedMaterialParameter
{
  Data value;
  bool constant = true;
  UInt64 stamp = 0;
  bool operator==(const PackedMaterialParameter& o) const
  {
    return value == o.value && constant == o.constant && stamp == o.stamp;
  }
};
using MaterialParameters = std::map<Id, PackedMaterialParameter>;

// The interface of a material-exchange class: Initialize with the bundle asked for, the material's
// graph, the path of its end node and a host argument; GetMaterialParameters for each export (none:
// the material has nothing to export); ConfigureTextureProviderRequest to point a preview request
// at the provider that bakes the textures.
class MaterialExchangeInterface
{
public:
  virtual ~MaterialExchangeInterface() = default;
  virtual Result<void> Initialize(Id materialType, const NodeGraph& graph, const NodePath& endNodePath,
                                  Data argument) = 0;
  virtual Result<std::optional<MaterialParameters>> GetMaterialParameters() = 0;
  virtual Result<void> ConfigureTextureProviderRequest(DataDictionary& request) const = 0;
};
using MaterialExchangeFactory = std::function<std::unique_ptr<MaterialExchangeInterface>()>;

// A registered material-exchange class; the default one is the null class.
class BREVIX_API MaterialExchangeClass
{
public:
  MaterialExchangeClass() = default;
  MaterialExchangeClass(Id id, MaterialExchangeFactory factory) : _id(id), _factory(std::move(factory)) {}
  bool IsNull() const { return _id.IsEmpty(); }
  Id GetId() const { return _id; }
  // A new instance; an illegal-state error for the null class, out of memory when none is made.
  Result<std::unique_ptr<MaterialExchangeInterface>> Create() const;

private:
  Id _id;
  MaterialExchangeFactory _factory;
};

// The registry of exchange classes ("brevix.registry.materialexchangeclasses"): registering a taken
// id is an illegal-state error; a lookup of an id not registered answers the null class.
BREVIX_API Result<void> RegisterMaterialExchangeClass(Id id, MaterialExchangeFactory factory);
BREVIX_API void UnregisterMaterialExchangeClass(Id id);
BREVIX_API MaterialExchangeClass FindMaterialExchangeClass(Id id);

// What the viewport gets of a node material: the parameters, and for those that are not constants
// their textures (by parameter id) at the requested size.
struct ViewportMaterial
{
  MaterialParameters parameters;
  std::map<Id, PreviewImage> textures;
};

// The host's viewport export of one material, kept while the material is shown (the instance keeps
// the stamps of its exports).
class BREVIX_API ViewportMaterialExport
{
public:
  // Makes the space's exchange class for the material's graph of the space and initialises it with
  // the space's first exchange bundle and the path of the graph's end node (the first top-level node
  // whose asset id the space lists in NODESPACE_MATERIALENDNODEIDS). Errors: an unknown space, a
  // space without an exchange class or bundle, a class not registered, a material without a graph
  // of the space or a graph without an end node, the class's own error.
  static Result<ViewportMaterialExport> Create(const BaseMaterial& material, Id spaceId);
  // One export: none when the class exports nothing; otherwise the parameters, the ones that are
  // not constants baked at `textureSize` x `textureSize` through the preview request the class
  // configures (the last, full-size output of each texture).
  Result<std::optional<ViewportMaterial>> Export(Int textureSize);

private:
  std::shared_ptr<MaterialExchangeInterface> _exchange;
};

}  // namespace brevix
