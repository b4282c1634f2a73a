// Creation of the engine objects that the engine interface makes itself.

#include <orvell/orvell/ObjectApi.h>

#include <orvell/orvell/ApiImpl.h>
#include <orvell/orvell/CallGuard.h>

#include <orvell/light/AnalyticLights.h>
#include <orvell/light/GonioPhotometricLight.h>
#include <orvell/posteffect/SmallEffects.h>
#include <orvell/scene/Camera.h>
#include <orvell/scene/DataBuffer.h>

#include <orvellcommon/base/Assert.h>

#include <memory>

namespace Orvell
{
namespace
{
// Deletes a new object (count 0) unless it is handed out.
struct NewObject
{
    template <class T>
    void operator()(T* object) const
    {
        object->release();
    }
};
template <class T>
using NewObjectPtr = std::unique_ptr<T, NewObject>;

template <class T>
T* named(T* object, const char* name)
{
    NewObjectPtr<T> held(object);
    if (name != nullptr)
        held->setName(name);
    return held.release();
}
}  // namespace

Camera* CreateCamera(Api* /*api*/, const char* name)
{
    return callGuarded<Camera*>(nullptr, [&] { return named(new Camera(), name); });
}

LightBase* CreateLight(Api* /*api*/, const char* name, s32 kind)
{
    return callGuarded<LightBase*>(nullptr, [&]() -> LightBase* {
        switch (kind)
        {
        case 0:
            return named<LightBase>(new PointLight(), name);
        case 1:
            return named<LightBase>(new SpotLight(), name);
        case 2:
            return named<LightBase>(new DirectionalLight(), name);
        case 6:
            return named<LightBase>(new GonioPhotometricLight(), name);
        default:
            return nullptr;
        }
    });
}

PostEffectBase* CreatePostEffect(Api* /*api*/, const char* /*name*/, s32 kind)
{
    return callGuarded<PostEffectBase*>(nullptr, [&]() -> PostEffectBase* {
        switch (kind)
        {
        case 1:
            return new DownSamplerGpu();
        case 2:
            return new NormalizationFilterGpu();
        case 4:
            return new GammaCorrectionFilterGpu();
        case 6:
            return new NormalizationFilterShadow();
        case 0:
        case 3:
        case 5:
        case 7:
            OV_ASSERT(false, "not implemented", 5);
            return nullptr;
        default:
            return nullptr;
        }
    });
}

DataBuffer* CreateDataBuffer(Api* api, const char* /*name*/, const void* data, s32 count, s32 elementType,
                             s32 channels)
{
    return callGuarded<DataBuffer*>(nullptr, [&]() -> DataBuffer* {
        ApiImpl* impl = getImpl(api);
        OV_ASSERT(impl != nullptr && impl->getDataBufferManager() != nullptr, "engine has no state",
                  OV_ERROR_NO_OBJECT);
        OV_ASSERT(count >= 0, "negative element count", OV_ERROR_NO_OBJECT);
        OV_ASSERT(channels > 0, "channels must be positive", OV_ERROR_NO_OBJECT);
        OV_ASSERT(elementType >= 0, "unknown element type", OV_ERROR_NO_OBJECT);
        u64 bytes = 0;
        OV_ASSERT(DataBuffer::computeByteCount(u64(count), u32(channels), &bytes), "size too large",
                  OV_ERROR_NO_OBJECT);
        OV_ASSERT(data != nullptr || bytes == 0, "data is 0", OV_ERROR_NULL);
        NewObjectPtr<DataBuffer> buffer(new DataBuffer(u32(channels), u32(elementType)));
        buffer->resize(bytes);
        if (bytes > 0)
            buffer->setData(data, bytes);
        // Registration is the last step, so a failure leaves nothing registered.
        impl->getDataBufferManager()->add(buffer.get());
        return buffer.release();
    });
}
}  // namespace Orvell
