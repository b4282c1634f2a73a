// The plug-in's enumerations, shared by its parts. Their text forms are declared with the host when
// the module loads (DeclareEnumerations).
#pragma once

#include <hostsim/core.h>

namespace brevix::glintwork
{

enum class VLM_NODE_TYPE : Int32 { NONE = 0, ROOT_NODE = 1, BXDF_NODE = 2, SHADING_NODE = 3, ARITHMATIC_NODE = 4, LOOKUP_NODE = 5 };
enum class VERBOSITY : Int32 { INFO = 0, ERR = 1, DEBUG = 2, NONE = 3 };
enum class SCENE_UPDATEFLAGS : Int32 { CAMERA = 1, MATERIALS = 2, LIGHTS = 4, GEOMETRY = 8, ALL = 0xffff };
enum class RENDERER_STATE : Int32 { RUNNING = 0, PAUSED = 1, UPDATING = 2, UPDATINGINST = 3, CLEANUP = 4, COMPILING = 5 };
enum class PROJECTION_INPUT : Int32 { UV = 0, ALPHA_UV = 1, TEXTURE_SPACE_POS = 2, TEXTURE_SPACE_NORMAL = 3 };
enum class MATERIAL_TYPE : Int32 { BASE = 0, CVXLEGACY = 1, NBM = 2, NODE = 3, COUNT = 4 };
enum class SCENERESOURCE_TYPE : Int32
{
  DEFAULT = 0, MATERIAL = 1, BASE = 2, LIGHT = 3, SKY = 4, POLYGON = 5, INSTANCE = 6, CAMERA = 7, IMPLICIT = 8, VOLUME = 9
};
enum class SKY_MODE : Int32 { USER_TEXTURE = 0, DEFAULT_TEXTURE = 1, DEFAULT_LIGHT = 2, DISABLED = 3 };
enum class VOLUMECHANNEL : Int32 { NONE = 0, ALBEDO = 1, DENSITY = 2, EMISSION = 3 };
enum class VLMNODETYPE : Int32 { PATTERN = 0, BXDF = 1, VOLUME = 2, MATERIAL = 3 };
enum class IMPLICIT_TYPE : Int32 { SPHERE = 0, FLOOR = 1, UNKNOWN = 2 };
enum class VLM_BUCKET_SEQUENCE : Int32 { TOP_DOWN = 0, BOTTOM_UP = 1, LEFT_RIGHT = 2, RIGHT_LEFT = 3, CENTERED = 4, NONE = 5 };
enum class PREVIEW_INTEND : Int32 { BAKE2D = 0, GRADIENTAREA = 1, VIEWPORT = 2, COMPILE = 3 };

// The thirteen enumerations as the host records them (name, size 4, flag-set marker, values).
const std::vector<EnumInfo>& GetEnumerationInfos();
// Declares them with the host; the first failure is returned and what was declared is withdrawn.
Result<void> DeclareEnumerations();
void WithdrawEnumerations();

}  // namespace brevix::glintwork
