#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <stdexcept>
#include <unordered_map>
#include <utility>
#include <vector>

#include <scenegraph/HxException.h>
#include <scenegraph/Node.h>
#include <scenegraph/PropertySet.h>
#include <scenegraph/Types.h>
#include <scenegraph/Visibility.h>

namespace HalvexSG {

// Where a scene graph takes the default property set of each node type from. The API library
// implements it with its property factory; the graph only looks prototypes up.
class HX_SG_VISIBLE IPropertyFactory {
 public:
  virtual ~IPropertyFactory() = default;
  // The prototype of a node type, or null when the type has none. The set must live as long
  // as the factory and must not change.
  virtual const PropertySet* FindPrototype(NodeTypes type) const = 0;
};

// Where a scene graph reports which nodes live: a node is added when the graph takes it and
// removed before it is destroyed, whatever destroys it (a deletion, a failed creation, the end of
// the graph). The API library keeps one for every graph it makes, so that it can tell a handle of
// a living node from any other pointer without reading it. Implementations lock themselves:
// graphs of different contexts report from different threads.
class HX_SG_VISIBLE INodeRegistry {
 public:
  virtual ~INodeRegistry() = default;
  virtual void Add(const Node* node) = 0;  // may throw (the creation then fails)
  virtual void Remove(const Node* node) noexcept = 0;
};

// Change argument of a property change after a node was added to (0) or removed from (1) a
// list held in a property. Writers may pass a record that starts with these fields and carries more.
struct NodeListChange {
  NodeListChange(std::int32_t action, Node* node) : action(action), node(node) {}
  std::int32_t GetAction() const { return action; }
  Node* GetNode() const { return node; }

  std::int32_t action;
  Node* node;
};

// Identifies one registered callback, for UnregisterCallback. 0 is never handed out.
using CallbackId = std::uint64_t;

// One registered callback. The engine plug-in appends records to the graph's lists, so the
// field order is shared with it.
struct SceneGraphCallback {
  std::function<void(Node*)> nodeCallback;                             // created/deleted lists
  std::function<void(Node*, const unsigned&, void*)> propertyCallback;  // property-changed list
  std::set<NodeTypes> typeFilter;                                      // empty: every node
  CallbackId id = 0;

  bool Admits(const Node* node) const {
    return typeFilter.empty() || typeFilter.count(node->GetType()) != 0;
  }
};

// The nodes of one context, their default property sets and the listeners of the three events.
// Held through shared handles (the context and every client node keep one under key -1).
// No lock: callers serialise all use of one graph; every callback runs on the calling thread.
//
// Listeners that can end before the graph (the engine's renderer) keep the ids that
// RegisterCallback returns and call UnregisterCallback when they end, so no event reaches them
// afterwards. Unregistering is safe from inside a callback and while the graph destroys its
// remaining nodes; a listener that may outlive the graph should hold it weakly and unregister
// only while it can still lock it.
class HX_SG_VISIBLE SceneGraph {
 public:
  using CallbackEntry = SceneGraphCallback;
  using NodeCallback = std::function<void(Node*)>;
  using PropertyCallback = std::function<void(Node*, const unsigned&, void*)>;
  using NodeInit = std::function<void(Node*)>;
  using TypeFilter = std::set<NodeTypes>;

  explicit SceneGraph(std::shared_ptr<const IPropertyFactory> factory,
                      std::shared_ptr<INodeRegistry> registry = nullptr)
      : m_factory(std::move(factory)), m_registry(std::move(registry)) {}

  SceneGraph(const SceneGraph&) = delete;
  SceneGraph& operator=(const SceneGraph&) = delete;

  // Destroys the remaining nodes without raising any event. The callback lists are still in
  // place while the nodes go, so a listener that ends with a node may unregister itself.
  ~SceneGraph() {
    m_notificationsEnabled = false;
    std::unordered_map<Node*, std::unique_ptr<Node>> nodes;
    nodes.swap(m_nodes);
    if (m_registry) {
      for (const auto& entry : nodes) {
        m_registry->Remove(entry.first);
      }
    }
    nodes.clear();
  }

