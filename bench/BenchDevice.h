#pragma once
// The OpenCL device of a benchmark program: created once, null when the machine has none.

#include <cmx/Device.h>
#include <orvellcommon/base/Log.h>

inline cmx::Device* openClDevice()
{
    static cmx::Device* device = [] {
        Orvell::setDebugPrintEnabled(false);
        if (!cmx::initializeDeviceType(cmx::TYPE_CL))
            return static_cast<cmx::Device*>(nullptr);
        cmx::DeviceConfig config;
        cmx::Device* d = cmx::createDevice(cmx::TYPE_CL, &config);
        if (d != nullptr && !d->hasContext())
        {
            cmx::deleteDevice(d);
            d = nullptr;
        }
        return d;
    }();
    return device;
}
