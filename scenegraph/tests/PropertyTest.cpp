/*
 * Tests a single typed property: its type hash, its flags, its reported size and its cloning. The
 * hash is computed from the type's name and lets code holding just the untyped interface recognise
 * the value type. Cloning goes through that same interface, and what it copies, shares or drops
 * decides how copied property sets behave.
 */
#include <gtest/gtest.h>

#include <list>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <scenegraph/Property.h>

using HalvexSG::HashTypeName;
using HalvexSG::IProperty;
using HalvexSG::Property;

TEST(ScenegraphProperty, HashTypeNameIsXorDjb2) {
  struct Case {
    const char* text;
    std::uint64_t hash;
  };
  // The hash starts at 5381 and each byte multiplies it by 33, then XORs the byte in. For "abc"
  // the steps are 177604, 5860902 and 193409669; the empty string leaves the start value.
  const Case cases[] = {
      {"", 5381u},
      {"abc", 193409669u},
      // One byte of 0xE9 enters as 233, not as a negative number: 5381 * 33 ^ 233.
      {"\xE9", (5381u * 33u) ^ 233u},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HashTypeName(c.text), c.hash) << c.text;
  }
  // The arithmetic wraps at 64 bits instead of saturating or failing.
  std::string longName(64, 'z');
  // The expected value is recomputed with unsigned 64-bit arithmetic. About eleven characters are
  // enough to outgrow 64 bits, so 64 of them wrap many times.
  std::uint64_t h = 5381;
  for (unsigned char ch : longName) {
    h = (h * 33u) ^ ch;
  }
  EXPECT_EQ(HashTypeName(longName.c_str()), h);
}

TEST(ScenegraphProperty, TypeHashFollowsTheValueType) {
  Property<unsigned> a(1u), b(2u);
  Property<int> c(1);
  // Both pointers are null and equal in size, so only the pointed-to type can tell the hashes
  // apart.
  Property<float*> d(nullptr);
  Property<int*> e(nullptr);
  EXPECT_EQ(a.GetTypeHash(), b.GetTypeHash());
  EXPECT_EQ(a.GetTypeHash(), HashTypeName(typeid(unsigned).name()));
  EXPECT_NE(a.GetTypeHash(), c.GetTypeHash());
  EXPECT_NE(d.GetTypeHash(), e.GetTypeHash());
}

TEST(ScenegraphProperty, DirtyAndTypeChangeFlags) {
  Property<unsigned> p(7u);
  EXPECT_FALSE(p.IsDirty());
  EXPECT_FALSE(p.IsTypeChangeAllowed());
  p.Set(7u);  // the same value still marks it dirty
  EXPECT_TRUE(p.IsDirty());
  p.ClearDirty();
  EXPECT_FALSE(p.IsDirty());
  p.SetDirty();
  p.SetTypeChangeAllowed(true);

  // The source has both flags set at this point, so the clone shows which one travels: dirty is
  // copied, the type-change permission falls back to false.
  std::unique_ptr<IProperty> clone(p.Clone());
  EXPECT_TRUE(clone->IsDirty());
  EXPECT_FALSE(clone->IsTypeChangeAllowed());
  EXPECT_EQ(clone->GetTypeHash(), p.GetTypeHash());
  EXPECT_EQ(static_cast<Property<unsigned>&>(*clone).Get(), 7u);
}

TEST(ScenegraphProperty, InPlaceChangeLeavesDirtyFlag) {
  Property<std::vector<int>> p(std::vector<int>{});
  // Get returns a writable reference, and the property cannot see what is done through it. Code
  // that changes a value this way must call SetDirty itself if the change has to be noticed.
  p.Get().push_back(3);
  EXPECT_FALSE(p.IsDirty());
  EXPECT_EQ(p.Get().size(), 1u);
}

TEST(ScenegraphProperty, SizeIsTheValueTypeSize) {
  struct Float3 {
    float x, y, z, w;
  };
  struct Matrix {
    float m[16];
  };
  EXPECT_EQ(Property<Float3>(Float3{}).GetSize(), 16u);
  EXPECT_EQ(Property<Matrix>(Matrix{}).GetSize(), 64u);
  EXPECT_EQ(Property<bool>(false).GetSize(), 1u);
  EXPECT_EQ(Property<unsigned>(0u).GetSize(), 4u);
  // On the usual 64-bit platforms a shared_ptr is two 8-byte pointers, whatever it points to.
  EXPECT_EQ(Property<std::shared_ptr<int>>(nullptr).GetSize(), 16u);
  // The size is that of the string object, so 500 characters on the heap do not count.
  EXPECT_EQ(Property<std::string>("").GetSize(), Property<std::string>(std::string(500, 'x')).GetSize());
}

TEST(ScenegraphProperty, CloneSharesHandlesAndCopiesNodeReferences) {
  int a = 0, b = 0;  // stand-ins for referenced objects the property must not own
  Property<std::list<int*>> list(std::list<int*>{&a, &b});
  std::unique_ptr<IProperty> listClone(list.Clone());
  EXPECT_EQ(static_cast<Property<std::list<int*>>&>(*listClone).Get(), (std::list<int*>{&a, &b}));

  auto shared = std::make_shared<int>(5);
  std::weak_ptr<int> watch = shared;
  // Moving the handle in makes the property its sole owner. The original is a raw pointer so that
  // it can be deleted before the clone, which proves that the clone holds a share of its own.
  auto* original = new Property<std::shared_ptr<int>>(std::move(shared));
  std::unique_ptr<IProperty> clone(original->Clone());
  delete original;
  EXPECT_FALSE(watch.expired());
  clone.reset();
  EXPECT_TRUE(watch.expired());
}
