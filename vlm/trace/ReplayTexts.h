#pragma once

// The fixed texts of the replay program's files. Every line ends in CR LF.

#include <string>

#include <Vlm/VelkorLumetra.h>

namespace replay {

inline constexpr const char* kVariablesHead = "//variables list\r\n";

inline constexpr const char* kPlayListHead =
    "//files list\r\n"
    "#undef VLMTRACINGMACRO__PLAYLIST\r\n"
    "#define VLMTRACINGMACRO__PLAYLIST ";

// The player class: the handle variables are its members, the play list declares play1, play2, ...
// <vector>, <cstdlib> and <limits> are named here because the player uses them and no other
// header of the program brings them in.
inline constexpr const char* kPlayerHeader =
    "#include \"vlmTrace_playList.h\"\r\n"
    "#include <fstream>\r\n"
    "#include <vector>\r\n"
    "#include <cstdlib>\r\n"
    "#include <limits>\r\n"
    "\r\n"
    "#include <Vlm/VelkorLumetra.h>\r\n"
    "#include <Vlm/Math/matrix.h>\r\n"
    "#include <Vlm/Math/mathutils.h>\r\n"
    "\r\n"
    "#define VLMTRACE_CHECK  CheckHxStatus(status);\r\n"
    "#define VLMTRACE_DEV 1\r\n"
    "\r\n"
    "class VlmTracePlayer\r\n"
    "{\r\n"
    "private:\r\n"
    "\tstd::fstream dataFile;\r\n"
    "\tvoid* pData1 = 0;\r\n"
    "\tvoid* pData2 = 0;\r\n"
    "\tvoid* pData3 = 0;\r\n"
    "\tvoid* pData4 = 0;\r\n"
    "\tvoid* pData5 = 0;\r\n"
    "\tvoid* pData6 = 0;\r\n"
    "\tvoid* pData7 = 0;\r\n"
    "\tvoid* pData8 = 0;\r\n"
    "\tvoid* pData9 = 0;\r\n"
    "\tstd::vector<void*> ppData1;\r\n"
    "\tstd::vector<void*> ppData2;\r\n"
    "\tstd::vector<void*> ppData3;\r\n"
    "\tstd::vector<void*> ppData4;\r\n"
    "\tstd::vector<void*> ppData5;\r\n"
    "\tstd::vector<void*> ppData6;\r\n"
    "\tstd::vector<void*> ppData7;\r\n"
    "\tstd::vector<void*> ppData8;\r\n"
    "\tstd::vector<void*> ppData9;\r\n"
    "\r\n"
    "\tvlm_int status = VLM_SUCCESS;\r\n\r\n"
    "\t#include \"vlmTrace_variables.h\"\r\n"
    "\tvoid SeekFStream_64(std::fstream& s, unsigned long long pos);\r\n"
    "\tvoid ClearPPData();\r\n"
    "\tvoid CheckHxStatus(vlm_int status);\r\n"
    "\t#define VLMTRACINGMACRO__PLAYLIST_BEG  int\r\n"
    "\t#define VLMTRACINGMACRO__PLAYLIST_END  \r\n"
    "\tVLMTRACINGMACRO__PLAYLIST;\r\n"
    "\t#undef VLMTRACINGMACRO__PLAYLIST_BEG\r\n"
    "\t#undef VLMTRACINGMACRO__PLAYLIST_END\r\n"
    "public:\r\n"
    "\tvlm_int PlayAll();\r\n"
    "\tvoid init();\r\n"
    "};\r\n";

// The two lines that open the data file, at the head of the first play file.
inline constexpr const char* kDataFileOpen =
    "\tdataFile.open(\"vlmTrace_data.bin\", std::ios::in | std::ios::binary);\r\n"
    "\tif ( dataFile.fail() || !dataFile.is_open() ) { CheckHxStatus(VLM_ERROR_INTERNAL_ERROR); return "
    "VLM_ERROR_INTERNAL_ERROR; }\r\n";

std::string PlayerSource();
std::string PlayEpilogue();

}  // namespace replay
