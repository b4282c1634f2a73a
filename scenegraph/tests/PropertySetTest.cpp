/*
 * Tests the keyed property container on its own, without a graph, from error reporting to key
 * order. Writes follow one of three paths: same type updates the value and marks it dirty, another
 * type is refused, or, where the property permits it, the property is replaced. Copies come in two
 * forms, a deep copy and a set that shares its prototype's properties until one may change. The
 * tests tell these apart by comparing the addresses of stored values, so whether a set is accessed
 * as const matters.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <typeinfo>

#include <scenegraph/Node.h>
#include <scenegraph/PropertySet.h>

using HalvexSG::PropertySet;

namespace {

// Only an exception of type E is turned into text. One of an unrelated type passes through and
// fails the calling test, and the placeholder shows that nothing was thrown, so a single
// comparison checks both type and message.
template <class E, class F>
std::string ThrownText(F f) {
  try {
    f();
  } catch (const E& e) {
    return e.what();
  }
  return "<nothing thrown>";
}

}  // namespace

TEST(ScenegraphPropertySet, ErrorsAndTheirTexts) {
  PropertySet set;
  set.AddProperty<unsigned>(1u, 5u);
  EXPECT_EQ(ThrownText<HalvexSG::property_key_exists_error>([&] { set.AddProperty<unsigned>(1u, 5u); }),
            "Property key already exists");
  EXPECT_EQ(ThrownText<HalvexSG::property_not_found_error>([&] { set.GetProperty<unsigned>(2u); }),
            "Property not found");
  EXPECT_EQ(ThrownText<HalvexSG::property_not_found_error>([&] { set.SetProperty<unsigned>(2u, 1u); }),
            "Property not found");
  EXPECT_EQ(ThrownText<HalvexSG::property_not_found_error>([&] { set.GetPropertySize(2u); }),
            "Property not found");
  // A write with the wrong type reports property_type_error, while a read with the wrong type,
  // below, reports std::bad_typeid. Callers that handle both need two catch clauses.
  EXPECT_EQ(ThrownText<HalvexSG::property_type_error>([&] { set.SetProperty<int>(1u, 9); }),
            "Property type does not match");
  EXPECT_THROW(set.GetProperty<int>(1u), std::bad_typeid);  // no conversion between scalars

  // None of the failures changed anything or created the missing key.
  EXPECT_EQ(set.GetPropertyCount(), 1u);
  EXPECT_EQ(set.GetProperty<unsigned>(1u), 5u);
  // The refused int write must not leave the flag set, since the stored value is still the old
  // one.
  EXPECT_FALSE(set.GetPropertyObject(1u).IsDirty());
}

TEST(ScenegraphPropertySet, ReplacingWriteWhenTypeMayChange) {
  PropertySet set;
  // The third argument permits a later write to change the type. The null node pointer is a
  // placeholder value that the float then replaces.
  set.AddProperty<HalvexSG::Node*>(5u, nullptr, true);
  set.SetProperty<float>(5u, 2.5f);
  EXPECT_THROW(set.GetProperty<HalvexSG::Node*>(5u), std::bad_typeid);
  EXPECT_EQ(set.GetProperty<float>(5u), 2.5f);
  // A replacing write leaves the property clean, so the dirty flag alone does not reveal that the
  // value and type changed. The permission carries over, which is what lets the third type in
  // below.
  EXPECT_FALSE(set.GetPropertyObject(5u).IsDirty());
  EXPECT_TRUE(set.GetPropertyObject(5u).IsTypeChangeAllowed());
  set.SetProperty<unsigned>(5u, 3u);  // and again, to a third type
  EXPECT_EQ(set.GetProperty<unsigned>(5u), 3u);
  set.SetProperty<unsigned>(5u, 3u);  // a same-type write marks it dirty
  EXPECT_TRUE(set.GetPropertyObject(5u).IsDirty());
}

TEST(ScenegraphPropertySet, CopiesAreIndependentAndRefuseTypeChange) {
  PropertySet prototype;
  prototype.AddProperty<std::string>(7u, "a", true);
  prototype.SetProperty<std::string>(7u, "b");  // dirty in the prototype
  PropertySet copy(prototype);
  // The copy takes over the value and the dirty flag but not the permission to change type, so the
  // int write that the prototype would accept is refused here.
  EXPECT_TRUE(copy.GetPropertyObject(7u).IsDirty());
  EXPECT_THROW(copy.SetProperty<int>(7u, 1), HalvexSG::property_type_error);
  copy.SetProperty<std::string>(7u, "c");
  EXPECT_EQ(prototype.GetProperty<std::string>(7u), "b");
}

TEST(ScenegraphPropertySet, SetFromPrototypeCopiesAPropertyOnlyWhenItMayChange) {
  PropertySet prototype;
  prototype.AddProperty<std::string>(7u, "default", true);
  prototype.AddProperty<unsigned>(8u, 5u);
  // The address of the prototype's string serves as its identity: a set that returns the same
  // address is still sharing, and one that returns another has its own copy.
  const std::string* defaultText = &prototype.GetProperty<std::string>(7u);

  // Every way in which a set's property may change, each on a set of its own.
  struct Case {
    const char* name;
    std::function<void(PropertySet&)> change;
    std::string text;  // read back from the set afterwards
    bool dirty;
  };
  const Case cases[] = {
      {"write", [](PropertySet& s) { s.SetProperty<std::string>(7u, "set"); }, "set", true},
      {"in place", [](PropertySet& s) { s.GetProperty<std::string>(7u) = "in place"; }, "in place", false},
      {"flag", [](PropertySet& s) { s.GetPropertyObject(7u).SetDirty(); }, "default", true},
      {"new type", [](PropertySet& s) { EXPECT_THROW(s.SetProperty<int>(7u, 1), HalvexSG::property_type_error); },
       "default", false},
  };
  for (const Case& c : cases) {
    // Each case needs a new set, because once a property has been copied the set no longer shares
    // it and the next case would prove nothing.
    PropertySet set(prototype, PropertySet::SharingDefaults());
    // Reading through a const reference keeps the property shared. The same GetProperty call on
    // the non-const set hands out a writable reference and therefore copies first, as the in-place
    // case shows.
    const PropertySet& reader = set;
    EXPECT_EQ(&reader.GetProperty<std::string>(7u), defaultText) << c.name;  // no copy for a read
    c.change(set);
    EXPECT_EQ(reader.GetProperty<std::string>(7u), c.text) << c.name;
    // This holds for the refused type change too: the property is copied even though the write
    // then fails. The check must come before the non-const GetPropertyObject calls below, which
    // may copy by themselves.
    EXPECT_NE(&reader.GetProperty<std::string>(7u), defaultText) << c.name;
    EXPECT_EQ(set.GetPropertyObject(7u).IsDirty(), c.dirty) << c.name;
    EXPECT_FALSE(set.GetPropertyObject(7u).IsTypeChangeAllowed()) << c.name;  // as a deep copy
    EXPECT_EQ(reader.GetProperty<unsigned>(8u), 5u) << c.name;
    EXPECT_EQ(set.GetPropertySize(8u), sizeof(unsigned)) << c.name;
    EXPECT_THROW(reader.GetProperty<int>(8u), std::bad_typeid) << c.name;
    // A deep copy of the set owns all of its properties.
    PropertySet copy(set);
    // Key 8 was only read through the set, so it may still be shared with the prototype. Writing
    // it in the deep copy must reach neither of them.
    copy.SetProperty<unsigned>(8u, 6u);
    EXPECT_EQ(reader.GetProperty<unsigned>(8u), 5u) << c.name;
    set.AddProperty<unsigned>(9u, 1u);
    // Keys 7 and 8 come first, so the added key 9 is at index 2. Shared and owned properties are
    // counted in one common order.
    EXPECT_EQ(set.GetPropertyKeyAt(2), 9u) << c.name;
  }
  // The prototype saw none of it.
  EXPECT_EQ(prototype.GetProperty<std::string>(7u), "default");
  EXPECT_FALSE(prototype.GetPropertyObject(7u).IsDirty());
  EXPECT_TRUE(prototype.GetPropertyObject(7u).IsTypeChangeAllowed());
  EXPECT_EQ(prototype.GetProperty<unsigned>(8u), 5u);
  EXPECT_EQ(prototype.GetPropertyCount(), 2u);
}

TEST(ScenegraphPropertySet, KeyOrderPutsInternalKeysLast) {
  PropertySet set;
  // Keys are added in descending order to show that position follows the unsigned value and not
  // insertion. For example, -12 becomes 4294967296 - 12 = 4294967284 and so sorts after 0x777777.
  set.AddProperty<int>(static_cast<unsigned>(-1), 0);
  set.AddProperty<int>(static_cast<unsigned>(-12), 0);
  set.AddProperty<int>(0x777777u, 0);
  set.AddProperty<int>(258u, 0);
  const unsigned expected[] = {258u, 0x777777u, 4294967284u, 4294967295u};
  ASSERT_EQ(set.GetPropertyCount(), 4u);
  for (std::uint64_t i = 0; i < 4; ++i) {
    EXPECT_EQ(set.GetPropertyKeyAt(i), expected[i]);
  }
  EXPECT_THROW(set.GetPropertyKeyAt(4), std::out_of_range);
  EXPECT_THROW(PropertySet().GetPropertyKeyAt(0), std::out_of_range);
}

TEST(ScenegraphPropertySet, SelfAssignmentThroughReadReference) {
  PropertySet set;
  set.AddProperty<std::vector<int>>(3u, std::vector<int>{1, 2});
  // The argument refers to the very vector being written, so the write must not clear or free the
  // old value before it has read the new one.
  set.SetProperty<std::vector<int>>(3u, set.GetProperty<std::vector<int>>(3u));
  EXPECT_EQ(set.GetProperty<std::vector<int>>(3u), (std::vector<int>{1, 2}));
  EXPECT_TRUE(set.GetPropertyObject(3u).IsDirty());
}

TEST(ScenegraphPropertySet, TexelByteSize) {
  struct Case {
    std::uint32_t type, count;
    std::uint64_t bytes;
  };
  // Types 1, 2 and 3 take 1, 2 and 4 bytes per texel, so 3 texels of type 2 give 6 bytes. Types 0
  // and 4 are unknown and give 0 instead of an error. The last case gives 17179869180, which needs
  // the multiplication done in 64 bits.
  const Case cases[] = {{1, 4, 4}, {2, 3, 6}, {3, 4, 16}, {0, 4, 0}, {4, 4, 0}, {3, 0xFFFFFFFFu, 4ull * 0xFFFFFFFFu}};
  for (const auto& c : cases) {
    EXPECT_EQ(HalvexSG::GetTexelByteSize(c.type, c.count), c.bytes) << c.type << "," << c.count;
  }
}
