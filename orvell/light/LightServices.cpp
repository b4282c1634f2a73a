#include <orvell/light/LightServices.h>

#include <mutex>

namespace Orvell
{
namespace
{
LightServices& services()
{
    static LightServices s = {};
    return s;
}

std::mutex& installMutex()
{
    static std::mutex m;
    return m;
}

// Writes an entry only when it changes: lights on other threads read the entries without a lock,
// and every engine start-up installs the same functions again.
template <typename F>
void installEntry(F& installed, F given)
{
    if (given != nullptr && installed != given)
        installed = given;
}
}  // namespace

const LightServices& getLightServices() { return services(); }

void setLightServices(const LightServices& s)
{
    std::lock_guard<std::mutex> lock(installMutex());
    services() = s;
}

void installLightServices(const LightServices& given)
{
    std::lock_guard<std::mutex> lock(installMutex());
    LightServices& s = services();
    installEntry(s.rayTriangleIntersect, given.rayTriangleIntersect);
    installEntry(s.getTextureIndex, given.getTextureIndex);
    installEntry(s.getTexture, given.getTexture);
    installEntry(s.addTextureRef, given.addTextureRef);
    installEntry(s.releaseTexture, given.releaseTexture);
    installEntry(s.sampleTexture, given.sampleTexture);
    installEntry(s.getTextureAverage, given.getTextureAverage);
    installEntry(s.getAverageRadiance, given.getAverageRadiance);
}
}  // namespace Orvell
