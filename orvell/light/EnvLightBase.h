#pragma once

#include <orvell/light/LightBase.h>

namespace Orvell
{
// Base of the lights that surround the whole scene from infinitely far away (image-based light,
// sky). Adds the average radiance, which power-based light selection and portals use.
class EnvLightBase : public LightBase
{
public:
    explicit EnvLightBase(LightType type) : LightBase(type) {}
    ~EnvLightBase() override = default;

    bool isEnvLight() const override { return true; }
    // Average radiance of the environment with its scale applied.
    virtual float4 getAverageRadiance() const = 0;
};

// Installs the light services that environment lights and textures provide (texture index,
// lookup, references, sampling and average, and the environment average radiance), keeping the
// other entries as they are.
void installEnvironmentLightServices();
}  // namespace Orvell
