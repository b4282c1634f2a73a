/*
 * Divides the render region into buckets, hands them out one after another and draws a progress
 * frame around the current one. Setup must succeed first: it fixes the region, the grid and the
 * visiting order, and fills the bucket list that Next and DrawFrame read. Next moves the shared
 * current index, and DrawFrame works on the bucket at hand, saving the pixels it covers into a
 * buffer whose size BorderBufferFloats gives.
 */
#include "buckets.h"

#include "../utility.h"

#include <algorithm>
#include <cmath>

namespace brevix::glintwork
{

namespace
{
constexpr Int32 SETTING_BUCKETS_ON = 1023;
constexpr Int32 SETTING_BUCKET_WIDTH = 1024;
constexpr Int32 SETTING_BUCKET_HEIGHT = 1025;
constexpr Int32 SETTING_BUCKET_ORDER = 1026;
}  // namespace

Int64 BorderBufferFloats(Int64 width, Int64 height, Int32 channels)
{
  // Both factors are clamped at zero because two negative ones would multiply to a positive inner
  // area. A bucket no wider or no higher than two frame widths is therefore all border. Taking a
  // frame of 1 pixel as an example, 16 x 16 with 4 channels needs 4 * (256 - 196) = 240 floats.
  const Int64 inner = std::max<Int64>(width - 2 * BUCKET_FRAME_WIDTH, 0) * std::max<Int64>(height - 2 * BUCKET_FRAME_WIDTH, 0);
  return static_cast<Int64>(channels) * (width * height - inner);
}

// Walks outward from the middle cell in legs of 1, 1, 2, 2, 3, 3 and so on, turning left, up,
// right, down. For 3 x 3 the order is (1,1), (0,1), (0,0), (1,0), (2,0), (2,1), (2,2), (1,2),
// (0,2), as column and row. An empty grid gives an empty list.
std::vector<std::pair<Int32, Int32>> SpiralOrder(Int32 columns, Int32 rows)
{
  std::vector<std::pair<Int32, Int32>> cells;
  if (columns < 1 || rows < 1)
    return cells;
  const size_t n = static_cast<size_t>(columns) * static_cast<size_t>(rows);
  cells.reserve(n);
  Int32 c = columns / 2, r = rows / 2;
  cells.emplace_back(c, r);
  Int32 dc = -1, dr = 0;
  Int32 legLength = 1, stepsLeft = 1;
  while (cells.size() < n)
  {
    c += dc;
    r += dr;
    // On grids that are not square the path leaves the grid; those steps still count towards the
    // leg but add no cell. The loop ends because the widening path reaches every cell exactly
    // once.
    if (c >= 0 && c < columns && r >= 0 && r < rows)
      cells.emplace_back(c, r);
    if (--stepsLeft == 0)
    {
      const bool vertical = dr != 0;
      // A quarter turn: left (-1,0) becomes up (0,-1), then right (1,0), then down (0,1). The leg
      // grows only after a vertical one, which gives each length twice.
      const Int32 ndc = -dr, ndr = dc;
      dc = ndc;
      dr = ndr;
      if (vertical)
        ++legLength;
      stepsLeft = legLength;
    }
  }
  return cells;
}

Result<void> BucketList::Setup(const BaseContainer& settings, const VideoPostStruct* vps, bool progressiveOnly)
{
  if (!vps)
    return ConditionError(ErrorKind::ILLEGAL_ARGUMENT, BREVIX_SOURCE_POS, "vps");
  const VolumeData::RayParameter* rayParam = vps->vd ? vps->vd->GetRayParameter() : nullptr;
  if (!rayParam)
    return ConditionError(ErrorKind::ILLEGAL_ARGUMENT, BREVIX_SOURCE_POS, "rayParam");
  _left = rayParam->left;
  _top = rayParam->top;
  _right = rayParam->right;
  _bottom = rayParam->bottom;
  // Right and bottom are inclusive, hence the + 1.
  _regionWidth = _right - _left + 1;
  _regionHeight = _bottom - _top + 1;
  if (_regionWidth < 1 || _regionHeight < 1)
    return UnknownError(BREVIX_SOURCE_POS, "Wrong Frame Size");

  _order = BUCKET_ORDER_SPIRAL;
  _bucketMode = false;
  // Buckets need both the setting and an external render; otherwise the sizes below stay those of
  // the region and the grid is a single bucket.
  if (!progressiveOnly)
    _bucketMode = settings.GetBool(SETTING_BUCKETS_ON) && (vps->renderFlags & RENDERFLAG_EXTERNAL) != 0;
  _bucketWidth = _regionWidth;
  _bucketHeight = _regionHeight;
  if (_bucketMode)
  {
    const Int32 w = settings.GetInt32(SETTING_BUCKET_WIDTH, 512);
    const Int32 h = settings.GetInt32(SETTING_BUCKET_HEIGHT, 512);
    // Sizes of zero or less, or not smaller than the region, keep the full region size in that
    // direction.
    if (w > 0 && w < _regionWidth)
      _bucketWidth = w;
    if (h > 0 && h < _regionHeight)
      _bucketHeight = h;
    switch (settings.GetInt32(SETTING_BUCKET_ORDER, 0))
    {
      case 1: _order = BUCKET_ORDER_COLUMNS_RIGHT; break;
      case 2: _order = BUCKET_ORDER_COLUMNS_LEFT; break;
      case 3: _order = BUCKET_ORDER_ROWS_DOWN; break;
      case 4: _order = BUCKET_ORDER_ROWS_UP; break;
      default: _order = BUCKET_ORDER_SPIRAL; break;
    }
  }
  _bucketPixels = _bucketWidth * _bucketHeight;
  // Rounded up so that a partial bucket covers the remainder: 1920 x 1080 with 512 x 512 buckets
  // gives 4 columns, 3 rows and 12 buckets.
  _columns = static_cast<Int32>(std::ceil(Float64(_regionWidth) / Float64(_bucketWidth)));
  _rows = static_cast<Int32>(std::ceil(Float64(_regionHeight) / Float64(_bucketHeight)));
  const size_t count = static_cast<size_t>(_columns) * static_cast<size_t>(_rows);
  try
  {
    _buckets.assign(count, Bucket());
  }
  catch (const std::bad_alloc&)
  {
    return OutOfMemoryError(BREVIX_SOURCE_POS);
  }
  _current = 0;
  LogMessage(FormatString("Total number of Buckets @", static_cast<Int64>(count)), LOG_INFO);

  std::vector<std::pair<Int32, Int32>> spiral;
  if (_order == BUCKET_ORDER_SPIRAL)
    spiral = SpiralOrder(_columns, _rows);
  _lastBucketWidth = _bucketWidth;
  _lastBucketHeight = _bucketHeight;
  for (Int32 i = 0; i < static_cast<Int32>(count); ++i)
  {
    Int32 col = 0, row = 0;
    switch (_order)
    {
      case BUCKET_ORDER_ROWS_DOWN: col = i % _columns; row = i / _columns; break;
      case BUCKET_ORDER_ROWS_UP: col = i % _columns; row = _rows - i / _columns - 1; break;
      case BUCKET_ORDER_COLUMNS_RIGHT: col = i / _rows; row = i % _rows; break;
      case BUCKET_ORDER_COLUMNS_LEFT: col = _columns - i / _rows - 1; row = i % _rows; break;
      default: col = spiral[static_cast<size_t>(i)].first; row = spiral[static_cast<size_t>(i)].second; break;
    }
    Bucket& b = _buckets[static_cast<size_t>(i)];
    b.column = col;
    b.row = row;
    b.x = _left + Int64(_bucketWidth) * col;
    // Cuts the last column at the region's edge. With a region from 0 to 1919, column 3 starts at
    // 1536 and is 384 wide; in the same way row 2 of a height of 1080 is 56 high.
    b.width = std::min<Int64>(_bucketWidth, _right + 1 - b.x);
    b.y = _top + Int64(_bucketHeight) * row;
    b.height = std::min<Int64>(_bucketHeight, _bottom + 1 - b.y);
    // Picks the bottom right corner by grid position, since the visiting order can place it
    // anywhere in the list.
    if (col == _columns - 1 && row == _rows - 1)
    {
      _lastBucketWidth = static_cast<Int32>(b.width);
      _lastBucketHeight = static_cast<Int32>(b.height);
    }
  }
  return OK();
}

bool BucketList::Next(bool noiseThresholdMode, Bucket& out)
{
  if (_buckets.empty())
    return false;
  const Int32 n = GetCount();
  // Advances before reading: Setup leaves bucket 0 current, so the first call gives bucket 1 if
  // there are several, and the last bucket is followed by 0.
  _current = (_current + 1) % n;
  bool found = true;
  if (noiseThresholdMode)
  {
    found = false;
    // Looks at each bucket at most once, so it ends even when all are done. It then returns false,
    // yet `out` still receives a bucket, so callers must check the result.
    for (Int32 looked = 0; looked < n; ++looked)
    {
      if (!_buckets[static_cast<size_t>(_current)].done)
      {
        found = true;
        break;
      }
      LogMessage(FormatString("Skip Bucket @", _current), LOG_INFO);
      _current = (_current + 1) % n;
    }
  }
  LogMessage(FormatString("Rendering Bucket @", _current), LOG_INFO);
  out = _buckets[static_cast<size_t>(_current)];
  return found;
}

Result<void> BucketList::DrawFrame(VPBuffer& output, std::vector<Float32>& line, std::vector<Float32>& borderSave,
                                   Int32 channels, bool running)
{
  if (!_bucketMode || !running || _buckets.empty() || channels < 3)
    return OK();
  const Bucket& b = GetCurrent();
  const Float64 p = b.progress;
  // Runs from red over yellow to green: progress 0 gives (1, 0, 0), 0.25 gives (1, 0.5, 0), 0.5
  // gives (1, 1, 0) and 1 gives (0, 1, 0).
  const Float32 frame[3] = {static_cast<Float32>(std::clamp(2 * (1 - p), 0.0, 1.0)),
                            static_cast<Float32>(std::clamp(2 * p, 0.0, 1.0)), 0.0f};
  const Int w = static_cast<Int>(b.width);
  if (static_cast<Int>(line.size()) < w * channels)
    return IllegalArgumentError(BREVIX_SOURCE_POS, "line buffer too small");
  size_t saved = 0;
  for (Int64 i = 0; i < b.height; ++i)
  {
    Result<void> r = output.GetLine(static_cast<Int32>(b.x), static_cast<Int32>(b.y + i), static_cast<Int32>(w),
                                    line.data(), static_cast<Int>(line.size()));
    if (r.IsError())
      return r;
    const bool edgeRow = i < BUCKET_FRAME_WIDTH || i >= b.height - BUCKET_FRAME_WIDTH;
    for (Int j = 0; j < w; ++j)
    {
      // Rows at the top and bottom are framed across their full width, the others only at both
      // ends.
      if (!edgeRow && j >= BUCKET_FRAME_WIDTH && j < w - BUCKET_FRAME_WIDTH)
        continue;
      Float32* px = &line[static_cast<size_t>(j * channels)];
      // The buffer is sized for every frame pixel of the bucket; never write past it.
      if (saved + static_cast<size_t>(channels) > borderSave.size())
        return IllegalStateError(BREVIX_SOURCE_POS, "border buffer too small");
      std::copy(px, px + 3, borderSave.begin() + static_cast<std::ptrdiff_t>(saved));
      // Each saved pixel takes `channels` slots although only its first three values are copied,
      // which matches the count of BorderBufferFloats. Pixels lie row by row, left to right, and
      // reading them back needs the same step.
      saved += static_cast<size_t>(channels);
      std::copy(frame, frame + 3, px);
    }
    r = output.SetLine(static_cast<Int32>(b.x), static_cast<Int32>(b.y + i), static_cast<Int32>(w), line.data(),
                       static_cast<Int>(line.size()));
    if (r.IsError())
      return r;
  }
  return OK();
}

}  // namespace brevix::glintwork
