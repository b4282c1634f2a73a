/*
 * Checks a context's parameter list from both ends: by index through vlmContextGetParameterInfo,
 * and by name through the typed setters, with vlmContextGetInfo reading back what was stored. The
 * two meet in one rule: index i in the list is key 267 + i in the info query. ContextParameters
 * adds typed field readers to the fixture's context, and the tests build on them. Refused calls
 * are judged by status, by the last-error text and by the stored value staying as it was. Each
 * test gets a new context, so settings made in one do not reach the next.
 */
#include <cfloat>
#include <set>

#include "ContextFixture.h"

namespace {

// Reads parameter fields in two layers: Field fetches raw bytes by the size protocol, and
// FieldText and FieldValue interpret those bytes. The info calls are checked with EXPECT, so a
// failed one marks the test as failed but lets it run on.
class ContextParameters : public ContextTest {
 protected:
  // One field of the parameter at 'index', asked for its size and then read.
  std::vector<unsigned char> Field(vlm_int index, vlm_uint field) {
    // Starts at 0 so that a failed size query leads to an empty vector instead of an arbitrary
    // allocation.
    size_t size = 0;
    EXPECT_EQ(vlmContextGetParameterInfo(context, index, field, 0, nullptr, &size), VLM_SUCCESS);
    std::vector<unsigned char> bytes(size);
    EXPECT_EQ(vlmContextGetParameterInfo(context, index, field, size, bytes.data(), nullptr), VLM_SUCCESS);
    return bytes;
  }
  // For text fields, which hold at least their zero byte. An empty text is one byte long, not
  // zero.
  std::string FieldText(vlm_int index, vlm_uint field) {
    std::vector<unsigned char> bytes = Field(index, field);
    EXPECT_FALSE(bytes.empty());
    EXPECT_EQ(bytes.back(), 0);
    return std::string(reinterpret_cast<const char*>(bytes.data()));
  }
  template <class T>
  T FieldValue(vlm_int index, vlm_uint field) {
    std::vector<unsigned char> bytes = Field(index, field);
    T value{};
    EXPECT_EQ(bytes.size(), sizeof(T));
    // The copy is limited to the smaller of the two sizes, so a field of unexpected size fails the
    // check above without reading or writing out of bounds. Bytes of the value that are not
    // covered stay zero.
    std::memcpy(&value, bytes.data(), std::min(bytes.size(), sizeof(T)));
    return value;
  }
};

// Keys whose setters must answer VLM_ERROR_INVALID_PARAMETER. Key 294 is left out of the run on
// purpose: it is "clippingplane" (267 + 27), which can be written. EveryNameReachesItsKey compares
// each listed parameter but key 343 with this set, so a parameter that changes between writable
// and read-only has to be moved here too.
const std::set<vlm_uint> kReadOnly = {293, 295, 296, 297, 298, 299, 300, 301, 302, 303, 304, 305,
                                      306, 307, 308, 309, 310, 311, 318, 319, 334, 335, 344};

TEST_F(ContextParameters, ListsEveryParameterWithItsDescription) {
  // A sample of the list, with its first and last entries. The texts are compared letter for
  // letter, odd spellings and the "(description missing)" placeholder included.
  struct Row {
    vlm_int index;
    vlm_uint key;
    const char* name;
    vlm_int type;
    const char* description;
  } rows[] = {
      {0, 267, "iterations", VLM_PARAMETER_TYPE_UINT, "Numbers of rendering iterations"},
      {16, 283, "maxRecursion", VLM_PARAMETER_TYPE_UINT, "Ray trace depth"},
      {23, 290, "stage", VLM_PARAMETER_TYPE_UINT, "render mode - Deprecated : use AOV instead"},
      {27, 294, "clippingplane", VLM_PARAMETER_TYPE_FLOAT4, "Clipping Plane"},
      {44, 311, "cpuname", VLM_PARAMETER_TYPE_STRING, "Name of the CPU in context. Constant value."},
      {60, 327, "accelerationstructure", VLM_PARAMETER_TYPE_UINT, "(description missing)"},
      {62, 329, "renderlayermask", VLM_PARAMETER_TYPE_UINT, "unsingned int 32 render layer mask for shape"},
      {68, 335, "vlm_api_version_minor", VLM_PARAMETER_TYPE_INT64,
       "corresponds to VLM_API_VERSION_MINOR. Constant value."},
      {82, 349, "gpu0driver", VLM_PARAMETER_TYPE_STRING,
       "Driver version of the GPU index 0 in context. Constant value."},
      {98, 365, "tilesize", VLM_PARAMETER_TYPE_FLOAT, "tile size"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(FieldValue<vlm_uint>(r.index, VLM_PARAMETER_INFO_ID), r.key);
    EXPECT_EQ(FieldText(r.index, VLM_PARAMETER_INFO_NAME), r.name);
    EXPECT_EQ(FieldValue<vlm_int>(r.index, VLM_PARAMETER_INFO_TYPE), r.type);
    EXPECT_EQ(FieldText(r.index, VLM_PARAMETER_INFO_DESCRIPTION), r.description);
  }
  // Index i is key 267 + i for all 99 parameters.
  for (vlm_int i = 0; i < 99; ++i) {
    EXPECT_EQ(FieldValue<vlm_uint>(i, VLM_PARAMETER_INFO_ID), 267u + i);
  }
  // Key 263 answers the number of parameters, as 64 bits. It must agree with the loop bound above.
  EXPECT_EQ(Info<std::uint64_t>(263), 99u);
}

TEST_F(ContextParameters, KeyWithoutDescriptionAnswersEmptyFields) {
  // Index 76 is key 343, which the table does not describe.
  EXPECT_EQ(FieldValue<vlm_uint>(76, VLM_PARAMETER_INFO_ID), 343u);
  // One byte is the terminating zero of an empty text, whereas the value below has no bytes at all
  // because there is no type to give it a size.
  EXPECT_EQ(Field(76, VLM_PARAMETER_INFO_NAME).size(), 1u);
  EXPECT_EQ(Field(76, VLM_PARAMETER_INFO_DESCRIPTION).size(), 1u);
  EXPECT_EQ(Field(76, VLM_PARAMETER_INFO_VALUE).size(), 0u);
}

TEST_F(ContextParameters, IndexOutsideTheListFails) {
  // A marker value: it must still be 7 after the three failed calls, which shows that a refused
  // index leaves the size alone. Valid indices run from 0 to 98, so 99 is the first one past the
  // end.
  size_t size = 7;
  for (vlm_int index : {-1, 99, 1000}) {
    EXPECT_EQ(vlmContextGetParameterInfo(context, index, VLM_PARAMETER_INFO_ID, 0, nullptr, &size),
              VLM_ERROR_INVALID_PARAMETER);
  }
  EXPECT_EQ(size, 7u);
  EXPECT_EQ(vlmContextGetParameterInfo(nullptr, 0, VLM_PARAMETER_INFO_ID, 0, nullptr, &size),
            VLM_ERROR_INVALID_PARAMETER);
}

TEST_F(ContextParameters, ValueSizesFollowTheType) {
  EXPECT_EQ(Field(27, VLM_PARAMETER_INFO_VALUE).size(), 16u);  // clippingplane
  // Read as 64 bits, the value has to be positive. Had it been widened from a signed 32-bit
  // number, its top bit would have made it negative.
  EXPECT_EQ(FieldValue<std::int64_t>(68, VLM_PARAMETER_INFO_VALUE), 0xAC4368B1LL);
  EXPECT_EQ(FieldValue<float>(18, VLM_PARAMETER_INFO_VALUE), FLT_MAX);  // radianceclamp
  // "lasterror": the current text and its zero byte.
  ASSERT_EQ(vlmContextSetParameter1u(context, "no such parameter", 1), VLM_ERROR_INVALID_PARAMETER);
  // Index 52 is key 319, the one LastError reads. The refused setter above comes first so that
  // there is a text to compare.
  EXPECT_EQ(FieldText(52, VLM_PARAMETER_INFO_VALUE), LastError());
  EXPECT_FALSE(LastError().empty());
}

TEST_F(ContextParameters, SizeProtocol) {
  // A buffer one byte short fails and writes neither the buffer nor the size.
  std::vector<unsigned char> buffer(20, 0xAB);
  size_t size = 99;
  // Counts the zero byte: ten letters and the terminator make 11, so the call below offers 10
  // bytes.
  const size_t needed = sizeof("iterations");
  EXPECT_EQ(vlmContextGetParameterInfo(context, 0, VLM_PARAMETER_INFO_NAME, needed - 1, buffer.data(), &size),
            VLM_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(size, 99u);
  EXPECT_EQ(buffer, std::vector<unsigned char>(20, 0xAB));
  // A size query with nowhere to put the size succeeds; an unknown field has size 0.
  EXPECT_EQ(vlmContextGetParameterInfo(context, 0, VLM_PARAMETER_INFO_NAME, 0, nullptr, nullptr), VLM_SUCCESS);
  // The size still holds 99 from the failed call, so the 0 checked next was written by this one.
  EXPECT_EQ(vlmContextGetParameterInfo(context, 0, 0x1206, 0, nullptr, &size), VLM_SUCCESS);
  EXPECT_EQ(size, 0u);
}

// Every listed parameter is set by its name, in any case, with the setter of its type; the
// read-only ones are refused whatever the setter.
TEST_F(ContextParameters, EveryNameReachesItsKey) {
  for (vlm_int i = 0; i < 99; ++i) {
    const vlm_uint key = 267u + i;
    // Key 343 has no name to set it by and no described type.
    if (key == 343) {
      continue;
    }
    std::string name = FieldText(i, VLM_PARAMETER_INFO_NAME);
    for (char& c : name) {
      // The cast to unsigned char is needed because std::toupper is undefined for negative char
      // values. Upper case shows that the lookup ignores case, since the sampled names are listed
      // in lower or mixed case.
      c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    SCOPED_TRACE(name);
    const vlm_int type = FieldValue<vlm_int>(i, VLM_PARAMETER_INFO_TYPE);
    vlm_int status = VLM_SUCCESS;
    switch (type) {
      case VLM_PARAMETER_TYPE_FLOAT:
        status = vlmContextSetParameter1f(context, name.c_str(), 0.25f);
        // A read-only parameter keeps its own value, so the value is compared after an accepted
        // write and skipped after a refused one.
        if (status == VLM_SUCCESS) {
          EXPECT_EQ(Info<float>(key), 0.25f);
        }
        break;
      case VLM_PARAMETER_TYPE_UINT:
        status = vlmContextSetParameter1u(context, name.c_str(), 5);
        if (status == VLM_SUCCESS) {
          EXPECT_EQ(Info<vlm_uint>(key), 5u);
        }
        break;
      case VLM_PARAMETER_TYPE_STRING:
        status = vlmContextSetParameterString(context, name.c_str(), "abc");
        if (status == VLM_SUCCESS) {
          EXPECT_EQ(InfoText(key), "abc");
        }
        break;
      case VLM_PARAMETER_TYPE_FLOAT4:
        status = vlmContextSetParameter4f(context, name.c_str(), 1, 2, 3, 4);
        break;
      case VLM_PARAMETER_TYPE_INT64:
        // There is no 64-bit setter among those used here. For a read-only key such as 335 the
        // unsigned setter must report VLM_ERROR_INVALID_PARAMETER and not the type error, so being
        // read-only counts before the type does.
        status = vlmContextSetParameter1u(context, name.c_str(), 5);
        break;
      default:
        ADD_FAILURE() << "type " << type;
    }
    // One check covers both outcomes: keys in kReadOnly must be refused and the others accepted.
    EXPECT_EQ(status, kReadOnly.count(key) != 0 ? VLM_ERROR_INVALID_PARAMETER : VLM_SUCCESS);
  }
}

TEST_F(ContextParameters, TwoNamesForTheRenderMode) {
  ASSERT_EQ(vlmContextSetParameter1u(context, "stage", 3), VLM_SUCCESS);
  EXPECT_EQ(Info<vlm_uint>(290), 3u);
  // A second name for key 290, again in mixed case. Writing through it replaces the 3 stored under
  // "stage", while the list goes on showing "stage".
  ASSERT_EQ(vlmContextSetParameter1u(context, "RenderMode", 4), VLM_SUCCESS);
  EXPECT_EQ(Info<vlm_uint>(290), 4u);
  EXPECT_EQ(FieldText(23, VLM_PARAMETER_INFO_NAME), "stage");
}

TEST_F(ContextParameters, FourFloatParameter) {
  ASSERT_EQ(vlmContextSetParameter4f(context, "clippingplane", 1, 2, 3, 4), VLM_SUCCESS);
  // The three-float setter is accepted for a four-float parameter and sets the fourth component to
  // 0, so the 4 written before does not survive.
  ASSERT_EQ(vlmContextSetParameter3f(context, "clippingplane", 5, 6, 7), VLM_SUCCESS);
  float v[4] = {9, 9, 9, 9};
  ASSERT_EQ(vlmContextGetInfo(context, 294, sizeof(v), v, nullptr), VLM_SUCCESS);
  EXPECT_EQ(v[0], 5);
  EXPECT_EQ(v[1], 6);
  EXPECT_EQ(v[2], 7);
  EXPECT_EQ(v[3], 0);
  // One change event for each of the two setters.
  EXPECT_EQ(ChangeEvents(context, 294), 2);
}

TEST_F(ContextParameters, RefusedSettings) {
  const std::string before = LastError();
  // Another type than the parameter's: status only, no last error, nothing stored.
  EXPECT_EQ(vlmContextSetParameter1f(context, "iterations", 2.0f), VLM_ERROR_INVALID_PARAMETER_TYPE);
  EXPECT_EQ(LastError(), before);
  EXPECT_EQ(Info<vlm_uint>(267), 1u);
  EXPECT_EQ(ChangeEvents(context, 267), 0);

  // Read-only: an empty message as last error, the text not stored.
  EXPECT_EQ(vlmContextSetParameterString(context, "lasterror", "mine"), VLM_ERROR_INVALID_PARAMETER);
  // An empty message means that the text begins directly with the decoration. It also shows that
  // "mine" was not stored, as key 319 is the last error itself.
  EXPECT_TRUE(LastErrorIs(""));
  EXPECT_EQ(vlmContextSetParameter1u(context, "stacksize", 1), VLM_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(vlmContextSetParameter1u(context, "samplertype", 1), VLM_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(Info<vlm_uint>(293), 64u);

  // Unknown names, and names that are special only to another setter or in another case.
  EXPECT_EQ(vlmContextSetParameter1u(context, "Tracing", 1), VLM_ERROR_INVALID_PARAMETER);
  // "aasamples" is accepted by the unsigned setter, as NamesThatAddressNoSetting shows, but the
  // float setter looks it up as an ordinary parameter and finds none. "Tracing" fails above
  // because the special names, unlike listed ones, are case-sensitive.
  EXPECT_EQ(vlmContextSetParameter1f(context, "aasamples", 1.0f), VLM_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(vlmContextSetParameterString(context, "tracing", "1"), VLM_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(vlmContextSetParameter4f(context, "maxrecursion.", 1, 1, 1, 1), VLM_ERROR_INVALID_PARAMETER);

  // Null arguments.
  EXPECT_EQ(vlmContextSetParameter1u(context, nullptr, 1), VLM_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(vlmContextSetParameterString(context, "ooccachepath", nullptr), VLM_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(InfoText(322), "");
  EXPECT_EQ(vlmContextSetParameter1u(nullptr, "iterations", 1), VLM_ERROR_INVALID_PARAMETER);

  // A handle of another kind.
  vlm_scene scene = nullptr;
  ASSERT_EQ(vlmContextCreateScene(context, &scene), VLM_SUCCESS);
  // The handle is a valid object but not a context. The error is still recorded on the context
  // that owns the scene, which is where LastErrorIs reads it.
  EXPECT_EQ(vlmContextSetParameter1u(scene, "iterations", 1), VLM_ERROR_INVALID_PARAMETER);
  EXPECT_TRUE(LastErrorIs("invalid argument type"));
  EXPECT_EQ(vlmObjectDelete(scene), VLM_SUCCESS);
}

TEST_F(ContextParameters, NamesThatAddressNoSetting) {
  // Accepted without a context.
  EXPECT_EQ(vlmContextSetParameter1u(nullptr, "tracing", 0), VLM_SUCCESS);
  EXPECT_EQ(vlmContextSetParameter1u(nullptr, "tracing", 7), VLM_SUCCESS);
  EXPECT_EQ(vlmContextSetParameter1u(nullptr, "aacellsize", 4), VLM_SUCCESS);
  EXPECT_EQ(vlmContextSetParameter1u(nullptr, "aasamples", 4), VLM_SUCCESS);
  EXPECT_EQ(vlmContextSetParameterString(nullptr, "tracingfolder", ""), VLM_SUCCESS);
}

TEST_F(ContextParameters, WritableDriverVersion) {
  // Key 349 is not in kReadOnly, so the text is stored and read back like any writable string.
  EXPECT_EQ(vlmContextSetParameterString(context, "gpu0driver", "31.0.1"), VLM_SUCCESS);
  EXPECT_EQ(InfoText(349), "31.0.1");
  EXPECT_EQ(vlmContextSetParameterString(context, "ooccachepath", ""), VLM_SUCCESS);
}

TEST_F(ContextParameters, RefusalByTheEngineKeepsTheValue) {
  recorder->FailWith("PropertyChanged", VLM_ERROR_INVALID_PARAMETER, "engine says no");
  EXPECT_EQ(vlmContextSetParameter1u(context, "iterations", 8), VLM_ERROR_INVALID_PARAMETER);
  EXPECT_TRUE(LastErrorIs("engine says no"));
  recorder->failures.clear();
  // The new value is stored before the renderers hear of the change, and a failure there does not
  // roll it back: the call reports an error, yet 8 replaces the initial 1.
  EXPECT_EQ(Info<vlm_uint>(267), 8u);

  // A failure of another kind never leaves the library.
  recorder->ThrowStd("PropertyChanged", "not a library error");
  // An exception that is not the library's own is turned into VLM_ERROR_INTERNAL_ERROR at the API
  // boundary. As above, the value written stays stored.
  EXPECT_EQ(vlmContextSetParameter1f(context, "tilesize", 64.0f), VLM_ERROR_INTERNAL_ERROR);
  recorder->failures.clear();
  EXPECT_EQ(Info<float>(365), 64.0f);
}

}  // namespace
