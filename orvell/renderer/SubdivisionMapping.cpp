// The subdivision level a shape needs for how large its faces appear in the picture.

#include <orvell/renderer/Renderer.h>

#include <orvell/framebuffer/FrameBuffer.h>
#include <orvell/orvell/Api.h>
#include <orvell/orvell/ObjectApi.h>
#include <orvell/orvell/VolumeApi.h>
#include <orvell/scene/Camera.h>
#include <orvell/shape/ShapeBase.h>

#include <scenegraph/HxException.h>

namespace Orvell
{
void Renderer::ShapeAutoAdaptSubdivisionFactor(ApiNode* shape, ApiNode* camera, ApiNode* frameBuffer,
                                               std::int32_t factor)
{
    Api* api = m_api.get();
    if (api == nullptr || shape == nullptr || camera == nullptr)
        return;
    // The picture's size is that of the colour frame buffer (AOV slot 0; "Invalid null framebuffer"
    // without one); the frame buffer argument is not consulted.
    (void)frameBuffer;
    auto* target = dynamic_cast<FrameBufferBase*>(FindEngineObject(colourFrameBuffer()));
    if (target == nullptr)
        throw HxException(RENDERER_SOURCE, __LINE__, VLM_ERROR_INVALID_OBJECT, "Invalid null framebuffer",
                          m_nodeContext);
    auto* engineShape = dynamic_cast<ShapeBase*>(FindEngineObject(shape));
    auto* engineCamera = dynamic_cast<Camera*>(FindEngineObject(camera));
    if (engineShape == nullptr || engineCamera == nullptr)
        return;
    autoAdaptSubdivisionFactor(factor, engineCamera, target, engineShape);
    float level[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    get4f(api, engineShape, "subd", level);
    shape->SetProperty<unsigned int>(1033, static_cast<unsigned int>(level[0]));
}
}  // namespace Orvell
