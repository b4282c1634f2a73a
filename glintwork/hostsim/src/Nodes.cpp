// Node descriptions, graphs with their change log, the constant evaluator and node spaces.
#include "hostsim/nodes.h"
#include "hostsim/files.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <set>
#include <sstream>

namespace brevix
{

Int NodeDescription::GetInputCount() const
{
  return std::count_if(ports.begin(), ports.end(), [](const PortDescription& p) { return p.input; });
}

Int NodeDescription::GetOutputCount() const
{
  return static_cast<Int>(ports.size()) - GetInputCount();
}

// Both id and direction must match, because an input and an output of one node may share an id.
// The pointer leads into the `ports` vector and dangles once that vector grows.
PortDescription* NodeDescription::FindPort(Id portId, bool input)
{
  for (PortDescription& p : ports)
    if (p.id == portId && p.input == input) return &p;
  return nullptr;
}

const PortDescription* NodeDescription::FindPort(Id portId, bool input) const
{
  // The cast is sound because the other overload only reads; the result is const again for the
  // caller.
  return const_cast<NodeDescription*>(this)->FindPort(portId, input);
}

PortDescription* PortDescription::FindChild(Id childId)
{
  for (PortDescription& c : children)
    if (c.id == childId) return &c;
  return nullptr;
}

const PortDescription* PortDescription::FindChild(Id childId) const
{
  return const_cast<PortDescription*>(this)->FindChild(childId);
}

Result<void> PortDescription::SetDefaultValue(const Data& value)
{
  if (list || !input)
    return IllegalArgumentError(BREVIX_SOURCE_POS, "The port " + id.GetString() + " takes no default value");
  // Enumeration ports come first because their values are ids while `type` is the enumeration
  // type, so the type comparison below would refuse each valid value. A port without a type
  // accepts a value of whatever type.
  if (!enumValues.empty())
  {
    auto v = value.Get<Id>();
    if (!v || std::find(enumValues.begin(), enumValues.end(), v.GetValue().GetString()) == enumValues.end())
      return IllegalArgumentError(BREVIX_SOURCE_POS, "Not a value of the port's enumeration: " + value.ToString());
  }
  else if (type && value.GetType() != type)
    return IllegalArgumentError(BREVIX_SOURCE_POS,
                                FormatString("The default of @ must be of type @", id.GetString(), type->GetId().GetString()));
  defaultValue = value;
  return OK();
}

// ---------------------------------------------------------------------------------------------
// Description text format
// ---------------------------------------------------------------------------------------------

namespace
{

// Builds a vector of FLOAT64 components. Null means that the parametric type is not registered or
// could not be instantiated with this count.
const DataType* VectorType(const char* parametric, Int count)
{
  auto type = GetParametricType(Id(parametric));
  if (!type)
    return nullptr;
  auto instance = type.GetValue()->Instantiate(GetDataType(DataKind::FLOAT64), count);
  return instance ? instance.GetValue() : nullptr;
}

// Null stands both for an unknown name and for a vector type the host lacks; the parser reports
// either as an unknown type.
const DataType* TypeByName(const String& name)
{
  if (name == "bool") return GetDataType(DataKind::BOOL);
  if (name == "int") return GetDataType(DataKind::INT64);
  if (name == "float") return GetDataType(DataKind::FLOAT64);
  if (name == "string") return GetDataType(DataKind::STRING);
  if (name == "id") return GetDataType(DataKind::ID);
  if (name == "vec2") return VectorType("brevix.parametrictype.vec", 2);
  if (name == "vec3") return VectorType("brevix.parametrictype.vec", 3);
  if (name == "col3") return VectorType("brevix.parametrictype.col", 3);
  if (name == "col4") return VectorType("brevix.parametrictype.col", 4);
  return nullptr;
}

// The enumeration type of an enumeration port: one type per list of values, named after them
// ("brevix.datatype.enum<add|subtract>"), whose enumerators are the values in order. Values written
// to such a port stay ids.
const DataType* EnumerationType(const std::vector<String>& values)
{
  EnumInfo info;
  info.name = "brevix.datatype.enum<";
  for (size_t i = 0; i < values.size(); ++i)
  {
    info.name += (i ? "|" : "") + values[i];
    info.values.emplace_back(static_cast<Int64>(i), values[i]);
  }
  info.name += ">";
  // The name spells out the values in order, so equal lists share one type and "b|a" is a
  // different type from "a|b". A name already taken by a type that is not an enumeration gives
  // null.
  if (const DataType* known = FindDataType(Id(info.name)))
    return known->GetKind() == DataKind::ENUM ? known : nullptr;
  Result<const DataType*> declared = DeclareEnum(info);
  if (declared)
    return declared.GetValue();
  const DataType* raced = FindDataType(Id(info.name));  // declared by another thread meanwhile
  return raced && raced->GetKind() == DataKind::ENUM ? raced : nullptr;
}

// Turns the default text of a port line into a value of `type`. The whole text must fit the type,
// and kinds without a case here, enumerations among them, give nullopt.
std::optional<Data> ParseValue(const DataType* type, const String& text)
{
  switch (type->GetKind())
  {
    case DataKind::BOOL:
      if (text == "true") return Data(true);
      if (text == "false") return Data(false);
      return std::nullopt;
    case DataKind::INT64:
    {
      char* end = nullptr;
      long long v = std::strtoll(text.c_str(), &end, 10);
      // The first test catches text without a number, the second trailing characters: "12" gives
      // 12, while "12x" leaves `end` at the x and is refused.
      if (end == text.c_str() || *end) return std::nullopt;
      return Data(static_cast<Int64>(v));
    }
    case DataKind::FLOAT64:
    {
      char* end = nullptr;
      double v = std::strtod(text.c_str(), &end);
      if (end == text.c_str() || *end) return std::nullopt;
      return Data(v);
    }
    case DataKind::STRING: return Data(text);
    case DataKind::ID: return Data(Id(text));
    case DataKind::VECTOR:
    {
      Vec4 c;
      std::stringstream in(text);
      String part;
      Int n = 0;
      while (std::getline(in, part, ','))
      {
        // Checked before the component is written, so a surplus part cannot go past the type's
        // count. For vec3, "1,2,3" ends with n at 3, "1,2,3,4" stops here, and "1,2" fails the
        // comparison after the loop.
        if (n >= type->GetCount()) return std::nullopt;
        char* end = nullptr;
        c[static_cast<int>(n)] = std::strtod(part.c_str(), &end);
        // strtod skips leading blanks but not trailing ones, so "1, 2" is accepted and "1 ,2" is
        // not.
        if (end == part.c_str() || *end) return std::nullopt;
        ++n;
      }
      if (n != type->GetCount()) return std::nullopt;
      auto v = Data::MakeVector(type, c);
      if (!v) return std::nullopt;
      return v.GetValue();
    }
    default: return std::nullopt;
  }
}

}  // namespace

Result<std::vector<NodeDescription>> ParseNodeDescriptions(const String& text, const String& sourceName)
{
  // `current` holds the node between its "node" and "end" lines and moves into `out` at "end". The
  // first error returns at once, so the nodes parsed before it are discarded too.
  std::vector<NodeDescription> out;
  std::optional<NodeDescription> current;
  std::istringstream in(text);
  String line;
  Int lineNumber = 0;
  auto fail = [&](const String& why) {
    return IllegalArgumentError(BREVIX_SOURCE_POS, FormatString("@, line @: @", sourceName, lineNumber, why));
  };
  while (std::getline(in, line))
  {
    ++lineNumber;
    std::istringstream words(line);
    String word;
    // Blank lines and lines whose first word begins with # are skipped, but they still count in
    // the line number shown by errors.
    if (!(words >> word) || word[0] == '#')
      continue;
    if (word == "node")
    {
      if (current) return fail("\"node\" inside a node");
      String id, classification;
      if (!(words >> id >> classification)) return fail("expected: node <id> <classification>");
      current = NodeDescription{};
      current->id = Id(id);
      current->classification = classification;
    }
    else if (word == "info")
    {
      if (!current) return fail("info outside a node");
      String classification;
      if (!(words >> classification)) return fail("expected: info <classification>");
      current->infoClassification = classification;
    }
    else if (word == "in" || word == "out")
    {
      if (!current) return fail("port outside a node");
      PortDescription port;
      port.input = word == "in";
      String id, type;
      if (!(words >> id >> type)) return fail("expected: " + word + " <port id> <type>");
      // A path names a child of a list port declared before.
      std::vector<PortDescription>* siblings = &current->ports;
      // For "a/b/c" the parts are a, b and c: the walk finds port a, then its child b, and stops
      // before the last part. The new port c goes into b's children, and b must be a list.
      if (id.find('/') != String::npos)
      {
        if (!port.input) return fail("an output port has no child ports");
        std::vector<String> parts;
        std::stringstream path(id);
        for (String part; std::getline(path, part, '/');) parts.push_back(part);
        // getline yields no empty part after a final slash, so "a/" would pass as "a" without the
        // test of the last character. Doubled or leading slashes show up as empty parts.
        if (id.back() == '/' || std::find(parts.begin(), parts.end(), String()) != parts.end())
          return fail("malformed port path " + id);
        PortDescription* parent = current->FindPort(Id(parts[0]));
        for (size_t i = 1; parent && i + 1 < parts.size(); ++i) parent = parent->FindChild(Id(parts[i]));
        if (!parent) return fail("no port " + id.substr(0, id.find_last_of('/')) + " declared before " + id);
        if (!parent->list) return fail("the port " + id.substr(0, id.find_last_of('/')) + " is not a list");
        // This points into the description being built. It stays valid because nothing is added to
        // those vectors before the push_back that ends this port.
        siblings = &parent->children;
        id = parts.back();
      }
      port.id = Id(id);
      // Siblings are compared by id and direction, so an input and an output may have the same
      // name.
      for (const auto& p : *siblings)
        if (p.id == port.id && p.input == port.input) return fail("port " + id + " declared twice");
      // Three forms are not looked up by name: "list" marks a list port, "enum:" carries its
      // values, and "template" leaves the type null, to be answered per node through its template
      // parameter in GetAttribute.
      if (type == "list")
        port.list = true;
      else if (type.rfind("enum:", 0) == 0)
      {
        // "enum:add|subtract" gives the values add and subtract; empty parts are dropped. The
        // first value is the default unless the line names another one.
        std::stringstream values(type.substr(5));
        String v;
        while (std::getline(values, v, '|'))
          if (!v.empty()) port.enumValues.push_back(v);
        if (port.enumValues.empty()) return fail("an enumeration without values");
        port.type = EnumerationType(port.enumValues);
        if (!port.type) return fail("no enumeration type for " + type);
        port.defaultValue = Data(Id(port.enumValues.front()));
      }
      else if (type != "template")
      {
        port.type = TypeByName(type);
        if (!port.type) return fail("unknown type " + type);
      }
      String rest;
      std::getline(words, rest);
      // Trailing markers, then the default (the rest of the line).
      for (bool again = true; again;)
      {
        // Markers are taken off the end until a pass finds none, so they may come in either order.
        // From "add templateparameter" the marker is cut and "add" remains as the default. The
        // blank required before a marker keeps a default that merely ends in such a word whole.
        again = false;
        while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\t' || rest.back() == '\r')) rest.pop_back();
        for (const char* marker : {"templateparameter", "constantparameter"})
        {
          const String m(marker);
          if (rest.size() >= m.size() && rest.compare(rest.size() - m.size(), m.size(), m) == 0 &&
              (rest.size() == m.size() || rest[rest.size() - m.size() - 1] == ' '))
          {
            (m == "templateparameter" ? port.templateParameter : port.constantParameter) = true;
            rest.erase(rest.size() - m.size());
            again = true;
          }
        }
      }
      rest.erase(0, rest.find_first_not_of(" \t"));
      if (!rest.empty())
      {
        if (port.list) return fail("a list port takes no default");
        if (!port.input) return fail("an output port takes no default");
        if (!port.type) return fail("a template-typed port takes no default");
        // Enumerations are checked against their own list, because ParseValue has no case for
        // their type.
        if (!port.enumValues.empty())
        {
          if (std::find(port.enumValues.begin(), port.enumValues.end(), rest) == port.enumValues.end())
            return fail("default " + rest + " is not a value of the enumeration");
          port.defaultValue = Data(Id(rest));
        }
        else
        {
          auto value = ParseValue(port.type, rest);
          if (!value) return fail("malformed default " + rest);
          port.defaultValue = *value;
        }
      }
      siblings->push_back(std::move(port));
    }
    else if (word == "end")
    {
      if (!current) return fail("\"end\" outside a node");
      out.push_back(std::move(*current));
      current.reset();
    }
    else
      return fail("unknown keyword " + word);
  }
  // A file that stops inside a node is refused instead of losing that node silently.
  if (current) return fail("node " + current->id.GetString() + " has no \"end\"");
  return out;
}

Result<std::vector<NodeDescription>> LoadNodeDescriptions(const Url& file)
{
  const String path = file.GetSystemPath();
  if (path.empty())
    return IllegalArgumentError(BREVIX_SOURCE_POS, "Not a local file: " + file.GetText());
  // Binary mode leaves carriage returns in the text. The parser copes with them: word extraction
  // treats them as white space, and the trimming of `rest` removes them before a default is read.
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return Error(ErrorKind::IO, "Cannot read " + path, BREVIX_SOURCE_POS);
  std::stringstream text;
  text << in.rdbuf();
  return ParseNodeDescriptions(text.str(), path);
}

Registry<std::shared_ptr<const NodeDescription>>& BuiltinNodesRegistry()
{
  // The registry is allocated once and not deleted, so code that runs during static destruction
  // can still reach it. The other registries below are built the same way.
  static auto* registry = new Registry<std::shared_ptr<const NodeDescription>>(Id("brevix.node.registry.builtinnodes"));
  return *registry;
}


// ---------------------------------------------------------------------------------------------
// Graph store
// ---------------------------------------------------------------------------------------------

struct Element
{
  Int32 kind = 0;
  Id id;
  // Elements refer to each other by key, not by pointer, so a handle or link can be checked with
  // Find after its target is gone.
  UInt64 parent = 0;
  std::vector<UInt64> children;
  DataDictionary attributes;
  Data value;                              // input ports: the value set, else the default
  // Borrowed from the description that the owning node holds in `description`, which must live as
  // long as the node's ports do. It is null for ports made by AddChildPort.
  const PortDescription* port = nullptr;   // ports: their description
  std::shared_ptr<const NodeDescription> description;  // nodes made from a template
  UInt64 source = 0;                       // input ports: the feeding output port
  std::vector<UInt64> targets;             // output ports: the input ports they feed
};

struct GraphImpl
{
  // Recursive because methods that hold it call others that lock again: AddNode, for one, calls
  // IsValid and Remove on its new node.
  mutable std::recursive_mutex mutex;
  std::map<UInt64, Element> elements;  // 0 is the root
  // Keys only rise and are not reused, so a handle to an erased element stays invalid instead of
  // coming to mean a newer element.
  UInt64 next = 1;
  // The number of the last transaction that closed with changes.
  UInt64 stamp = 0;
  UInt64 logStart = 0;  // the log holds every change after this stamp
  bool inTransaction = false;
  struct Change { UInt64 stamp; UInt64 element; UInt32 flags; };
  std::vector<Change> log;
  std::map<UInt64, GraphObserver> observers;
  UInt64 nextObserver = 1;
  NodeSystemClassRef system;
  DataDictionary nodeSpaceContext;

