#pragma once

// Who may hold whom: for every object, the objects that have stored a link to it (in a setting, a
// list, a table or an input) since either was made. Every place that stores a node in another
// node's properties notes the link here, so that a deletion visits only the holders of the deleted
// object instead of every object (model/ObjectDeletion.h). A note may outlive its link (the link
// was replaced or broken since): the deletion looks at each holder's values before it changes
// anything. The notes of an object go when its node is destroyed, whatever destroys it (the list
// of living objects forgets them with the node, LiveObjects.h), so a new object made at the same
// address starts without any.
//
// One list for the whole process, as links may cross contexts (a scene's camera, background image
// and override lights). Safe to use from any thread: each call takes a lock all threads share.

#include <vector>

#include "PropertyTypes.h"

namespace vlm {

// Notes that `holder` stores a link to `target`. A null target, or the holder itself, notes
// nothing. May throw std::bad_alloc; call it before the link is stored, so that a failure leaves
// nothing unnoted.
void NoteLink(const Node* holder, const Node* target);

// The objects that may hold `target`, in no particular order: a snapshot.
std::vector<Node*> HoldersOf(const Node* target);

// Whether the note that `holder` may hold `target` is still there (it goes with either node).
bool MayHold(const Node* holder, const Node* target);

// Forgets every note of `node`, as a holder and as a target. Called as its node is destroyed.
void ForgetLinks(const Node* node) noexcept;

// Stores `target` (null allowed) as the node-valued setting `key` of `holder`, with `change` for
// the listeners as Node::SetProperty takes it, the link noted first. The node-valued settings are
// stored through here (but an object's owning context, which a context's deletion clears by
// walking its graph); links kept in lists, sets, tables and typed inputs are noted where those
// are changed.
inline void StoreLink(Node* holder, HalvexSG::PropertyKey key, Node* target, void* change = nullptr) {
  NoteLink(holder, target);
  holder->SetProperty<NodeRef>(key, target, change);
}

}  // namespace vlm
