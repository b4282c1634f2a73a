/*
 * Keeps one table with the text forms of the plug-in's enumerations and uses it both to declare
 * them with the host and to withdraw them. Because both directions walk the same table, a new
 * entry is covered by both.
 */
#include "enums.h"

namespace brevix::glintwork
{

// The table is built on the first call and lives until the program ends, so references to it stay
// valid. Its numbers repeat the enum classes of the header; a value changed in one place must be
// changed in the other.
const std::vector<EnumInfo>& GetEnumerationInfos()
{
  static const std::vector<EnumInfo> infos = {
    {"VLM_NODE_TYPE", 4, true,
     {{0, "NONE"}, {1, "ROOT_NODE"}, {2, "BXDF_NODE"}, {3, "SHADING_NODE"}, {4, "ARITHMATIC_NODE"}, {5, "LOOKUP_NODE"}}},
    {"VERBOSITY", 4, false, {{0, "INFO"}, {1, "ERR"}, {2, "DEBUG"}, {3, "NONE"}}},
    {"SCENE_UPDATEFLAGS", 4, true, {{1, "CAMERA"}, {2, "MATERIALS"}, {4, "LIGHTS"}, {8, "GEOMETRY"}, {0xffff, "ALL"}}},
    {"RENDERER_STATE", 4, false,
     {{0, "RUNNING"}, {1, "PAUSED"}, {2, "UPDATING"}, {3, "UPDATINGINST"}, {4, "CLEANUP"}, {5, "COMPILING"}}},
    {"PROJECTION_INPUT", 4, false, {{0, "UV"}, {1, "ALPHA_UV"}, {2, "TEXTURE_SPACE_POS"}, {3, "TEXTURE_SPACE_NORMAL"}}},
    {"MATERIAL_TYPE", 4, true, {{0, "BASE"}, {1, "CVXLEGACY"}, {2, "NBM"}, {3, "NODE"}, {4, "COUNT"}}},
    {"SCENERESOURCE_TYPE", 4, false,
     {{0, "DEFAULT"}, {1, "MATERIAL"}, {2, "BASE"}, {3, "LIGHT"}, {4, "SKY"}, {5, "POLYGON"}, {6, "INSTANCE"},
      {7, "CAMERA"}, {8, "IMPLICIT"}, {9, "VOLUME"}}},
    {"SkyManager::SKY_MODE", 4, false, {{0, "USER_TEXTURE"}, {1, "DEFAULT_TEXTURE"}, {2, "DEFAULT_LIGHT"}, {3, "DISABLED"}}},
    {"VOLUMECHANNEL", 4, false, {{0, "NONE"}, {1, "ALBEDO"}, {2, "DENSITY"}, {3, "EMISSION"}}},
    {"VLMNODETYPE", 4, false, {{0, "PATTERN"}, {1, "BXDF"}, {2, "VOLUME"}, {3, "MATERIAL"}}},
    {"IMPLICIT_TYPE", 4, false, {{0, "SPHERE"}, {1, "FLOOR"}, {2, "UNKNOWN"}}},
    {"VLM_BUCKET_SEQUENCE", 4, false,
     {{0, "TOP_DOWN"}, {1, "BOTTOM_UP"}, {2, "LEFT_RIGHT"}, {3, "RIGHT_LEFT"}, {4, "CENTERED"}, {5, "NONE"}}},
    {"NodePreviewRequest::INTEND", 4, false, {{0, "BAKE2D"}, {1, "GRADIENTAREA"}, {2, "VIEWPORT"}, {3, "COMPILE"}}},
  };
  return infos;
}

Result<void> DeclareEnumerations()
{
  const auto& infos = GetEnumerationInfos();
  for (size_t i = 0; i < infos.size(); ++i)
  {
    Result<const DataType*> r = DeclareEnum(infos[i]);
    if (r.IsError())
    {
      // Undoes the entries before the failed one: if the fourth fails, i is 3 and entries 0, 1 and
      // 2 are unregistered.
      for (size_t k = 0; k < i; ++k)
        UnregisterDataType(Id(infos[k].name));
      return r.GetError();
    }
  }
  return OK();
}

void WithdrawEnumerations()
{
  // The id is made from the same name string that the table gives to DeclareEnum.
  for (const EnumInfo& info : GetEnumerationInfos())
    UnregisterDataType(Id(info.name));
}

}  // namespace brevix::glintwork
