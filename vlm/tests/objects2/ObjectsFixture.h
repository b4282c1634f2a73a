#pragma once

// A context on the fake engine plug-in with helpers to read what the exports stored.

#include <cstring>
#include <string>
#include <vector>

#include <Vlm/Math/matrix.h>
#include <Vlm/VelkorLumetra.h>

#include "FakeContext.h"

class ObjectsTest : public FakeContextTest {
 protected:
  template <class T>
  T Stored(HalvexSG::Node* node, HalvexSG::PropertyKey key) {
    return node->GetProperty<T>(key);
  }

  // The property-changed events heard so far, as (node, key) in order.
  std::vector<unsigned> ChangedKeys(HalvexSG::Node* node) {
    std::vector<unsigned> keys;
    for (const fake::Event& e : recorder->events) {
      if (e.kind == SceneGraphEvent::PropertyChanged && e.node == node) {
        keys.push_back(e.key);
      }
    }
    return keys;
  }

  // True when the context's last-error text starts with 'message' and its decoration.
  bool LastErrorIs(const std::string& message) {
    return LastError().rfind(message + "  //// HXEXCEPTION : FILE=", 0) == 0;
  }
};

// Element by element (so -0 equals 0).
inline bool SameMatrix(const VelkorLumetra::matrix& a, const VelkorLumetra::matrix& b) {
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) {
      if (!(a.m[r][c] == b.m[r][c])) {
        return false;
      }
    }
  }
  return true;
}
