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
// the OBJ file being read. Lines are read whole, whatever their length, and a UTF-8 byte-order
// mark before the first is skipped; an mtllib statement reads the one library of its whole operand
// when that file is there (a name with blanks), else every library it names, and a material name
// (newmtl, usemtl) or a texture file name is the rest of its statement, blanks inside included.
// A texture file not found as written is looked for with backslashes read as separators; a
// texture file found nowhere is logged with its statement and line.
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

    // The options of a texture-map statement from tokens[pos] on, each with its own arguments (-s,
    // -o, -t one to three numbers, signed; -mm two; -bm, -boost, -texres one; -clamp, -blendu,
    // -blendv, -cc on or off; -imfchan a channel letter). Scale and offset options are appended to
    // modifiers in statement order. True with pos at the first token of the file name, which runs
    // to the statement's end; false with the reason in *error when an option is unknown or lacks
    // its arguments, or no file name follows.
    static bool parseMapOptions(const std::vector<const char*>& tokens, size_t& pos,
                                std::vector<MaterialParameter::Modifier>& modifiers, std::string* error);
    // A number that fills the whole token, with an optional sign ("-0.5", "+2", ".5", "1e3"); not a
    // name such as "4k_wood.tga".
    static bool readNumber(const char* token, float* value);
    static bool isOption(const char* token) { return token != nullptr && token[0] == '-'; }
    // The directory part of path including its last '/', empty when there is none. False when it
    // does not fit the capacity.
    static bool getDirectory(const char* path, char* dir, size_t capacity);
};
}  // namespace Orvell
