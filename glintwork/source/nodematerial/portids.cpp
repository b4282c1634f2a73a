/*
 * Holds a table of node names with their ports, value lists and registries, and turns it into
 * interned ids. Declare expands each row of the table once, and DeclaredNodePorts keeps the result
 * for the life of the program. FindDeclaredPort searches that result and hands out pointers into
 * it, so the lists must not change after they are built. Two smaller functions supply port ids and
 * type lists that stand apart from the table.
 */
#include "nodematerial/portids.h"


namespace brevix::glintwork
{

namespace
{
// Put in front of each row's name, so "angle" becomes "brevix.glintwork.node.angle". It ends in a
// dot because the name is appended directly.
const char* const NODE_PREFIX = "brevix.glintwork.node.";

// One node as its ports are declared: short ports, full ports and the value lists by port name.
struct NodeRow
{
  // The name without the common prefix; it may itself contain dots, as "material.mix" does.
  const char* name;
  // These become ids exactly as written, so "uv" of one node and "uv" of another are the same id.
  std::vector<const char*> shortPorts;
  // These get the node id and a dot in front, which makes the id specific to the node.
  std::vector<const char*> fullPorts;
  // Keyed by the port name as spelled in the two lists above, not by the finished id. A key that
  // matches no port of the row has no effect, so a misspelling here goes unreported.
  std::vector<std::pair<const char*, std::vector<const char*>>> values;
  // Also keyed by port name; used where the values come from a registry and are not listed in the
  // row.
  std::vector<std::pair<const char*, const char*>> registries;
};

const std::vector<NodeRow>& Rows()
{
  // The order of rows and of ports within a row carries over to DeclaredNodePorts. Fields are
  // positional, so an empty {} has to stay in place for a list that a node does not use: "cache2d"
  // has short ports, no full ports, one value list and no registries.
  static const std::vector<NodeRow> rows = {
    {"ambientocclusion", {}, {"inverse", "radius", "result"}, {}, {}},
    {"angle", {}, {"in1", "in2", "mode", "out"}, {{"mode", {"degree", "radian"}}}, {}},
    {"anyall", {}, {"in", "operation", "out"}, {{"operation", {"all", "any"}}}, {}},
    {"average", {}, {"in1", "in2", "out"}, {}, {}},
    {"blend",
     {"alphahandling", "background", "backgroundalpha", "blendmode", "foreground", "foregroundalpha", "result",
      "resultalpha"},
     {},
     {{"alphahandling", {"background", "blend", "compositing", "foreground", "one", "zero"}}},
     {{"blendmode", "brevix.render.registry.blendmodeclasses"}}},
    {"cache2d", {"color", "height", "interpolation", "offlineonly", "uv", "width"}, {},
     {{"interpolation", {"linear", "nearest"}}}, {}},
    {"checkerboard", {}, {"color0", "color1", "context", "result", "uv"}, {}, {}},
    {"displacement", {"height", "map", "strength", "subdivisions", "type"}, {},
     {{"type", {"Intensity", "IntensityCentered"}}}, {}},
    {"fresnelconductor", {"absorption", "direction", "ior", "normal"}, {}, {}, {}},
    {"fresneldielectric", {"direction", "ior", "normal"}, {}, {}, {}},
    {"getcontext",
     {"groupid", "localnormal", "localpos", "materialid", "ng", "ns", "objectcolor", "objectid", "objectposition",
      "parentnormal", "parentposition", "polygonid", "position", "raydepth", "raydir"},
     {}, {}, {}},
    {"gradient", {"bias", "color", "colorspace", "gradient", "input", "interpolation", "position"}, {"context", "uv"},
     {{"colorspace", {"linear", "srgb"}},
      {"interpolation", {"blend", "cubicknot", "linearknot", "none", "smoothknot"}}},
     {}},
    {"image", {},
     {"alpha", "animation", "animation.movietime", "animation.playbackend", "animation.playbackmode",
      "animation.playbackstart", "buttongroup", "context", "defaultcolor", "imagesequence", "interpolation", "layerset",
      "mode", "result", "result.alpha", "result.fps", "result.height", "result.length", "result.width",
      "sequence.frameend", "sequence.framerate", "sequence.framestart", "url", "uv"},
     {{"alpha", {"none", "premultiplied", "premultipliedcolorspace", "straight"}},
      {"animation.playbackmode", {"loop", "once", "pingpong"}},
      {"interpolation", {"linear", "mip", "none"}},
      {"mode", {"default", "force32bit", "raw"}}},
     {}},
    {"kinetrix", {}, {"color", "indexratio"}, {}, {}},
    {"material.add", {"bsdf1", "bsdf2"}, {}, {}, {}},
    {"material.mix", {"blend", "bsdf1", "bsdf2"}, {}, {}, {}},
    {"materialend", {}, {"displacement", "surface", "surfacealpha", "volume"}, {}, {}},
    {"minmax", {}, {"in1", "in2", "operation", "out"}, {{"operation", {"max", "min"}}}, {}},
    {"noise",
     {"absolute", "animationspeed", "exponent", "gain", "lacunarity", "noisetype", "octaves", "result", "seed", "uv"},
     {}, {}, {{"noisetype", "brevix.render.registry.rendernoiseclasses"}}},
    {"projection", {},
     {"projectiontype", "spaceposition", "spacerotation", "spacerotationorder", "spacescale", "spacetype"},
     {{"projectiontype", {"cubic", "cylindrical", "flat", "shrinkwrap", "spatial", "spherical"}},
      {"spacetype", {"object", "texture", "world"}},
      {"spacerotationorder",
       {"xyzlocal", "xzylocal", "yxzlocal", "yzxlocal", "zxylocal", "zyxlocal", "xyzglobal", "xzyglobal", "yxzglobal",
        "yzxglobal", "zxyglobal", "zyxglobal"}}},
     {}},
    {"splitcolor", {"color", "index", "resultblue", "resultcomponent", "resultgreen", "resultred"}, {}, {}, {}},
    {"splitvector2d", {"index", "resultcomponent", "resultx", "resulty", "vector"}, {}, {}, {}},
    {"splitvector3d", {"index", "resultcomponent", "resultx", "resultxy", "resulty", "resultz", "vector"}, {}, {}, {}},
    {"uber",
     {"base", "base.bump.bumpmap", "base.bump.mode", "base.bump.normalmap", "base.bump.strength", "base.color",
      "base.fresneltype", "base.metalness", "base.normal.flip.x", "base.normal.flip.y", "base.normal.swapyz",
      "base.reflection.anisotropy", "base.reflection.color", "base.reflection.roughness",
      "base.reflection.roughness.anisotropyrotation", "base.reflection.strength", "base.refraction.caustics",
      "base.refraction.thinsurface", "base.sheen", "base.sheen.color", "base.strength",
      "base.transparency.refraction.roughness", "base.transparency.refraction.strength",
      "base.transparency.scattering.strength", "base.transparency.type", "coating", "coating.bump.bumpmap",
      "coating.bump.mode", "coating.bump.normalmap", "coating.bump.strength", "coating.color", "coating.ior",
      "coating.normal.flip.x", "coating.normal.flip.y", "coating.normal.swapyz", "coating.roughness",
      "coating.strength", "coating.thickness", "coating.transmissioncolor", "emission.color", "emission.intensity",
      "ior", "result"},
     {},
     {{"base.bump.mode", {"bump", "normal"}},
      {"base.fresneltype", {"dielectric", "metallic"}},
      {"base.transparency.type", {"refraction", "scattering"}},
      {"coating.bump.mode", {"base", "bump", "normal"}}},
     {}},
    {"uvdistort", {}, {"center", "context", "direction", "result", "strength", "uv"}, {}, {}},
    {"uvreprojection", {},
     {"context", "corners", "flip", "mirror", "mode", "repeat", "repetitions", "result", "rotation", "uv"},
     {{"mode", {"angular", "box", "circular", "n_angle", "radial", "star"}}}, {}},
    {"uvtransform", {},
     {"context", "locallength", "localmodeu", "localmodev", "localoffset", "localpivot", "localrepetitions",
      "localrotation", "result", "uv"},
     {{"localmodeu", {"clamp", "extend", "mirror", "repeat"}}, {"localmodev", {"clamp", "extend", "mirror", "repeat"}}},
     {}},
    {"volume.heterogenous",
     {"density.strength", "density.value", "diffuse.color", "diffuse.strength", "emission.color", "emission.strength"},
     {"NHx1CHknHNgtnNw_GKGcpZ", "OaORKBKmGVgvUdl8IZCBHc", "ONP$8a8GL11pNzxcbmtgSc"}, {}, {}},
    {"volume.homogenous",
     {"absorption", "density", "emission", "multiscattering", "phase", "scattering", "transmission", "type"}, {},
     {{"type", {"absorption", "transmission"}}}, {}},
  };
  return rows;
}

// Builds the id form of the whole table. The rows are only read, and each one yields exactly one
// DeclaredNode, even if it has no values or registries.
std::vector<DeclaredNode> Declare()
{
  std::vector<DeclaredNode> nodes;
  for (const NodeRow& row : Rows())
  {
    const String node = String(NODE_PREFIX) + row.name;
    DeclaredNode declared{Id(node), {}};
    auto add = [&](const char* port, bool full) {
      // With node "angle" and port "mode" the full form gives "brevix.glintwork.node.angle.mode";
      // for "cache2d" the short port "uv" stays "uv".
      DeclaredPort p{Id(full ? node + "." + port : String(port)), {}, Id()};
      // Compares through String because both sides are character pointers, and comparing those
      // directly would test addresses instead of text. For the port "mode" of "angle" this adds
      // "degree" and "radian" in that order; a port without an entry keeps an empty list.
      for (const auto& [name, values] : row.values)
        if (String(name) == port)
          for (const char* value : values)
            p.values.emplace_back(value);
      // Fills the registry for ports such as "blendmode" of "blend", whose value list stays empty.
      // For other ports valueRegistry remains the empty Id.
      for (const auto& [name, registry] : row.registries)
        if (String(name) == port)
          p.valueRegistry = Id(registry);
      declared.ports.push_back(std::move(p));
    };
    // Short ports come first, then full ones. "gradient" has seven short and two full ports, so
    // its full "context" port is at index 7.
    for (const char* port : row.shortPorts)
      add(port, false);
    for (const char* port : row.fullPorts)
      add(port, true);
    nodes.push_back(std::move(declared));
  }
  return nodes;
}
}  // namespace

const std::vector<DeclaredNode>& DeclaredNodePorts()
{
  // Initialised on the first call, which the language makes safe when several threads arrive
  // together. Later calls return the same vector, so references and pointers into it stay valid.
  static const std::vector<DeclaredNode> nodes = Declare();
  return nodes;
}

// The port must be given in the form in which it was declared. For the node
// "brevix.glintwork.node.angle" the id "mode" gives null, while "brevix.glintwork.node.angle.mode"
// finds the port. The search is linear over nodes and ports, and the returned pointer belongs to
// the static list, so the caller must not delete it.
const DeclaredPort* FindDeclaredPort(Id node, Id port)
{
  for (const DeclaredNode& declared : DeclaredNodePorts())
    if (declared.node == node)
      for (const DeclaredPort& p : declared.ports)
        if (p.id == port)
          return &p;
  return nullptr;
}

const std::vector<Id>& FurtherPortIds()
{
  // One short and one full id, kept here because no row of the table declares them.
  static const std::vector<Id> ids = {Id("distance"),
                                      Id("brevix.glintwork.node.volume.scattering.Y6IsxTyQJd9oV6Q6EZERpk")};
  return ids;
}

const std::vector<std::vector<Id>>& DatatypePortDeclarations()
{
  // The lambda runs once, during the initialisation of the static, so the helper ids need not
  // outlive it.
  static const std::vector<std::vector<Id>> declarations = [] {
    const Id vec3("brevix.parametrictype.vec<3,float>");
    const Id vec2("brevix.parametrictype.vec<2,float>");
    const Id col3("brevix.parametrictype.col<3,float>");
    const std::vector<Id> numeric = {Id("int"), Id("float"), Id("bool"), vec3, vec2, col3};
    // Callers depend on the position: index 0 allows the two vector types, index 1 adds the
    // three-component colour, and indices 2 and 3 each hold their own copy of the six-type list.
    return std::vector<std::vector<Id>>{{vec3, vec2}, {vec3, vec2, col3}, numeric, numeric};
  }();
  return declarations;
}

}  // namespace brevix::glintwork
