// The engine plug-in library: its contents come whole from the engine library; its exported entry
// points are defined with the renderer object.
