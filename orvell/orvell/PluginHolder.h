#pragma once
// The optional outside plug-in library. A plug-in can hand each new render context a world factory of
// its own. Loading is opt-in: only with OV_ENABLE_PLUGIN=1, and only from the absolute path of
// "libOrvellPlugin64D.so" beside the engine library, never from the current directory or the
// loader's search path.

#include <orvellcommon/base/Types.h>

#include <string>

namespace Orvell
{
class Api;
class WorldFactoryBase;

// The plug-in object as the engine calls it (the operations keep this order).
class Plugin
{
public:
    virtual const char* getName() = 0;
    // A world factory for a new render context, or null to keep the context's own.
    virtual WorldFactoryBase* createWorldFactory(Api* api) = 0;
    // Ends the object; the engine does not touch it afterwards. The engine passes 1.
    virtual void release(s32 flag) = 0;

protected:
    ~Plugin() = default;
};

// The library entry: a new plug-in object, or null.
typedef Plugin* (*CreatePluginFunc)();
constexpr const char* PLUGIN_ENTRY_NAME = "ovCreatePlugin";
constexpr const char* PLUGIN_FILE_NAME = "libOrvellPlugin64D.so";
constexpr const char* PLUGIN_ENABLE_VARIABLE = "OV_ENABLE_PLUGIN";

class PluginHolder
{
public:
    // No plug-in.
    PluginHolder() = default;
    // Loads the library at an absolute path and asks its entry for a plug-in object. A null path
    // loads nothing; a relative path is refused (logged under Error). "Plugin Loaded: %s\n" is
    // logged with the object's name.
    explicit PluginHolder(const char* path);
    // Unloads what it still holds.
    ~PluginHolder();
    PluginHolder(const PluginHolder&) = delete;
    PluginHolder& operator=(const PluginHolder&) = delete;
    // Takes over the other holder's library and object (this holder's are unloaded first).
    PluginHolder& operator=(PluginHolder&& other) noexcept;

    // Releases the plug-in object (release(1)) and frees the library.
    void unload();

    Plugin* getPlugin() const { return m_plugin; }
    void* getModule() const { return m_module; }

    // The plug-in path the engine state loads: the absolute path of PLUGIN_FILE_NAME in the directory
    // of the module that holds the engine code, when PLUGIN_ENABLE_VARIABLE is "1"; else empty.
    static std::string resolveEnginePluginPath();

private:
    Plugin* m_plugin = nullptr;
    void* m_module = nullptr;
};
}  // namespace Orvell
