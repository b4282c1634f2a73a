// A library without the plug-in entry.
extern "C" __attribute__((visibility("default"))) int testPluginNoEntryMarker()
{
    return 7;
}
