/*
 * Builds the list of extra render channels in two steps over one vector. The first walks ROWS and
 * adds an entry for each row whose enable setting is on, provided the multipass setting equals 1.
 * The second runs whatever that setting says and adds albedo and normal entries for an active
 * denoiser when HasResolved finds none it can use in the list so far.
 */
#include "multipass.h"

#include "utility.h"

namespace brevix::glintwork
{

namespace
{
constexpr Int32 SETTING_MULTIPASS_ON = 5000;
constexpr Int32 DENOISER_INPUTS = 2002;
constexpr Int32 BIT_DISABLED = 4;

struct Row
{
  Int32 enable;
  Int32 resolve;  // 0: always resolved
  Int32 name;
  Int32 aov;
};
constexpr Row ROWS[] = {
  {5050, 5150, 10032, 2},  {5051, 5151, 10033, 3},  {5052, 5152, 10038, 4},  {5053, 5153, 10034, 5},
  {5054, 5154, 10035, 6},  {5055, 5155, 10036, 7},  {5056, 5156, 10037, 8},  {5058, 5158, 10040, 9},
  {5014, 0, 10031, 11},    {5013, 0, 10030, 12},    {5011, 0, 10028, 14},    {5012, 0, 10029, 15},
  {10009, 0, 10041, 27},   {10002, 0, 10045, 16},   {10003, 0, 10046, 17},   {10004, 0, 10047, 18},
  {10005, 0, 10048, 19},   {10006, 0, 10049, 20},   {10007, 0, 10050, 21},   {10008, 0, 10051, 22},
};

// Raw entries do not count. With 5054 on and 5154 off the list holds AOV 6 with noResolve set, so
// this returns false for 6 and SetupMultipass appends a second entry for it; an AOV can therefore
// occur twice in the list.
bool HasResolved(const std::vector<MultipassEntry>& list, Int32 aov)
{
  for (const MultipassEntry& e : list)
    if (e.aov == aov && !e.noResolve)
      return true;
  return false;
}
}  // namespace

Result<std::vector<MultipassEntry>> SetupMultipass(BaseDocument* doc)
{
  const BaseContainer* renderSettings = FindGlintworkVideoPost(doc);
  BREVIX_CHECK_ARGUMENT(renderSettings);
  std::vector<MultipassEntry> list;
  try
  {
    if (renderSettings->GetInt32(SETTING_MULTIPASS_ON) == 1)
      for (const Row& row : ROWS)
        if (renderSettings->GetBool(row.enable))
          list.push_back(MultipassEntry{LoadResourceString(row.name), -1, row.enable, row.aov,
                                        row.resolve != 0 && !renderSettings->GetBool(row.resolve), false});
    VideoPostNode* denoiser = FindHostVideoPost(doc);
    if (denoiser && !denoiser->GetBit(BIT_DISABLED) && denoiser->GetData().GetBool(DENOISER_INPUTS))
    {
      if (!HasResolved(list, 27))
        list.push_back(MultipassEntry{"UnusedAlbedo", -1, 10009, 27, false, true});
      if (!HasResolved(list, 6))
        list.push_back(MultipassEntry{"UnusedNormal", -1, 5054, 6, false, true});
    }
  }
  catch (const std::bad_alloc&)
  {
    return OutOfMemoryError(BREVIX_SOURCE_POS);
  }
  return list;
}

}  // namespace brevix::glintwork
