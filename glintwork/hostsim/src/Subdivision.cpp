// The headless host's subdivision and current-state commands: linear splitting of polygons (each
// quadrangle into four at its edge midpoints and centre, each triangle into four at its edge
// midpoints), with UVW records and polygon selections following; and the polygon copy of an object
// as it stands.
#include "HostState.h"

#include <algorithm>
#include <map>

namespace brevix::detail
{

namespace
{
// Polygon counts grow by four per level, so six levels turn one polygon into 4096.
constexpr Int32 MAX_SUBDIVISION_LEVELS = 6;

Vec3 Mid(const Vec3& a, const Vec3& b) { return Vec3{{(a[0] + b[0]) / 2, (a[1] + b[1]) / 2, (a[2] + b[2]) / 2}}; }
Vec3 Centre(const Vec3& a, const Vec3& b, const Vec3& c, const Vec3& d)
{
  return Vec3{{(a[0] + b[0] + c[0] + d[0]) / 4, (a[1] + b[1] + c[1] + d[1]) / 4, (a[2] + b[2] + c[2] + d[2]) / 4}};
}

// One level: polygon p becomes polygons 4p .. 4p + 3.
void SplitOnce(PolygonObject& op)
{
  // New points are only appended to this copy, so the old point indices stay valid throughout the
  // level.
  std::vector<Vec3> points = op.GetPoints();
  std::vector<CPolygon> polygons;
  // Maps an edge to its midpoint's index, so that neighbouring polygons share the point and the
  // mesh stays connected.
  std::map<std::pair<Int32, Int32>, Int32> midpoints;
  auto midpoint = [&](Int32 a, Int32 b) {
    // Sorting the ends makes the key independent of direction: edges 3 to 7 and 7 to 3 both look
    // up (3, 7).
    const auto key = std::minmax(a, b);
    auto it = midpoints.find(key);
    if (it != midpoints.end())
      return it->second;
    points.push_back(Mid(points[static_cast<size_t>(a)], points[static_cast<size_t>(b)]));
    const Int32 index = static_cast<Int32>(points.size()) - 1;
    midpoints.emplace(key, index);
    return index;
  };
  BaseTag* uvTag = op.GetTag(TYPE_TAG_UVW);
  std::vector<BaseTag::UVWRecord> uvs;
  for (Int32 p = 0; p < op.GetPolygonCount(); ++p)
  {
    const CPolygon q = op.GetPolygons()[static_cast<size_t>(p)];
    BaseTag::UVWRecord r;
    // Without a UVW tag, or when a record cannot be read, the default record is split instead. The
    // new records are stored only if there is a tag.
    if (uvTag)
    {
      Result<BaseTag::UVWRecord> read = uvTag->GetUVW(p);
      if (read)
        r = read.GetValue();
    }
    const Int32 ab = midpoint(q.a, q.b), bc = midpoint(q.b, q.c);
    if (q.IsTriangle())
    {
      const Int32 ca = midpoint(q.c, q.a);
      // Three corner triangles and the middle one, each repeating its third index in the fourth
      // place. The UVW records below must keep this same order.
      polygons.insert(polygons.end(), {{q.a, ab, ca, ca}, {ab, q.b, bc, bc}, {ca, bc, q.c, q.c}, {ab, bc, ca, ca}});
      const Vec3 uab = Mid(r.a, r.b), ubc = Mid(r.b, r.c), uca = Mid(r.c, r.a);
      uvs.insert(uvs.end(), {{r.a, uab, uca, uca}, {uab, r.b, ubc, ubc}, {uca, ubc, r.c, r.c}, {uab, ubc, uca, uca}});
      continue;
    }
    const Int32 cd = midpoint(q.c, q.d), da = midpoint(q.d, q.a);
    points.push_back(Centre(points[static_cast<size_t>(q.a)], points[static_cast<size_t>(q.b)],
                            points[static_cast<size_t>(q.c)], points[static_cast<size_t>(q.d)]));
    const Int32 m = static_cast<Int32>(points.size()) - 1;
    // Each child keeps its original corner in that corner's own slot, which preserves the winding.
    polygons.insert(polygons.end(), {{q.a, ab, m, da}, {ab, q.b, bc, m}, {m, bc, q.c, cd}, {da, m, cd, q.d}});
    const Vec3 uab = Mid(r.a, r.b), ubc = Mid(r.b, r.c), ucd = Mid(r.c, r.d), uda = Mid(r.d, r.a);
    const Vec3 um = Centre(r.a, r.b, r.c, r.d);
    uvs.insert(uvs.end(), {{r.a, uab, um, uda}, {uab, r.b, ubc, um}, {um, ubc, r.c, ucd}, {uda, um, ucd, r.d}});
  }
  for (const std::shared_ptr<BaseTag>& tag : op.GetTags())
  {
    if (tag->GetType() != TYPE_TAG_POLYGON_SELECTION)
      continue;
    BaseSelect split;
    // Follows the numbering of the children: a selected polygon 2 becomes 8, 9, 10 and 11.
    for (Int32 i : tag->GetSelection().GetIndices())
      for (Int32 k = 0; k < 4; ++k)
        split.Select(4 * i + k);
    tag->SetSelection(split);
  }
  if (uvTag)
    uvTag->SetUVWs(std::move(uvs));
  // Set last, because the loop above reads the polygons and their count from the object itself.
  op.SetGeometry(std::move(points), std::move(polygons));
}
}  // namespace

// Splits the object in place. The checks run before the first split, so a refused command leaves
// the geometry unchanged. Zero levels succeed and change nothing.
bool SubdividePolygons(ModelingCommandData& data)
{
  auto* op = dynamic_cast<PolygonObject*>(data.op);
  if (!op)
  {
    SetCurrentError(IllegalArgumentError(BREVIX_SOURCE_POS, "Subdivision needs a polygon object"));
    return false;
  }
  const Int32 levels = data.settings.GetInt32(MDATA_SUBDIVIDE_SUB, 1);
  if (levels < 0 || levels > MAX_SUBDIVISION_LEVELS)
  {
    SetCurrentError(IllegalArgumentError(BREVIX_SOURCE_POS, FormatString("Subdivision levels @ outside 0 to 6", levels)));
    return false;
  }
  // SplitOnce indexes the points without a check of its own. One pass is enough, since the
  // polygons it makes refer only to points that exist.
  for (const CPolygon& q : op->GetPolygons())
    for (Int32 k : {q.a, q.b, q.c, q.d})
      if (k < 0 || k >= op->GetPointCount())
      {
        SetCurrentError(IllegalArgumentError(BREVIX_SOURCE_POS, "Polygon indices outside the points"));
        return false;
      }
  for (Int32 i = 0; i < levels; ++i)
    SplitOnce(*op);
  return true;
}

bool CurrentStateToObject(ModelingCommandData& data)
{
  auto* op = dynamic_cast<PolygonObject*>(data.op);
  if (!op)
  {
    SetCurrentError(IllegalArgumentError(BREVIX_SOURCE_POS, "Only polygon objects have a current state here"));
    return false;
  }
  // The deformers below the object (the displacer among them) act on the copy.
  std::shared_ptr<PolygonObject> copy = DeformedCopy(*op, *op);
  // Gives the copy the source's matrix, so it has the same placement. The copy goes into
  // data.result, whereas subdivision edits data.op itself.
  copy->SetMl(op->GetMl());
  data.result.push_back(copy);
  return true;
}

}  // namespace brevix::detail