  // The root is a node at key 0. Zero can therefore also mean "none" in `source` and in the result
  // of Child, since the root is neither a port nor a child.
  GraphImpl() { elements[0].kind = NODE_KIND_NODE; }

  // Changes are logged under the stamp the open transaction will get. At stamp 4 they carry 5, and
  // GetChanges leaves them out until Commit or Rollback raises the stamp to 5.
  void Record(UInt64 element, UInt32 flags) { log.push_back({stamp + 1, element, flags}); }

  const Element* Find(UInt64 n) const
  {
    auto it = elements.find(n);
    return it == elements.end() ? nullptr : &it->second;
  }

  // `parent` must exist, because operator[] would otherwise create an empty element for it.
  // Nothing is logged here; callers record the change that fits. The reference `e` survives later
  // insertions, as std::map does not move its entries.
  UInt64 Add(UInt64 parent, Int32 kind, Id id)
  {
    const UInt64 n = next++;
    Element& e = elements[n];
    e.kind = kind;
    e.id = id;
    e.parent = parent;
    elements[parent].children.push_back(n);
    return n;
  }

  // `mask` is tested as bits, so one call can accept several kinds. The result is the first match
  // in child order, or 0.
  UInt64 Child(UInt64 parent, Id id, Int32 mask) const
  {
    const Element* p = Find(parent);
    if (p)
      for (UInt64 c : p->children)
        if (Find(c)->id == id && (Find(c)->kind & mask)) return c;
    return 0;
  }

  // Climbs the parents until it meets a node; from a child port that means passing its list port
  // and the port list first. A node returns its own key.
  UInt64 OwnerNode(UInt64 n) const
  {
    while (n != 0 && Find(n)->kind != NODE_KIND_NODE) n = Find(n)->parent;
    return n;
  }

  // Builds the path from the root down. Input in1 of node mix in group g is "g/mix<in1", and a
  // child port c of it is "g/mix<in1/c". The root's path is empty.
  String Path(UInt64 n) const
  {
    if (n == 0) return {};
    const Element* e = Find(n);
    const String parent = Path(e->parent);
    switch (e->kind)
    {
      case NODE_KIND_INPUTS: return parent + "<";
      case NODE_KIND_OUTPUTS: return parent + ">";
      case NODE_KIND_INPORT:
      case NODE_KIND_OUTPORT:
        // A child port follows its port after "/".
        return Find(e->parent)->kind == NODE_KIND_INPORT ? parent + "/" + e->id.GetString() : parent + e->id.GetString();
      default: return parent.empty() ? e->id.GetString() : parent + "/" + e->id.GetString();
    }
  }

  // Keeps both ends of a wire in step: the output's target list and the input's `source`. Both
  // changes are logged while `source` still names the output, and an unfed input is left alone
  // without a log entry.
  void Unwire(UInt64 inport)
  {
    Element& in = elements[inport];
    if (!in.source) return;
    auto& t = elements[in.source].targets;
    t.erase(std::remove(t.begin(), t.end(), inport), t.end());
    Record(in.source, MODIFIED_OUTPUT_CONNECTION);
    Record(inport, MODIFIED_INPUT_CONNECTION);
    in.source = 0;
  }

