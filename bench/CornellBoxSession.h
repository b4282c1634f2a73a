#pragma once
// The sample program's Cornell box in a context of the engine plug-in, with a float colour frame
// buffer bound to the colour AOV, for the benchmarks that render it through the public C
// interface; and the text of a failed call with the context's last error.
#include <Vlm/VelkorLumetra.h>

#include <string>

#include "CornellBox.h"

// "what failed: STATUS (last error)".
inline std::string CornellBoxFailure(const char* what, vlm_int status, vlm_context context)
{
    std::string text = std::string(what) + " failed: " + CornellBoxStatusName(status);
    char last[1024] = {};
    if (context && vlmContextGetInfo(context, 319 /* "lasterror" */, sizeof(last) - 1, last, nullptr) == VLM_SUCCESS &&
        last[0] != '\0')
        text += std::string(" (") + last + ")";
    return text;
}

// The context, the box and the colour frame buffer of one run, deleted in reverse order.
struct CornellBoxSession {
    vlm_context context = nullptr;
    CornellBox box{};
    bool haveBox = false;
    vlm_framebuffer colour = nullptr;

    CornellBoxSession() = default;
    CornellBoxSession(const CornellBoxSession&) = delete;
    CornellBoxSession& operator=(const CornellBoxSession&) = delete;
    ~CornellBoxSession()
    {
        if (context)
            vlmContextSetAOV(context, VLM_AOV_COLOR, nullptr);
        if (haveBox)
            CornellBoxDestroy(context, &box);
        if (colour)
            vlmObjectDelete(colour);
        if (context)
            vlmObjectDelete(context);
    }

    // A context of the plug-in at enginePath with the creation flags, the box for size x size
    // pixels and the colour frame buffer: empty, or the first failure.
    std::string open(const std::string& enginePath, vlm_uint flags, vlm_uint size)
    {
        const vlm_int plugin = vlmRegisterPlugin(enginePath.c_str());
        if (plugin < 0)
            return "cannot load the engine plug-in " + enginePath;
        vlm_int status = vlmCreateContext(VLM_API_VERSION, &plugin, 1, flags, nullptr, nullptr, &context);
        if (status != VLM_SUCCESS)
            return CornellBoxFailure("vlmCreateContext", status, nullptr);
        char error[256] = {};
        status = CornellBoxCreate(context, size, size, &box, error, sizeof(error));
        if (status != VLM_SUCCESS)
            return CornellBoxFailure(error, status, context);
        haveBox = true;
        const vlm_framebuffer_format format = {4, VLM_COMPONENT_TYPE_FLOAT32};
        const vlm_framebuffer_desc desc = {size, size};
        if ((status = vlmContextCreateFrameBuffer(context, format, &desc, &colour)) != VLM_SUCCESS ||
            (status = vlmContextSetAOV(context, VLM_AOV_COLOR, colour)) != VLM_SUCCESS)
            return CornellBoxFailure("render set-up", status, context);
        return {};
    }
};
