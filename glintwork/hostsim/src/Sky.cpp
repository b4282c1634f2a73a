// The analytic physical sky of the headless host.
#include "hostsim/sky.h"

#include <algorithm>
#include <mutex>
#include <set>

namespace brevix
{

namespace
{
// Holds the addresses of the materials between InitSkyRender and FreeSkyRender. It owns none of
// them, so the two calls must be paired while the material lives.
struct SkyState
{
  std::mutex mutex;
  std::set<const BaseMaterial*> initialised;
};
SkyState& Skies()
{
  static auto* s = new SkyState;
  return *s;
}
bool IsInitialised(const BaseMaterial* sky)
{
  std::lock_guard<std::mutex> lock(Skies().mutex);
  return Skies().initialised.count(sky) != 0;
}
}  // namespace

Int32 InitSkyRender(BaseMaterial& sky, const InitRenderStruct& irs)
{
  (void)irs;
  if (sky.GetType() != TYPE_SKY_MATERIAL)
    return INITRENDERRESULT_UNKNOWNERROR;
  std::lock_guard<std::mutex> lock(Skies().mutex);
  Skies().initialised.insert(&sky);
  return INITRENDERRESULT_OK;
}

// Component 1 of the direction is the height. A material that was not initialised gives a zero
// vector.
Vec3 EvaluateSky(const BaseMaterial& sky, const Vec3& direction)
{
  if (!IsInitialised(&sky))
    return Vec3{};
  const BaseContainer& data = sky.GetData();
  const Float64 up = std::clamp(direction[1], -1.0, 1.0);
  if (up < 0)
    return data.GetVector(SKY_GROUND_COLOR, Vec3{{0.2, 0.2, 0.2}});
  const Vec3 zenith = data.GetVector(SKY_ZENITH_COLOR, Vec3{{0.2, 0.4, 1.0}});
  const Vec3 horizon = data.GetVector(SKY_HORIZON_COLOR, Vec3{{0.8, 0.9, 1.0}});
  // Blends linearly from horizon to zenith: with the default colours and a height of 0.5 the
  // result is (0.5, 0.65, 1.0).
  Vec3 c;
  for (int i = 0; i < 3; ++i)
    c[i] = horizon[i] + (zenith[i] - horizon[i]) * up;
  return c;
}

void FreeSkyRender(BaseMaterial& sky)
{
  std::lock_guard<std::mutex> lock(Skies().mutex);
  // Erasing an address that is not in the set does nothing, so a repeated call is harmless.
  Skies().initialised.erase(&sky);
}

}  // namespace brevix

namespace hostsim
{
bool IsSkyRenderInitialized(const BaseMaterial* sky) { return IsInitialised(sky); }
}  // namespace hostsim