  void Erase(UInt64 n)
  {
    Element& e = elements[n];
    // Children go first, so wires of ports deep in a node are cut while the elements at both ends
    // exist. Erase does not take `n` out of its parent's child list; callers do that before.
    for (UInt64 c : std::vector<UInt64>(e.children)) Erase(c);
    if (e.kind == NODE_KIND_INPORT) Unwire(n);
    // Unwire removes entries from this same target list, so the loop needs its own copy.
    if (e.kind == NODE_KIND_OUTPORT)
      for (UInt64 t : std::vector<UInt64>(e.targets)) Unwire(t);
    elements.erase(n);
  }

  // Gives node `n` the port lists of `description`; an input port found in `kept` (same id and
  // port type as before) keeps that value, the others start at their default.
  void BuildPorts(UInt64 n, const std::shared_ptr<const NodeDescription>& description,
                  const std::map<Id, std::pair<const DataType*, Data>>& kept)
  {
    // Storing the description first gives the node its share in the object that the `port`
    // pointers set below lead into.
    elements[n].description = description;
    const UInt64 inputs = Add(n, NODE_KIND_INPUTS, Id("<"));
    const UInt64 outputs = Add(n, NODE_KIND_OUTPUTS, Id(">"));
    for (const PortDescription& port : description->ports)
    {
      const UInt64 e = Add(port.input ? inputs : outputs, port.input ? NODE_KIND_INPORT : NODE_KIND_OUTPORT, port.id);
      elements[e].port = &port;
      elements[e].value = port.defaultValue;
      auto old = kept.find(port.id);
      // Types are compared as pointers. A float input holding 0.5 keeps it if the new port of that
      // id is still float, and starts at the new default if it became vec3. An enumeration whose
      // values changed is another type and starts over as well.
      if (port.input && old != kept.end() && old->second.first == port.type)
        elements[e].value = old->second.second;
      BuildChildPorts(e, port);
    }
  }

  // The declared child ports of a list port, with their defaults.
  void BuildChildPorts(UInt64 parent, const PortDescription& port)
  {
    // Recurses because a child may itself be a list with declared children.
    for (const PortDescription& child : port.children)
    {
      const UInt64 c = Add(parent, NODE_KIND_INPORT, child.id);
      elements[c].port = &child;
      elements[c].value = child.defaultValue;
      BuildChildPorts(c, child);
    }
  }

  // Whether `node` lies upstream of `target` (the node fed by a new wire would close a cycle).
  bool Upstream(UInt64 node, UInt64 target, std::set<UInt64>& seen) const
  {
    if (node == target) return true;
    // A node met before was already searched without finding `node`, so it answers false. This
    // keeps branches that join again from being walked more than once.
    if (!seen.insert(target).second) return false;
    const Element* t = Find(target);
    for (UInt64 list : t->children)
      if (Find(list)->kind == NODE_KIND_INPUTS)
        for (UInt64 p : Find(list)->children)
          if (Find(p)->source && Upstream(node, OwnerNode(Find(p)->source), seen)) return true;
    return false;
  }

