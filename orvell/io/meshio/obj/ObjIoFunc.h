#pragma once

#include <orvell/io/meshio/MeshIo.h>
#include <orvell/material/Material.h>
#include <orvell/shape/Face.h>
#include <orvellcommon/math/Math.h>

#include <string>
#include <vector>

namespace Orvell
{
class MaterialNode;
class PolygonMesh;
class TextureBase;

// Reads Wavefront OBJ files and their material libraries into a scene. A new mesh starts at
// every group statement and at every material switch once faces are pending; the rest of the
// file makes the last one. Relative library and texture names resolve against the directory of
// the OBJ file being read.
class ObjIoFunc : public MeshIoFuncBase
{
public:
    OV_DECLARE_ALLOCATOR(ObjIoFunc)

    // Status: 0 read (also without faces), 1 the path does not name an OBJ file, 3 not opened.
    // Failed subdivision-tag checks raise code 4; meshes made before stay in the scene.
    int read(const char* path, Api* api, Scene* scene, float size, int flags) override;

    // Reads a material library into the scene's material system; textureDir (may be empty) is
    // where relative texture names are looked for first.
    static void readMtl(const char* path, Api* api, Scene* scene, const char* textureDir = "");
    static void loadMtl(const char* path, Api* api, Scene* scene) { readMtl(path, api, scene); }

    // Texture-map options of one statement. tokens[pos] is the token just read; on return pos is
    // past the file name. The file name, or null when the statement ends first.
    static const char* parseMapOptions(const std::vector<const char*>& tokens, size_t& pos,
                                       MaterialParameter::Modifier& modifier);
    static bool isNumber(const char* token, float* value);
    static bool isOption(const char* token) { return token != nullptr && token[0] == '-'; }
    // The directory part of path including its last '/', empty when there is none. False when it
    // does not fit the capacity.
    static bool getDirectory(const char* path, char* dir, size_t capacity);
};
}  // namespace Orvell
