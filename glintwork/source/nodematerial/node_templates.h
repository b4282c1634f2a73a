// The plug-in's own material nodes as host node templates: at module start the description
// database "brevix.glintwork.module" is registered and each node description becomes a template of
// the host's built-in nodes that only the plug-in's node system builds; module end withdraws them.
#pragma once

#include <hostsim/nodes.h>

namespace brevix::glintwork
{
// Registers the database from the module's resource folder and inserts one template per node
// description. On an error nothing stays inserted and the database is unregistered again.
Result<void> RegisterNodeTemplates(const Url& moduleFolder);
// Erases the templates; the database is unregistered once every template is gone.
void UnregisterNodeTemplates();
}  // namespace brevix::glintwork
