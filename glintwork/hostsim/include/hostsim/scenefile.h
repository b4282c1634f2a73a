// Scene files of the headless host: documents written in a small line-based text format, as the
// host ships its preview scenes. One statement per line, "#" starts a comment:
//   document                      the document's own settings follow, up to "end"
//     unitscale <metres per unit>
//   object <kind> <name>          kind: camera, light, null, sphere, cube, plane, cylinder, disc,
//                                 torus or volumegrid (a float grid named as the object); the name is the rest of the line
//                                 (blanks and parentheses allowed)
//     position <x> <y> <z>        the local placement's offset
//     rotatex <degrees>           the local placement's axes turned about the X axis (rotatez: the Z axis)
//     param <id> int|real|bool|vec <value>   a parameter (vec: x,y,z)
//     tile <x> <y> <z> <value>    volumegrid only: an 8 x 8 x 8 tile at an 8-aligned corner
//     parent <name>               the object goes under the earlier object of that name (last child)
//     tag texture                 a texture tag without material
//     tag plugin <type>           a tag of a type a plug-in registered
//     tagparam <id> int|real|bool|vec <value>   a parameter of the last plug-in tag
//   end
// Objects are top-level objects in file order unless given a parent; primitives are generators the
// document's evaluation meshes.
#pragma once

#include "hostsim/document.h"

namespace brevix
{

// What a load keeps (the host's scene filter bits).
enum SCENEFILTER : Int32
{
  SCENEFILTER_OBJECTS = 1,
  SCENEFILTER_MATERIALS = 2,
};

// Parses a scene file's text; errors name the source and the line.
BREVIX_API Result<std::shared_ptr<BaseDocument>> ParseSceneFile(const String& text, const String& sourceName,
                                                                 Int32 filter = SCENEFILTER_OBJECTS | SCENEFILTER_MATERIALS);
// Loads a scene file as a new document; an IO error when the file cannot be read.
BREVIX_API Result<std::shared_ptr<BaseDocument>> LoadSceneFile(const Url& file,
                                                                Int32 filter = SCENEFILTER_OBJECTS | SCENEFILTER_MATERIALS);

}  // namespace brevix
