#pragma once

// The scene-graph classes are shared by the API library and the engine plug-in, two shared
// libraries that are both built with hidden symbols by default. Everything that crosses that
// boundary (exceptions caught by type, classes used with dynamic_cast, typeinfo and vtables of
// the property and graph classes) must keep default visibility, so that both sides agree on it.
#if defined(__GNUC__) || defined(__clang__)
#define HX_SG_VISIBLE __attribute__((visibility("default")))
#else
#define HX_SG_VISIBLE
#endif
