// The ports of the node space's nodes and the values listed for them, declared as interned ids
// when the module loads: a port id is the node id, ".", and the port name (full form) or the port
// name alone (short form, one id whatever node has it); a value list is a list of short ids, or
// the id of the registry whose entries are the values.
#pragma once

#include <hostsim/core.h>

#include <vector>

namespace brevix::glintwork
{

struct DeclaredPort
{
  Id id;
  std::vector<Id> values;  // the declared values in order; empty when none are declared
  Id valueRegistry;        // the registry whose entries are the values ("blendmode", "noisetype")
};

struct DeclaredNode
{
  Id node;
  std::vector<DeclaredPort> ports;
};

// The nodes of the node space with their declared ports, interned on first use.
const std::vector<DeclaredNode>& DeclaredNodePorts();
// The declared port of a node by its id; null when the node declares no such port.
const DeclaredPort* FindDeclaredPort(Id node, Id port);
// Port ids declared beyond the nodes' lists ("distance" and one full id of the volume scattering).
const std::vector<Id>& FurtherPortIds();
// The allowed type ids of the four "datatype" port declarations, in order.
const std::vector<std::vector<Id>>& DatatypePortDeclarations();

}  // namespace brevix::glintwork
