#include <orvell/light/LightServices.h>

namespace Orvell
{
namespace
{
LightServices& services()
{
    static LightServices s = {};
    return s;
}
}  // namespace

const LightServices& getLightServices() { return services(); }

void setLightServices(const LightServices& s) { services() = s; }
}  // namespace Orvell