  // Creates a node from the prototype of its type. The init function runs with notifications
  // off; then the node is announced once. When the init function or a node-created callback
  // throws, the node is removed again (the callbacks that already heard of it are told of its
  // deletion, their failures dropped) and the exception reaches the caller. After an init
  // function notifications are on in any case.
  Node* CreateNode(NodeTypes type, const NodeInit& init = NodeInit()) {
    const PropertySet& prototype = GetPrototype(type);
    auto owned = std::make_unique<Node>(
        type, prototype, [this](Node* node, const unsigned& key, void* change) {
          Notify(node, SceneGraphEvent::PropertyChanged, key, change);
        });
    Node* node = owned.get();
    if (m_registry) {
      m_registry->Add(node);
    }
    try {
      m_nodes.emplace(node, std::move(owned));
    } catch (...) {
      if (m_registry) {
        m_registry->Remove(node);
      }
      throw;
    }

    if (init) {
      SuspendNotifications();
      try {
        init(node);
      } catch (...) {
        ResumeNotifications();
        DiscardNode(node);  // may end this graph: nothing touches it afterwards
        throw;
      }
      ResumeNotifications();
    }

    if (m_notificationsEnabled) {
      bool heard = false;
      try {
        DispatchNodeEvent(m_nodeCreatedCallbacks, node, &heard);
      } catch (...) {
        if (heard) {
          WithdrawAnnouncement(node);
        }
        DiscardNode(node);
        throw;
      }
    }
    return node;
  }

  // Announces the deletion, then destroys the node. A node of another graph (or none) is
  // ignored. When a node-deleted callback throws, the node stays. Destroying the node may
  // release the last handle of this graph; nothing touches the graph after that.
  void DeleteNode(Node* node) {
    if (m_nodes.find(node) == m_nodes.end()) {
      return;
    }
    Notify(node, SceneGraphEvent::NodeDeleted, 0u, nullptr);
    DiscardNode(node);
  }

  // Dispatches one event. Node events stop at the first exception. A property change fails
  // only when every callback that was reached threw HxException (a callback whose filter
  // excludes the node counts as a success); the last such exception is thrown. Any other
  // exception from a property callback ends the notification at once.
  void Notify(Node* node, SceneGraphEvent event, const unsigned& key, void* change) {
    if (!m_notificationsEnabled) {
      return;
    }
    switch (event) {
      case SceneGraphEvent::NodeCreated:
        DispatchNodeEvent(m_nodeCreatedCallbacks, node, nullptr);
        break;
      case SceneGraphEvent::NodeDeleted:
        DispatchNodeEvent(m_nodeDeletedCallbacks, node, nullptr);
        break;
      case SceneGraphEvent::PropertyChanged:
        DispatchPropertyChanged(node, key, change);
        break;
      default:
        break;
    }
  }

  // Whether the node is one of this graph's living nodes.
  bool ContainsNode(const Node* node) const { return m_nodes.find(const_cast<Node*>(node)) != m_nodes.end(); }

  // The living nodes, in no particular order: a snapshot that later creations and deletions do
  // not change (test ContainsNode before using an entry after a callback may have run).
  std::vector<Node*> GetNodes() const {
    std::vector<Node*> nodes;
    nodes.reserve(m_nodes.size());
    for (const auto& entry : m_nodes) {
      nodes.push_back(entry.first);
    }
    return nodes;
  }

  // A plain flag, not a count: one resume ends any number of suspends.
  void SuspendNotifications() { m_notificationsEnabled = false; }
  void ResumeNotifications() { m_notificationsEnabled = true; }

  // Node form: NodeCreated or NodeDeleted. Returns the id to unregister with.
  CallbackId RegisterCallback(SceneGraphEvent event, NodeCallback callback, TypeFilter filter = TypeFilter()) {
    std::vector<SceneGraphCallback>* list = nullptr;
    if (event == SceneGraphEvent::NodeCreated) {
      list = &m_nodeCreatedCallbacks;
    } else if (event == SceneGraphEvent::NodeDeleted) {
      list = &m_nodeDeletedCallbacks;
    } else {
      throw std::runtime_error("Invalid SceneGraphEvent for specified callback signature");
    }
    if (!callback) {
      throw std::invalid_argument("Empty scene-graph callback");
    }
    SceneGraphCallback entry;
    entry.nodeCallback = std::move(callback);
    entry.typeFilter = std::move(filter);
    entry.id = ++m_lastCallbackId;
    list->push_back(std::move(entry));
    return m_lastCallbackId;
  }

  // Property form: PropertyChanged only. Returns the id to unregister with.
  CallbackId RegisterCallback(SceneGraphEvent event, PropertyCallback callback, TypeFilter filter = TypeFilter()) {
    if (event != SceneGraphEvent::PropertyChanged) {
      throw std::runtime_error("Invalid SceneGraphEvent for specified callback signature");
    }
    if (!callback) {
      throw std::invalid_argument("Empty scene-graph callback");
    }
    SceneGraphCallback entry;
    entry.propertyCallback = std::move(callback);
    entry.typeFilter = std::move(filter);
    entry.id = ++m_lastCallbackId;
    m_propertyChangedCallbacks.push_back(std::move(entry));
    return m_lastCallbackId;
  }