  Result<Data> Constant(UInt64 n, std::set<UInt64>& active) const;
};

// An input port passes on its source's constant or, unwired, its own value; an output port gathers
// its node's inputs and hands them to the evaluator registered for the node's template. An
// arithmetic node set to add, with in1 at 2 and in2 fed by a value node holding 3, gives 5. Empty
// data means "not constant" and is distinct from an error.
Result<Data> GraphImpl::Constant(UInt64 n, std::set<UInt64>& active) const
{
  const Element* e = Find(n);
  if (e->kind == NODE_KIND_INPORT)
    return e->source ? Constant(e->source, active) : Result<Data>(e->value);
  if (e->kind != NODE_KIND_OUTPORT)
    return Data();
  const UInt64 node = OwnerNode(n);
  const Element* owner = Find(node);
  // `active` holds the nodes on the path being evaluated. Meeting one again means the evaluation
  // has come back to itself, and the answer is "not constant" instead of endless recursion.
  if (!owner->description || !active.insert(node).second)
    return Data();
  auto evaluator = ConstantEvaluatorRegistry().Find(owner->description->id);
  if (!evaluator)
  {
    active.erase(node);
    return Data();
  }
  std::map<Id, Data> inputs;
  for (UInt64 list : owner->children)
    if (Find(list)->kind == NODE_KIND_INPUTS)
      for (UInt64 p : Find(list)->children)
      {
        auto value = Constant(p, active);
        if (!value) return value;
        // One input that is not constant settles the result, so the evaluator is not called with
        // part of its inputs.
        if (value.GetValue().IsEmpty())
        {
          active.erase(node);
          return Data();
        }
        inputs[Find(p)->id] = value.GetValue();
      }
  // The node leaves the path once its inputs are known, so that another input which reaches it by
  // a different route can evaluate it again.
  active.erase(node);
  return (*evaluator)(inputs, e->id);
}

namespace
{
Error GoneError(SourcePosition pos)
{
  return ConditionError(ErrorKind::ILLEGAL_STATE, pos, "this->PrivateGetGraph()");
}
}  // namespace

// Opens a method that returns a Result: it leaves with an error if the graph or the element is
// gone, and otherwise provides `impl`, the held lock and `self`. `impl` is declared before the
// lock, so the graph outlives the unlocking. `self` refers into the map and dangles once the
// element is erased.
#define GRAPH_LOCK()                                   \
  auto impl = _graph.lock();                           \
  if (!impl || !impl->Find(_element))                  \
    return GoneError(BREVIX_SOURCE_POS);               \
  std::lock_guard<std::recursive_mutex> lock(impl->mutex); \
  if (!impl->Find(_element))                           \
    return GoneError(BREVIX_SOURCE_POS);               \
  const Element& self = *impl->Find(_element)

// Expects a variable named `impl` in scope. The NodeGraph methods that use it copy `_impl` into
// one for that reason.
#define EDIT_CHECK() \
  if (!impl->inTransaction) \
    return IllegalStateError(BREVIX_SOURCE_POS, "Graph edits need a transaction")

struct GraphNodeAccess
{
  static GraphNode Make(const std::shared_ptr<GraphImpl>& impl, UInt64 n)
  {
    // The handle holds a weak reference and a key: it does not keep the graph alive, and nothing
    // here checks that the element exists.
    GraphNode node;
    node._graph = impl;
    node._element = n;
    return node;
  }
};
static GraphNode MakeNode(const std::shared_ptr<GraphImpl>& impl, UInt64 n) { return GraphNodeAccess::Make(impl, n); }

bool GraphNode::IsValid() const
{
  auto impl = _graph.lock();
  if (!impl) return false;
  std::lock_guard<std::recursive_mutex> lock(impl->mutex);
  return impl->Find(_element) != nullptr;
}

// Key 0 stays valid as long as the graph does, because Remove refuses the root.
bool GraphNode::IsRoot() const { return IsValid() && _element == 0; }

Int32 GraphNode::GetKind() const
{
  auto impl = _graph.lock();
  if (!impl) return 0;
  std::lock_guard<std::recursive_mutex> lock(impl->mutex);
  const Element* e = impl->Find(_element);
  return e ? e->kind : 0;
}

Id GraphNode::GetId() const
{
  auto impl = _graph.lock();
  if (!impl) return {};
  std::lock_guard<std::recursive_mutex> lock(impl->mutex);
  const Element* e = impl->Find(_element);
  return e ? e->id : Id();
}

NodePath GraphNode::GetPath() const
{
  auto impl = _graph.lock();
  if (!impl) return {};
  std::lock_guard<std::recursive_mutex> lock(impl->mutex);
  return impl->Find(_element) ? impl->Path(_element) : NodePath();
}

Result<NodeGraph> GraphNode::GetGraph() const
{
  GRAPH_LOCK();
  (void)self;
  NodeGraph g;
  // Unlike a node handle, the graph returned here shares ownership, so it keeps the elements
  // alive.
  g._impl = impl;
  return g;
}

Result<GraphNode> GraphNode::GetPortList(Int32 kind) const
{
  GRAPH_LOCK();
  BREVIX_CHECK_ARGUMENT(self.kind == NODE_KIND_NODE);
  for (UInt64 c : self.children)
    if (impl->Find(c)->kind == kind) return MakeNode(impl, c);
  return GraphNode();  // a group node has no port lists
}

Result<GraphNode> GraphNode::GetInputs() const { return GetPortList(NODE_KIND_INPUTS); }
Result<GraphNode> GraphNode::GetOutputs() const { return GetPortList(NODE_KIND_OUTPUTS); }

Result<GraphNode> GraphNode::FindChild(Id id) const
{
  GRAPH_LOCK();
  (void)self;
  const UInt64 c = impl->Child(_element, id, NODE_KIND_ALL_MASK);
  return c ? MakeNode(impl, c) : GraphNode();
}

Result<void> GraphNode::GetChildren(const std::function<Result<bool>(const GraphNode&)>& receiver, Int32 mask) const
{
  // Handles are collected under the lock and visited after it. A receiver may remove siblings,
  // since those are skipped by the validity test. Returning false ends the walk with OK; an error
  // ends it and is passed on.
  std::vector<GraphNode> children;
  {
    GRAPH_LOCK();
    for (UInt64 c : self.children)
      if (impl->Find(c)->kind & mask) children.push_back(MakeNode(impl, c));
  }
  // The receiver runs without the graph's lock, so it may read the graph.
  for (const GraphNode& child : children)
  {
    if (!child.IsValid()) continue;
    auto go = receiver(child);
    if (!go) return go.GetError();
    if (!go.GetValue()) break;
  }
  return OK();
}

Result<GraphNode> GraphNode::GetOwnerNode() const
{
  GRAPH_LOCK();
  (void)self;
  return MakeNode(impl, impl->OwnerNode(_element));
}

Result<void> GraphNode::Connect(const GraphNode& inputPort, Wires wires) const
{
  GRAPH_LOCK();
  EDIT_CHECK();
  BREVIX_CHECK_ARGUMENT(self.kind == NODE_KIND_OUTPORT);
  BREVIX_CHECK_ARGUMENT(inputPort._graph.lock() == impl);
  const Element* in = impl->Find(inputPort._element);
  BREVIX_CHECK_ARGUMENT(in != nullptr && in->kind == NODE_KIND_INPORT);
  if (wires == WIRES_REMOVE)
  {
    // Removing a wire that does not come from this output changes nothing and still succeeds.
    if (in->source == _element) impl->Unwire(inputPort._element);
    return OK();
  }
  // The mode is read from each of the three low bytes of `wires`, and at least one of them must
  // ask for a normal wire.
  BREVIX_CHECK_ARGUMENT((wires & 0xFF) == WIRE_MODE_NORMAL || ((wires >> 8) & 0xFF) == WIRE_MODE_NORMAL ||
                        ((wires >> 16) & 0xFF) == WIRE_MODE_NORMAL);
  // A port added by AddChildPort has no description and so cannot be a constant parameter.
  BREVIX_CHECK_ARGUMENT(in->port == nullptr || !in->port->constantParameter);
  std::set<UInt64> seen;
  // The search runs from this output's node back towards the node to be fed. If A feeds B and B's
  // output is now to feed A, it starts at B, reaches A and refuses. Wiring a node to itself fails
  // at the first comparison.
  if (impl->Upstream(impl->OwnerNode(inputPort._element), impl->OwnerNode(_element), seen))
    return IllegalArgumentError(BREVIX_SOURCE_POS, "The connection would close a cycle");
  // Repeating a connection that exists logs nothing, so it does not by itself lead to a new stamp.
  if (in->source == _element) return OK();
  // An input has one source, so a new wire replaces the old one. The former output gets its own
  // log entry through Unwire.
  impl->Unwire(inputPort._element);
  impl->elements[inputPort._element].source = _element;
  impl->elements[_element].targets.push_back(inputPort._element);
  impl->Record(_element, MODIFIED_OUTPUT_CONNECTION);
  impl->Record(inputPort._element, MODIFIED_INPUT_CONNECTION);
  return OK();
}

Result<void> GraphNode::Disconnect() const
{
  GRAPH_LOCK();
  EDIT_CHECK();
  BREVIX_CHECK_ARGUMENT(self.kind == NODE_KIND_INPORT);
  // An input without a wire is left as it is, and the call succeeds.
  impl->Unwire(_element);
  return OK();
}

Result<GraphNode> GraphNode::GetConnectedPort() const
{
  GRAPH_LOCK();
  // A handle that is not an input port, or one without a wire, gives an empty handle and not an
  // error.
  if (self.kind != NODE_KIND_INPORT || !self.source) return GraphNode();
  return MakeNode(impl, self.source);
}

Result<void> GraphNode::GetConnections(PORT_DIR direction, const std::function<Result<bool>(const GraphNode&)>& receiver,
                                       Wires filter) const
{
  std::vector<GraphNode> connected;
  {
    GRAPH_LOCK();
    // A node handle stands for the ports in its lists, a port handle for itself. PORT_DIR_INPUT
    // yields the outputs that feed them, PORT_DIR_OUTPUT the inputs they feed.
    std::vector<UInt64> ports;
    if (self.kind == NODE_KIND_NODE)
    {
      for (UInt64 list : self.children)
        for (UInt64 p : impl->Find(list)->children) ports.push_back(p);
    }
    else
      ports.push_back(_element);
    // The store keeps no mode with a wire, so the filter works as a switch: either it admits
    // normal wires and the connections are reported, or none are.
    const bool normalSelected = (filter & 0xFF) >= WIRE_MODE_NORMAL || ((filter >> 8) & 0xFF) >= WIRE_MODE_NORMAL ||
                                ((filter >> 16) & 0xFF) >= WIRE_MODE_NORMAL;
    for (UInt64 p : ports)
    {
      const Element* e = impl->Find(p);
      if (!normalSelected) break;
      if (direction == PORT_DIR_INPUT && e->kind == NODE_KIND_INPORT && e->source)
        connected.push_back(MakeNode(impl, e->source));
      if (direction == PORT_DIR_OUTPUT && e->kind == NODE_KIND_OUTPORT)
        for (UInt64 t : e->targets) connected.push_back(MakeNode(impl, t));
    }
  }
  // As in GetChildren, the receiver runs after the lock is released; false stops the walk and an
  // error is returned.
  for (const GraphNode& port : connected)
  {
    auto go = receiver(port);
    if (!go) return go.GetError();
    if (!go.GetValue()) break;
  }
  return OK();
}

Result<Data> GraphNode::GetAttribute(Id id) const
{
  GRAPH_LOCK();
  // Answers come in a fixed order: values computed from the graph, then what was stored on the
  // element where a node space may override, then the description, and last the plain attributes.
  // An unknown attribute gives empty data.
  const String& name = id.GetString();
  if (name == NODE_ATTRIBUTE_CONSTANT)
  {
    std::set<UInt64> active;
    return impl->Constant(_element, active);
  }
  if (name == NODE_ATTRIBUTE_TYPE)
  {
    // List ports have no type of their own, and neither do elements without a description, such as
    // nodes and added child ports.
    if (!self.port || self.port->list) return Data();
    const DataType* type = self.port->type;
    if (!type)
    {
      // A template-typed port takes the type the node's template parameter names.
      const UInt64 node = impl->OwnerNode(_element);
      // The parameter's own stored value is read here, without following a wire into it. If it is
      // no id, or names an unknown type, the answer is empty.
      for (UInt64 list : impl->Find(node)->children)
        for (UInt64 p : impl->Find(list)->children)
          if (impl->Find(p)->port && impl->Find(p)->port->templateParameter)
            if (auto typeId = impl->Find(p)->value.Get<Id>()) type = FindDataType(typeId.GetValue());
    }
    return type ? Data(type->GetId()) : Data();
  }
  if (name == NODE_ATTRIBUTE_DEFAULT) return self.port ? self.port->defaultValue : Data();
  // A node space may set the choice of types and the constant-parameter flag on a new node's port;
  // without that the description's answer holds.
  if (name == NODE_ATTRIBUTE_FIXEDTYPE || name == NODE_ATTRIBUTE_CONSTANTPARAMETER)
    if (const Data* stored = self.attributes.Get(id)) return *stored;
  // A port declared with a type reports true; a template-typed one or a list reports false, as its
  // `type` is null.
  if (name == NODE_ATTRIBUTE_FIXEDTYPE) return self.port ? Data(self.port->type != nullptr) : Data();
  if (name == NODE_ATTRIBUTE_CONSTANTPARAMETER) return self.port ? Data(self.port->constantParameter) : Data();
  if (name == NODE_ATTRIBUTE_TEMPLATEPARAMETER) return self.port ? Data(self.port->templateParameter) : Data();
  // A node built from a template answers with the template's id until an asset id is stored on it.
  if (name == NODE_ATTRIBUTE_ASSETID && self.kind == NODE_KIND_NODE && self.description &&
      !self.attributes.Get(id))
    return Data(self.description->id);
  const Data* value = self.attributes.Get(id);
  return value ? *value : Data();
}

Result<void> GraphNode::SetAttribute(Id id, const Data& value) const
{
  GRAPH_LOCK();
  (void)self;
  EDIT_CHECK();
  const String& name = id.GetString();
  // These two are computed at each query, so a stored value would not be seen by GetAttribute.
  BREVIX_CHECK_ARGUMENT(name != NODE_ATTRIBUTE_CONSTANT && name != NODE_ATTRIBUTE_TYPE);
  auto set = impl->elements[_element].attributes.Set(id, value);
  // A failed store returns before Record, so the log does not name a change that did not happen.
  if (!set) return set;
  impl->Record(_element, MODIFIED_DIRECT_ATTRIBUTE);
  return OK();
}

Result<void> GraphNode::SetDefaultValue(const Data& value) const
{
  GRAPH_LOCK();
  EDIT_CHECK();
  BREVIX_CHECK_ARGUMENT(self.kind == NODE_KIND_INPORT);
  if (self.port && !self.port->enumValues.empty())
  {
    auto v = value.Get<Id>();
    if (!v || std::find(self.port->enumValues.begin(), self.port->enumValues.end(), v.GetValue().GetString()) ==
                  self.port->enumValues.end())
      return IllegalArgumentError(BREVIX_SOURCE_POS, "Not a value of the port's enumeration: " + value.ToString());
  }
  // Changes this node's value; the shared description, and with it NODE_ATTRIBUTE_DEFAULT, stays
  // as it was. On a wired input the value is kept but Constant follows the wire, so it counts
  // again after Disconnect.
  impl->elements[_element].value = value;
  impl->Record(_element, MODIFIED_DIRECT_ATTRIBUTE);
  return OK();
}

Result<Data> GraphNode::GetDefaultValue() const
{
  GRAPH_LOCK();
  BREVIX_CHECK_ARGUMENT(self.kind == NODE_KIND_INPORT);
  return self.value;
}

Result<GraphNode> GraphNode::AddChildPort(Id id) const
{
  GRAPH_LOCK();
  EDIT_CHECK();
  BREVIX_CHECK_ARGUMENT(self.kind == NODE_KIND_INPORT);
  // Child ids are unique within a port, because Child and the path lookup identify them by id.
  BREVIX_CHECK_ARGUMENT(!id.IsEmpty() && impl->Child(_element, id, NODE_KIND_ALL_MASK) == 0);
  // The new port has no description: it holds empty data until SetDefaultValue is called, and it
  // reports no type.
  const UInt64 c = impl->Add(_element, NODE_KIND_INPORT, id);
  impl->Record(c, MODIFIED_NODE_ADDED);
  // The port's content changed: its owner reads its children again.
  impl->Record(_element, MODIFIED_DIRECT_ATTRIBUTE);
  return MakeNode(impl, c);
}

Result<Int> GraphNode::GetChildCount() const
{
  GRAPH_LOCK();
  return static_cast<Int>(self.children.size());
}

Result<void> GraphNode::Remove() const
{
  GRAPH_LOCK();
  EDIT_CHECK();
  const bool childPort = self.kind == NODE_KIND_INPORT && impl->Find(self.parent)->kind == NODE_KIND_INPORT;
  // Removable are nodes other than the root, and child ports below an input port. The ports a
  // description puts directly in a node's lists go only with the node or through RebuildNode.
  BREVIX_CHECK_ARGUMENT((self.kind == NODE_KIND_NODE && _element != 0) || childPort);
  // Copied before the erase, because `self` refers to the element that Erase deletes and `parent`
  // is needed for the log afterwards.
  const UInt64 parent = self.parent;
  auto& siblings = impl->elements[parent].children;
  siblings.erase(std::remove(siblings.begin(), siblings.end(), _element), siblings.end());
  impl->Erase(_element);
  // A child port's going changes the content of its port, as a new child port does.
  impl->Record(parent, childPort ? MODIFIED_DIRECT_ATTRIBUTE : MODIFIED_CHILD_REMOVED);
  return OK();
}

bool GraphNode::operator==(const GraphNode& o) const
{
  return _graph.lock() == o._graph.lock() && _element == o._element;
}

// ---------------------------------------------------------------------------------------------
// NodeGraph
// ---------------------------------------------------------------------------------------------

NodeGraph NodeGraph::Create(NodeSystemClassRef nodeSystem)
{
  NodeGraph g;
  g._impl = std::make_shared<GraphImpl>();
  g._impl->system = std::move(nodeSystem);
  return g;
}

GraphNode NodeGraph::GetRoot() const { return _impl ? MakeNode(_impl, 0) : GraphNode(); }

Result<GraphNode> NodeGraph::GetNode(const NodePath& path) const
{
  BREVIX_CHECK_STATE(_impl != nullptr);
  std::lock_guard<std::recursive_mutex> lock(_impl->mutex);
  // Builds the path of one element after another until one matches, so the cost grows with the
  // size of the graph. The empty path finds the root; a path without a match gives an empty
  // handle.
  for (const auto& e : _impl->elements)
    if (_impl->Path(e.first) == path) return MakeNode(_impl, e.first);
  return GraphNode();
}

Result<void> NodeGraph::BeginTransaction()
{
  BREVIX_CHECK_STATE(_impl != nullptr);
  std::lock_guard<std::recursive_mutex> lock(_impl->mutex);
  // Transactions do not nest. The flag belongs to the graph and not to a thread, and the mutex is
  // released on return, so edits from other threads fall into the same transaction.
  BREVIX_CHECK_STATE(!_impl->inTransaction);
  _impl->inTransaction = true;
  return OK();
}

Result<void> NodeGraph::Commit()
{
  BREVIX_CHECK_STATE(_impl != nullptr);
  std::vector<GraphObserver> observers;
  {
    std::lock_guard<std::recursive_mutex> lock(_impl->mutex);
    BREVIX_CHECK_STATE(_impl->inTransaction);
    _impl->inTransaction = false;
    // Record is what adds to the log and it uses stamp + 1, so looking at the last entry is enough
    // to tell whether this transaction changed something.
    if (_impl->log.empty() || _impl->log.back().stamp != _impl->stamp + 1)
      return OK();  // nothing changed: no new stamp
    ++_impl->stamp;
    // Observers are copied under the lock and called after it, so they can use the graph, or add
    // and remove observers, without upsetting the loop. One removed during the round may still be
    // called once.
    for (const auto& o : _impl->observers) observers.push_back(o.second);
  }
  for (const auto& o : observers) o(*this);
  return OK();
}

void NodeGraph::Rollback()
{
  if (!_impl) return;
  std::lock_guard<std::recursive_mutex> lock(_impl->mutex);
  // Without an open transaction this does nothing. Observers are not called here, unlike in
  // Commit.
  if (!_impl->inTransaction) return;
  _impl->inTransaction = false;
  // Edits made stay; their changes are kept under the next stamp so no enumeration misses them.
  if (!_impl->log.empty() && _impl->log.back().stamp == _impl->stamp + 1) ++_impl->stamp;
}

bool NodeGraph::InTransaction() const
{
  if (!_impl) return false;
  std::lock_guard<std::recursive_mutex> lock(_impl->mutex);
  return _impl->inTransaction;
}

namespace
{
// A template of the repository that the node system may build nodes of.
Result<std::shared_ptr<const NodeDescription>> FindTemplate(Id templateId, const NodeSystemClassInterface* system)
{
  auto description = BuiltinNodesRegistry().Find(templateId);
  if (!description)
    return IllegalArgumentError(BREVIX_SOURCE_POS, "No node template " + templateId.GetString());
  // The template's own test is asked about the node system, which is null for a graph created
  // without one.
  if ((*description)->supportTest && !(*description)->supportTest(system))
    return IllegalArgumentError(BREVIX_SOURCE_POS, "The template " + templateId.GetString() + " refuses the node system");
  // A node is built from the template's description as its finalizer leaves it.
  if (auto finalizer = DescriptionFinalizerRegistry().Find(templateId))
  {
    // The finalizer edits a copy, so the registered description stays unchanged for later nodes.
    // The new node then holds its own finalized description.
    auto finalized = std::make_shared<NodeDescription>(**description);
    auto done = (*finalizer)(*finalized);
    if (!done) return done.GetError();
    return std::shared_ptr<const NodeDescription>(std::move(finalized));
  }
  return *description;
}
}  // namespace

Result<GraphNode> NodeGraph::AddNode(Id id, Id templateId, const GraphNode& parent)
{
  BREVIX_CHECK_STATE(_impl != nullptr);
  // The template and the node system are asked before the lock is taken, so those callbacks do not
  // hold up other users of the graph.
  Result<std::shared_ptr<const NodeDescription>> description = FindTemplate(templateId, _impl->system.get());
  if (!description) return description.GetError();
  if (_impl->system)
  {
    auto supported = _impl->system->SupportsTemplate(templateId);
    if (!supported) return supported.GetError();
    if (!supported.GetValue())
      return IllegalArgumentError(BREVIX_SOURCE_POS, "The node system does not build " + templateId.GetString());
  }
  std::lock_guard<std::recursive_mutex> lock(_impl->mutex);
  // This also checks that a transaction is open, before the graph is touched.
  auto added = AddChildNode(id, parent);
  if (!added) return added.GetError();
  const UInt64 n = added.GetValue();
  // With nothing in `kept`, the inputs start at the defaults of the description.
  _impl->BuildPorts(n, description.GetValue(), {});
  GraphNode node = MakeNode(_impl, n);
  if (_impl->system)
  {
    // The node system runs with the mutex held by this thread. As the mutex is recursive and the
    // transaction open, it may edit the node and the graph from there.
    auto instantiated = _impl->system->InstantiateTemplate(*this, node);
    if (!instantiated)
    {
      // The node is taken out again, so that a failed call does not leave it in the graph. The
      // node system may have removed it already, hence the test.
      if (node.IsValid()) (void)node.Remove();
      return instantiated.GetError();
    }
  }
  return node;
}

Result<void> NodeGraph::RebuildNode(const GraphNode& node, Id templateId)
{
  BREVIX_CHECK_STATE(_impl != nullptr);
  Result<std::shared_ptr<const NodeDescription>> description = FindTemplate(templateId, _impl->system.get());
  if (!description) return description.GetError();
  auto impl = _impl;
  std::lock_guard<std::recursive_mutex> lock(_impl->mutex);
  EDIT_CHECK();
  const UInt64 n = node._element;
  // Only a node built from a template can be rebuilt; groups and the root have no description and
  // are refused.
  BREVIX_CHECK_ARGUMENT(node._graph.lock() == _impl && n != 0 && _impl->Find(n) &&
                        _impl->Find(n)->kind == NODE_KIND_NODE && _impl->Find(n)->description);
  // The present system is the reference: its input values carry over to ports of the same id and type.
  std::map<Id, std::pair<const DataType*, Data>> kept;
  // The lists are collected first because erasing them changes the child vector that this loop
  // walks.
  std::vector<UInt64> lists;
  for (UInt64 c : _impl->elements[n].children)
  {
    const Element* list = _impl->Find(c);
    if (list->kind != NODE_KIND_INPUTS && list->kind != NODE_KIND_OUTPUTS)
      continue;
    lists.push_back(c);
    if (list->kind == NODE_KIND_INPUTS)
      for (UInt64 p : list->children)
      {
        const Element* port = _impl->Find(p);
        kept[port->id] = {port->port ? port->port->type : nullptr, port->value};
      }
  }
  auto& children = _impl->elements[n].children;
  for (UInt64 c : lists)
  {
    children.erase(std::remove(children.begin(), children.end(), c), children.end());
    // Erasing the lists cuts the wires of their ports, so the rebuilt node comes back unconnected.
    // Its ports also get new keys, which makes earlier port handles invalid; the node keeps its
    // key, id, attributes and child nodes.
    _impl->Erase(c);
  }
  _impl->BuildPorts(n, description.GetValue(), kept);
  _impl->Record(n, MODIFIED_CHILD_REMOVED | MODIFIED_NODE_ADDED);
  return OK();
}

Result<UInt64> NodeGraph::AddChildNode(Id id, const GraphNode& parent)
{
  // The caller must hold the graph's mutex, since this method does not lock.
  auto impl = _impl;
  EDIT_CHECK();
  // An empty parent handle, or one from another graph, means the root.
  const UInt64 p = parent._graph.lock() == _impl ? parent._element : 0;
  BREVIX_CHECK_ARGUMENT(_impl->Find(p) && _impl->Find(p)->kind == NODE_KIND_NODE);
  // Node ids are unique among the children of one parent; the same id may be used again in another
  // group.
  BREVIX_CHECK_ARGUMENT(!id.IsEmpty() && _impl->Child(p, id, NODE_KIND_NODE) == 0);
  const UInt64 n = _impl->Add(p, NODE_KIND_NODE, id);
  _impl->Record(n, MODIFIED_NODE_ADDED);
  return n;
}

Result<GraphNode> NodeGraph::AddGroup(Id id, const GraphNode& parent)
{
  BREVIX_CHECK_STATE(_impl != nullptr);
  std::lock_guard<std::recursive_mutex> lock(_impl->mutex);
  // A group is a node without description or port lists, which is how GetPortList and RebuildNode
  // tell it from a node built from a template.
  auto added = AddChildNode(id, parent);
  if (!added) return added.GetError();
  return MakeNode(_impl, added.GetValue());
}

Result<NodeGraph> NodeGraph::Copy() const
{
  BREVIX_CHECK_STATE(_impl != nullptr);
  std::lock_guard<std::recursive_mutex> lock(_impl->mutex);
  // Refused during a transaction, so a copy does not hold half of a set of edits.
  BREVIX_CHECK_STATE(!_impl->inTransaction);
  NodeGraph copy = Create();
  // Keys carry over, so links between elements still hold, and the `port` pointers stay valid
  // because the copied nodes share the same descriptions.
  copy._impl->elements = _impl->elements;
  copy._impl->next = _impl->next;
  copy._impl->stamp = _impl->stamp;
  // The log is not copied, so history starts at this stamp. A copy made at stamp 7 and asked for
  // changes since 5 reports a complete change; asked since 7 it reports none. Observers stay with
  // the original.
  copy._impl->logStart = _impl->stamp;
  copy._impl->system = _impl->system;
  copy._impl->nodeSpaceContext = _impl->nodeSpaceContext;
  return copy;
}

Result<DataDictionary> NodeGraph::GetNodeSpaceContext() const
{
  BREVIX_CHECK_STATE(_impl != nullptr);
  std::lock_guard<std::recursive_mutex> lock(_impl->mutex);
  return _impl->nodeSpaceContext;
}

Result<void> NodeGraph::SetNodeSpaceContext(const DataDictionary& context)
{
  BREVIX_CHECK_STATE(_impl != nullptr);
  std::lock_guard<std::recursive_mutex> lock(_impl->mutex);
  // The context is outside the change log: it needs no transaction, and setting it does not raise
  // the stamp.
  _impl->nodeSpaceContext = context;
  return OK();
}

UInt64 NodeGraph::GetModificationStamp() const
{
  if (!_impl) return 0;
  std::lock_guard<std::recursive_mutex> lock(_impl->mutex);
  return _impl->stamp;
}

Result<void> NodeGraph::GetChanges(UInt64 since, const ChangeReceiver& receiver) const
{
  BREVIX_CHECK_STATE(_impl != nullptr);
  std::vector<std::pair<GraphNode, UInt32>> changes;
  {
    std::lock_guard<std::recursive_mutex> lock(_impl->mutex);
    // A caller that has seen nothing, or whose stamp lies before the start of the log, gets one
    // entry for the root telling it to read the whole graph again.
    if (since == 0 || since < _impl->logStart)
      changes.emplace_back(MakeNode(_impl, 0), MODIFIED_COMPLETE);
    else
    {
      std::map<UInt64, size_t> index;
      for (const auto& c : _impl->log)
      {
        // Left out are changes already seen, those of a transaction still open, and those of
        // elements that no longer exist. A removal therefore shows up through the entry recorded
        // for the parent.
        if (c.stamp <= since || c.stamp > _impl->stamp || !_impl->Find(c.element)) continue;
        auto it = index.find(c.element);
        if (it == index.end())
        {
          // `index` maps an element to its place in `changes`, so several changes merge into one
          // entry at the place of the first. A node added at stamp 5 and given an attribute at 6
          // is reported once with both flags when asked since 4.
          index[c.element] = changes.size();
          changes.emplace_back(MakeNode(_impl, c.element), c.flags);
        }
        else
          changes[it->second].second |= c.flags;
      }
    }
  }
  // The receiver runs without the lock and stops the enumeration by returning false.
  for (const auto& c : changes)
  {
    auto go = receiver(c.first, c.second);
    if (!go) return go.GetError();
    if (!go.GetValue()) break;
  }
  return OK();
}

UInt64 NodeGraph::AddObserver(GraphObserver observer)
{
  if (!_impl) return 0;
  std::lock_guard<std::recursive_mutex> lock(_impl->mutex);
  // Handles start at 1, so the 0 returned for an empty graph cannot be taken for an observer.
  const UInt64 handle = _impl->nextObserver++;
  _impl->observers[handle] = std::move(observer);
  return handle;
}

bool NodeGraph::RemoveObserver(UInt64 handle)
{
  if (!_impl) return false;
  std::lock_guard<std::recursive_mutex> lock(_impl->mutex);
  return _impl->observers.erase(handle) > 0;
}

// ---------------------------------------------------------------------------------------------
// Constant evaluation
// ---------------------------------------------------------------------------------------------

Result<Float64> EvaluateSplineCurve(const String& curve, Float64 p)
{
  // The text is a list of position and value pairs, joined by straight lines. For "0 0 0.5 1 1 0"
  // and p = 0.75, the last segment gives t = 0.5 and the result 1 + 0.5 * (0 - 1) = 0.5.
  std::istringstream in(curve);
  std::vector<Float64> numbers;
  String token;
  while (in >> token)
  {
    char* end = nullptr;
    numbers.push_back(std::strtod(token.c_str(), &end));
    if (end == token.c_str() || *end || !std::isfinite(numbers.back()))
      return IllegalArgumentError(BREVIX_SOURCE_POS, "Malformed spline curve: " + curve);
  }
  // An odd count would leave a position without a value, and `p` must be finite for the
  // comparisons below to place it.
  if (numbers.empty() || numbers.size() % 2 != 0 || !std::isfinite(p))
    return IllegalArgumentError(BREVIX_SOURCE_POS, "Malformed spline curve: " + curve);
  std::vector<Vec2> knots;
  for (size_t i = 0; i < numbers.size(); i += 2)
  {
    // Positions must rise strictly; two equal ones would make the divisor of the interpolation
    // zero.
    if (!knots.empty() && !(numbers[i] > knots.back()[0]))
      return IllegalArgumentError(BREVIX_SOURCE_POS, "Spline knots must have rising positions: " + curve);
    knots.push_back(Vec2{{numbers[i], numbers[i + 1]}});
  }
  // Outside the knots the end values hold. These two tests also settle a curve with a single knot,
  // so the loop runs with at least two.
  if (p <= knots.front()[0]) return knots.front()[1];
  if (p >= knots.back()[0]) return knots.back()[1];
  for (size_t i = 1; i < knots.size(); ++i)
    if (p <= knots[i][0])
    {
      const Float64 t = (p - knots[i - 1][0]) / (knots[i][0] - knots[i - 1][0]);
      return knots[i - 1][1] + t * (knots[i][1] - knots[i - 1][1]);
    }
  return knots.back()[1];
}

namespace
{

Result<Data> EvaluateArithmetic(const std::map<Id, Data>& in, Id)
{
  auto op = in.count(Id("operation")) ? in.at(Id("operation")).Get<Id>() : Result<Id>(Id());
  const Data* a = in.count(Id("in1")) ? &in.at(Id("in1")) : nullptr;
  const Data* b = in.count(Id("in2")) ? &in.at(Id("in2")) : nullptr;
  // A missing operand or an operation that is no id gives empty data, which means "not constant"
  // to the caller.
  if (!op || !a || !b) return Data();
  const String& o = op.GetValue().GetString();
  auto apply = [&](Float64 x, Float64 y) {
    if (o == "add") return x + y;
    if (o == "subtract") return x - y;
    if (o == "multiply") return x * y;
    return y == 0 ? 0.0 : x / y;  // division by zero gives 0, as the renderer's arithmetic node does
  };
  auto fa = a->Get<Float64>(), fb = b->Get<Float64>();
  // Two numbers are tried first, then two vectors of the same type, which are combined component
  // by component. A vec3 with a col3 counts as mixed, although both have three components.
  if (fa && fb) return Data(apply(fa.GetValue(), fb.GetValue()));
  auto va = a->GetVector(), vb = b->GetVector();
  if (va && vb && a->GetType() == b->GetType())
  {
    Vec4 r;
    for (int i = 0; i < 4; ++i) r[i] = apply(va.GetValue()[i], vb.GetValue()[i]);
    return Data::MakeVector(a->GetType(), r);
  }
  return Data();  // mixed or other types: not constant here
}

bool RegisterEvaluators(Registry<ConstantEvaluator>& r)
{
  (void)r.Insert(Id("brevix.node.value"), [](const std::map<Id, Data>& in, Id) -> Result<Data> {
    auto it = in.find(Id("in"));
    return it == in.end() ? Data() : it->second;
  });
  (void)r.Insert(Id("brevix.node.arithmetic"), EvaluateArithmetic);
  (void)r.Insert(Id("brevix.pattern.node.generator.spline"), [](const std::map<Id, Data>& in, Id) -> Result<Data> {
    auto curve = in.count(Id("spline")) ? in.at(Id("spline")).Get<String>() : Result<String>(String());
    auto p = in.count(Id("input")) ? in.at(Id("input")).Get<Float64>() : Result<Float64>(0.0);
    if (!curve || !p) return Data();
    auto v = EvaluateSplineCurve(curve.GetValue(), p.GetValue());
    // A malformed curve is reported as an error, whereas an input of the wrong type above merely
    // makes the result not constant.
    if (!v) return v.GetError();
    return Data(v.GetValue());
  });
  // The value is there so that the call can initialise a static variable.
  return true;
}

}  // namespace

Registry<ConstantEvaluator>& ConstantEvaluatorRegistry()
{
  static auto* registry = new Registry<ConstantEvaluator>(Id("brevix.node.registry.constantevaluators"));
  // Initialising a static runs the registration once, even with several threads, and before the
  // first caller gets the registry. The registry is passed in because calling this function again
  // during that initialisation would re-enter it.
  static const bool filled = RegisterEvaluators(*registry);
  (void)filled;
  return *registry;
}

// ---------------------------------------------------------------------------------------------
// Node-system classes, description databases, node spaces
// ---------------------------------------------------------------------------------------------

Result<bool> NodeSystemClassInterface::SupportsTemplate(Id) const { return true; }
// The base class accepts each template but no variant, and offers an empty id as a replacement.
// Derived classes override what they restrict.
Result<bool> NodeSystemClassInterface::SupportsVariant(Id, Id) const { return false; }
Result<Id> NodeSystemClassInterface::GetVariantReplacement(Id, Id) const { return Id(); }
Result<void> NodeSystemClassInterface::InstantiateTemplate(NodeGraph&, const GraphNode&) const { return OK(); }

namespace
{
// A database is a shared, constant vector, so a reader that has looked it up keeps it intact even
// if it is unregistered meanwhile.
Registry<std::shared_ptr<const std::vector<NodeDescription>>>& DescriptionDatabases()
{
  static auto* registry =
      new Registry<std::shared_ptr<const std::vector<NodeDescription>>>(Id("brevix.registry.descriptiondatabases"));
  return *registry;
}
}  // namespace

Result<void> RegisterDescriptionDatabase(Id database, const Url& folder)
{
  BREVIX_CHECK_ARGUMENT(!database.IsEmpty());
  // Tested before the file is read, so a database that is already present is refused without
  // loading anything.
  if (DescriptionDatabases().Find(database))
    return IllegalStateError(BREVIX_SOURCE_POS, "Description database " + database.GetString() + " is registered already");
  // The file name is the database id with ".txt" in the given folder.
  auto descriptions = LoadNodeDescriptions(folder.Append(database.GetString() + ".txt"));
  if (!descriptions) return descriptions.GetError();
  return DescriptionDatabases().Insert(
      database, std::make_shared<const std::vector<NodeDescription>>(std::move(descriptions.GetValue())));
}

void UnregisterDescriptionDatabase(Id database) { DescriptionDatabases().Erase(database); }

bool IsDescriptionDatabaseRegistered(Id database) { return DescriptionDatabases().Find(database).has_value(); }

Result<std::vector<Id>> ListDescriptions(Id database)
{
  auto descriptions = DescriptionDatabases().Find(database);
  if (!descriptions) return IllegalArgumentError(BREVIX_SOURCE_POS, "No description database " + database.GetString());
  std::vector<Id> ids;
  for (const NodeDescription& d : **descriptions) ids.push_back(d.id);
  return ids;
}

Result<NodeDescription> LoadDescription(Id database, Id descriptionId)
{
  auto descriptions = DescriptionDatabases().Find(database);
  if (!descriptions) return IllegalArgumentError(BREVIX_SOURCE_POS, "No description database " + database.GetString());
  // Returns the description as the file has it; FindNodeDescription is the one that applies the
  // finalizer. If an id occurs twice, the first one counts.
  for (const NodeDescription& d : **descriptions)
    if (d.id == descriptionId) return d;
  return IllegalArgumentError(BREVIX_SOURCE_POS, "No description " + descriptionId.GetString() + " in " + database.GetString());
}

Registry<DescriptionFinalizer>& DescriptionFinalizerRegistry()
{
  static auto* registry = new Registry<DescriptionFinalizer>(Id("brevix.node.registry.descriptionfinalizers"));
  return *registry;
}

Result<NodeDescription> FindNodeDescription(Id nodeId)
{
  for (Id database : DescriptionDatabases().GetKeys())
  {
    auto descriptions = DescriptionDatabases().Find(database);
    // The database may have been unregistered after GetKeys returned, so a key without an entry is
    // passed over.
    if (!descriptions) continue;
    for (const NodeDescription& d : **descriptions)
      if (d.id == nodeId)
      {
        // The finalizer changes its argument, and the entry in the database is constant and
        // shared, so it gets a copy. If it fails, the search ends with that error.
        NodeDescription description = d;
        if (auto finalizer = DescriptionFinalizerRegistry().Find(nodeId))
        {
          auto finalized = (*finalizer)(description);
          if (!finalized) return finalized.GetError();
        }
        return description;
      }
  }
  return IllegalArgumentError(BREVIX_SOURCE_POS, "No description of " + nodeId.GetString());
}

Result<void> NodeSpaceInterface::Init(DataDictionary spaceData) { return SetData(std::move(spaceData)); }

DataDictionary NodeSpaceInterface::GetData() const
{
  std::lock_guard<std::mutex> lock(_mutex);
  return _data;
}

Result<void> NodeSpaceInterface::SetData(DataDictionary spaceData)
{
  std::vector<std::function<void(const DataDictionary&)>> observers;
  {
    std::lock_guard<std::mutex> lock(_mutex);
    _data = spaceData;
    // Observers are copied and called after the lock is released. They may call GetData or
    // AddDataChangedObserver, which would deadlock with this non-recursive mutex held.
    for (const auto& o : _observers) observers.push_back(o.second);
  }
  // Observers get the data of this call, not `_data`, which another thread may have replaced by
  // now.
  for (const auto& o : observers) o(spaceData);
  return OK();
}

UInt64 NodeSpaceInterface::AddDataChangedObserver(std::function<void(const DataDictionary&)> observer)
{
  std::lock_guard<std::mutex> lock(_mutex);
  _observers[_nextObserver] = std::move(observer);
  // Returns the key just used and advances to the next one, all under the lock.
  return _nextObserver++;
}

DataDictionary GetBaseSpaceData(Id spaceId)
{
  DataDictionary data;
  (void)data.Set(Id(NODESPACE_ID), Data(spaceId));
  return data;
}

Registry<NodeSpaceRef>& MaterialNodeSpaceRegistry()
{
  static auto* registry = new Registry<NodeSpaceRef>(Id("brevix.nodes.registry.materialnodespaces"));
  return *registry;
}

void NodeSpaceRegistration::Release()
{
  if (_id.IsEmpty()) return;
  MaterialNodeSpaceRegistry().Erase(_id);
  // Clearing the id makes a second Release do nothing, so it cannot erase a space registered later
  // under the same id.
  _id = Id();
}

Result<NodeSpaceRegistration> RegisterMaterialNodeSpace(Id spaceId, NodeSpaceRef space)
{
  BREVIX_CHECK_ARGUMENT(!spaceId.IsEmpty() && space != nullptr);
  auto inserted = MaterialNodeSpaceRegistry().Insert(spaceId, std::move(space));
  if (!inserted) return inserted.GetError();
  NodeSpaceRegistration handle;
  handle._id = spaceId;
  return handle;
}

Result<void> CreateMaterialGraph(Id spaceId, NodeGraph& graph)
{
  auto space = MaterialNodeSpaceRegistry().Find(spaceId);
  if (!space) return IllegalStateError(BREVIX_SOURCE_POS, "No node space " + spaceId.GetString());
  const DataDictionary data = (*space)->GetData();
  const Data* value = data.Get(Id(NODESPACE_CREATEMATERIALGRAPHFUNC));
  // The entry holds the address of a CreateMaterialGraphFunc object, not the function itself, so
  // that object must live as long as the space data refers to it.
  auto pointer = value ? value->Get<void*>() : Result<void*>(nullptr);
  if (!pointer || pointer.GetValue() == nullptr)
    return IllegalStateError(BREVIX_SOURCE_POS, "Node space " + spaceId.GetString() + " creates no material graph");
  // The transaction is opened here, so the call fails for a graph that already has one open.
  auto begun = graph.BeginTransaction();
  if (!begun) return begun;
  auto created = (*static_cast<const CreateMaterialGraphFunc*>(pointer.GetValue()))(graph);
  if (!created)
  {
    // Rollback closes the transaction but keeps what the function added before it failed, so a
    // caller should discard the graph.
    graph.Rollback();
    return created;
  }
  return graph.Commit();
}

std::shared_ptr<MaterialGraphHook> NodeMaterialGraph::Clone() const
{
  // Copy refuses while a transaction is open, which is one way to reach the null result.
  auto copy = _graph.Copy();
  if (!copy) return nullptr;  // the copy then shares this graph
  return std::make_shared<NodeMaterialGraph>(copy.GetValue());
}

Result<std::shared_ptr<NodeMaterialGraph>> NewNodeMaterialGraph(Id spaceId)
{
  auto space = MaterialNodeSpaceRegistry().Find(spaceId);
  if (!space) return IllegalStateError(BREVIX_SOURCE_POS, "No node space " + spaceId.GetString());
  NodeSystemClassRef system;
  const DataDictionary data = (*space)->GetData();
  // A space without a node system class is accepted: the graph then has no system, and AddNode
  // skips the questions it would ask of one.
  if (const Data* value = data.Get(Id(NODESPACE_NODESYSTEMCLASS)))
    if (auto pointer = value->Get<void*>(); pointer && pointer.GetValue())
      system = *static_cast<const NodeSystemClassRef*>(pointer.GetValue());
  NodeGraph graph = NodeGraph::Create(system);
  auto created = CreateMaterialGraph(spaceId, graph);
  if (!created) return created.GetError();
  return std::make_shared<NodeMaterialGraph>(graph);
}

NodeGraph GetMaterialNodeGraph(const BaseMaterial& material, Id spaceId)
{
  auto* hook = dynamic_cast<const NodeMaterialGraph*>(material.GetNodeGraph(spaceId));
  // A material without a graph for this space, or with a hook of another class, gives an invalid
  // graph.
  return hook ? hook->GetGraph() : NodeGraph();
}

// ---------------------------------------------------------------------------------------------
// Preview requests
// ---------------------------------------------------------------------------------------------

struct NodeGraphAccess
{
  static std::shared_ptr<GraphImpl> Get(const NodeGraph& g) { return g._impl; }
  static NodeGraph Make(std::shared_ptr<GraphImpl> impl)
  {
    NodeGraph g;
    g._impl = std::move(impl);
    return g;
  }
};

namespace
{
// Graphs handed over in requests, by the handle text the request holds.
struct RequestGraphs
{
  std::mutex mutex;
  // The map shares ownership, so a graph handed over stays alive until ReleaseRequestGraph, even
  // if its sender drops it.
  std::map<String, std::shared_ptr<GraphImpl>> graphs;
  UInt64 next = 1;
};
RequestGraphs& Graphs()
{
  static auto* graphs = new RequestGraphs;
  return *graphs;
}
String RequestGraphHandle(const DataDictionary& request, Id key)
{
  const Data* value = request.Get(key);
  // A missing or non-text entry gives an empty handle, which matches no stored graph because
  // handles begin with "graph:".
  auto handle = value ? value->Get<String>() : Result<String>(String());
  return handle ? handle.GetValue() : String();
}
}  // namespace

Result<void> SetRequestGraph(DataDictionary& request, Id key, const NodeGraph& graph)
{
  BREVIX_CHECK_ARGUMENT(graph.IsValid());
  std::lock_guard<std::mutex> lock(Graphs().mutex);
  // Each call takes a new handle, "graph:1" first. Release the old graph before setting the same
  // key again, while the request still holds its handle.
  const String handle = "graph:" + std::to_string(Graphs().next++);
  auto set = request.Set(key, Data(handle));
  if (!set) return set;
  // Stored after the request has accepted the handle, so a failed Set leaves no graph behind that
  // nothing refers to.
  Graphs().graphs[handle] = NodeGraphAccess::Get(graph);
  return OK();
}

NodeGraph GetRequestGraph(const DataDictionary& request, Id key)
{
  const String handle = RequestGraphHandle(request, key);
  std::lock_guard<std::mutex> lock(Graphs().mutex);
  auto it = Graphs().graphs.find(handle);
  // The result shares state with the graph that was handed over; it is not a copy.
  return it == Graphs().graphs.end() ? NodeGraph() : NodeGraphAccess::Make(it->second);
}

Result<Data> MakePreviewRequestSize(Float64 width, Float64 height)
{
  const DataType* vec2 = VectorType("brevix.parametrictype.vec", 2);
  if (!vec2)
    return IllegalStateError(BREVIX_SOURCE_POS, "The host has no two-component vector type");
  // MakeVector takes four components, of which a two-component type uses the first two; the zeros
  // fill up the rest.
  return Data::MakeVector(vec2, Vec4{{width, height, 0, 0}});
}

void ReleaseRequestGraph(const DataDictionary& request, Id key)
{
  const String handle = RequestGraphHandle(request, key);
  std::lock_guard<std::mutex> lock(Graphs().mutex);
  // The request keeps its handle text, which from then on leads to an invalid graph in
  // GetRequestGraph.
  Graphs().graphs.erase(handle);
}

Registry<PreviewProviderClass>& PreviewProviderRegistry()
{
  static auto* registry = new Registry<PreviewProviderClass>(Id("brevix.registry.previewimageproviders"));
  return *registry;
}

Result<std::shared_ptr<PreviewRun>> PreviewRun::Start(const DataDictionary& request, UInt32 argument, Int maxIterations)
{
  auto run = std::shared_ptr<PreviewRun>(new PreviewRun());
  // The job refers to the run weakly because the run owns the job; a strong reference would form a
  // cycle. If the run is dropped before the job starts, the job ends without doing anything.
  std::weak_ptr<PreviewRun> weak = run;
  Result<JobRef> job = Job::Create([weak, request, argument, maxIterations](Job& j) -> Result<void> {
    std::shared_ptr<PreviewRun> self = weak.lock();
    if (!self)
      return OK();  // nobody waits for the outputs any more
    return self->Run(j, request, argument, maxIterations);
  });
  if (!job)
    return job.GetError();
  run->_job = job.GetValue();
  auto queued = run->_job->Enqueue(GetDefaultQueue());
  if (!queued)
    return queued.GetError();
  return run;
}

Result<void> PreviewRun::Run(Job& job, const DataDictionary& request, UInt32 argument, Int maxIterations)
{
  const Data* providerId = request.Get(Id(PREVIEWREQUEST_PROVIDER));
  auto id = providerId ? providerId->Get<Id>() : Result<Id>(Id());
  if (!id || id.GetValue().IsEmpty())
    return IllegalArgumentError(BREVIX_SOURCE_POS, "The preview request names no provider");
  auto make = PreviewProviderRegistry().Find(id.GetValue());
  if (!make) return IllegalArgumentError(BREVIX_SOURCE_POS, "Unknown preview provider " + id.GetValue().GetString());
  std::unique_ptr<PreviewImageProviderInterface> provider = (*make)();
  if (!provider) return OutOfMemoryError(BREVIX_SOURCE_POS);
  auto init = provider->Initialize(request, argument);
  if (!init) return init.GetError();
  // Outputs are collected until one is marked final. If the second of three allowed iterations is
  // final, there are two outputs. Running out of iterations is an error, and so is a maxIterations
  // of 0.
  for (Int i = 0; i < maxIterations; ++i)
  {
    // Cancelling returns OK here, and Wait turns it into an error. It is tested again after
    // ComputeIteration, so that no output is taken for a run that was cancelled in the meantime.
    if (job.IsCancelled())
      return OK();
    auto step = provider->ComputeIteration();
    if (!step) return step.GetError();
    if (job.IsCancelled())
      return OK();
    auto output = provider->TakeOutput();
    if (!output) return output.GetError();
    _outputs.push_back(std::move(output.GetValue()));
    if (_outputs.back().final) return OK();
  }
  return IllegalStateError(BREVIX_SOURCE_POS, "The preview provider gave no final output");
}

void PreviewRun::Cancel() { _job->Cancel(); }

Result<std::vector<PreviewOutput>> PreviewRun::Wait()
{
  _job->Wait();
  // Must come before the result is read: a cancelled run ends with OK and would otherwise pass its
  // partial outputs off as complete.
  if (_job->IsCancelled())
    return Error(ErrorKind::CANCELLED, "The preview was cancelled", BREVIX_SOURCE_POS);
  auto r = _job->GetResult();
  if (!r) return r.GetError();
  // Read without a lock, because the job that fills the vector has ended by now.
  return _outputs;
}

Result<std::vector<PreviewOutput>> RunPreviewRequest(const DataDictionary& request, UInt32 argument, Int maxIterations)
{
  auto run = PreviewRun::Start(request, argument, maxIterations);
  if (!run) return run.GetError();
  // `run` stays in scope while waiting, which keeps the job's weak reference alive.
  return run.GetValue()->Wait();
}

}  // namespace brevix

namespace hostsim
{

brevix::Result<void> LoadCoreNodes(const brevix::Url& file)
{
  using namespace brevix;
  const Url source = file.IsEmpty() ? Url::FromPath(HOSTSIM_RESOURCE_DIR "/corenodes.txt") : file;
  auto nodes = LoadNodeDescriptions(source);
  if (!nodes) return nodes.GetError();
  for (auto& node : nodes.GetValue())
  {
    // The id is copied first, because `node` is moved from when the description is inserted.
    const Id id = node.id;
    // A node that is already registered stays as it is, so loading the same file again adds
    // nothing. If an insert fails, the nodes added before it remain.
    if (BuiltinNodesRegistry().Find(id)) continue;
    auto inserted = BuiltinNodesRegistry().Insert(id, std::make_shared<const NodeDescription>(std::move(node)));
    if (!inserted) return inserted;
  }
  return OK();
}

}  // namespace hostsim
