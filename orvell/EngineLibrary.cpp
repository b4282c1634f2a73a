// The engine library is assembled from its area folders (see CMakeLists.txt); this file gives the
// target a source of its own so that it exists before any area joins.