  // Removes a callback; it is not called again, also not later in an event that is being
  // dispatched. Returns false when no callback has that id.
  bool UnregisterCallback(CallbackId id) {
    for (auto* list : {&m_nodeCreatedCallbacks, &m_nodeDeletedCallbacks, &m_propertyChangedCallbacks}) {
      auto it = FindById(*list, id);
      if (it != list->end()) {
        list->erase(it);
        return true;
      }
    }
    return false;
  }

  // The prototype of a node type; std::runtime_error "Type not found" when there is none.
  const PropertySet& GetPrototype(NodeTypes type) const {
    const PropertySet* prototype = m_factory ? m_factory->FindPrototype(type) : nullptr;
    if (prototype == nullptr) {
      throw std::runtime_error("Type not found");
    }
    return *prototype;
  }

 private:
  using CallbackList = std::vector<SceneGraphCallback>;

  static CallbackList::iterator FindById(CallbackList& list, CallbackId id) {
    auto it = std::lower_bound(list.begin(), list.end(), id,
                               [](const SceneGraphCallback& entry, CallbackId value) { return entry.id < value; });
    return (it != list.end() && it->id == id) ? it : list.end();
  }

  // Ids grow along each list (records are appended with rising ids and removal keeps the order),
  // so the walk resumes after the last id it called. That stays correct when callbacks remove
  // records or let the list grow while it is walked; records added during the walk are left
  // out, as they came after the event.
  template <class Invoke>
  static void Walk(CallbackList& list, Invoke invoke) {
    if (list.empty()) {
      return;
    }
    const CallbackId last = list.back().id;
    CallbackId previous = 0;
    for (;;) {
      auto it = std::upper_bound(list.begin(), list.end(), previous,
                                 [](CallbackId value, const SceneGraphCallback& entry) { return value < entry.id; });
      if (it == list.end() || it->id > last) {
        return;
      }
      previous = it->id;
      SceneGraphCallback entry = *it;  // the callback may change the list
      invoke(entry);
    }
  }

  // Calls the admitting callbacks in order; the first exception ends the walk. `heard` is set
  // once a callback has returned normally.
  void DispatchNodeEvent(CallbackList& list, Node* node, bool* heard) {
    Walk(list, [&](SceneGraphCallback& entry) {
      if (entry.Admits(node)) {
        entry.nodeCallback(node);
        if (heard != nullptr) {
          *heard = true;
        }
      }
    });
  }

  void DispatchPropertyChanged(Node* node, const unsigned& key, void* change) {
    HxException kept;
    bool reached = false;
    bool succeeded = false;
    Walk(m_propertyChangedCallbacks, [&](SceneGraphCallback& entry) {
      reached = true;
      if (!entry.Admits(node)) {
        succeeded = true;
        return;
      }
      try {
        entry.propertyCallback(node, key, change);
        succeeded = true;
      } catch (const HxException& e) {
        kept = e;
      }
    });
    if (reached && !succeeded) {
      throw kept;
    }
  }

  // Withdraws the announcement of a node whose creation failed after some node-created
  // callbacks had heard of it: the node-deleted callbacks are told, as for a deletion. Their
  // failures are dropped, since the creation's own exception is the one reported.
  void WithdrawAnnouncement(Node* node) {
    Walk(m_nodeDeletedCallbacks, [&](SceneGraphCallback& entry) {
      if (!entry.Admits(node)) {
        return;
      }
      try {
        entry.nodeCallback(node);
      } catch (...) {
      }
    });
  }

  // Removes a node from the table and destroys it. Destroying the node can release the last
  // handle of this graph, so this is the last thing a caller does with the graph.
  void DiscardNode(Node* node) {
    auto it = m_nodes.find(node);
    if (it == m_nodes.end()) {
      return;
    }
    std::unique_ptr<Node> owned = std::move(it->second);
    m_nodes.erase(it);
    if (m_registry) {
      m_registry->Remove(node);
    }
    owned.reset();
  }

  std::unordered_map<Node*, std::unique_ptr<Node>> m_nodes;
  CallbackList m_nodeCreatedCallbacks;
  CallbackList m_nodeDeletedCallbacks;
  CallbackList m_propertyChangedCallbacks;
  std::shared_ptr<const IPropertyFactory> m_factory;
  std::shared_ptr<INodeRegistry> m_registry;  // may be null
  bool m_notificationsEnabled = true;
  CallbackId m_lastCallbackId = 0;
};

}  // namespace HalvexSG
