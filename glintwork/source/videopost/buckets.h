// The buckets of a final render: the render region split into tiles visited in an order (rows,
// columns or a spiral from the centre), each rendered until its own stop condition with a coloured
// frame around the bucket in progress. In progressive mode one bucket covers the region, so the
// render loop treats both modes alike.
#pragma once

#include <hostsim/render.h>

#include <vector>

namespace brevix::glintwork
{

struct Bucket
{
  Int64 x = 0, y = 0, width = 0, height = 0;  // output pixels
  Int32 iterations = 0;              // iterations of the pass
  Int32 iterationsSinceRefresh = 0;
  Int32 passStart = 0;               // ms
  bool done = false;
  Float64 progress = 0;              // 0..1
  Int32 column = 0, row = 0;
};

enum BUCKET_ORDER : Int32
{
  BUCKET_ORDER_ROWS_DOWN = 0,
  BUCKET_ORDER_ROWS_UP = 1,
  BUCKET_ORDER_COLUMNS_RIGHT = 2,
  BUCKET_ORDER_COLUMNS_LEFT = 3,
  BUCKET_ORDER_SPIRAL = 4,
};

// Render-flag bits the bucket list reads.
constexpr Int32 RENDERFLAG_EXTERNAL = 1;
constexpr Int32 RENDERFLAG_PROGRESSIVE_ONLY = 0x800;

// Pixels within this distance of a bucket's edge carry its frame.
constexpr Int32 BUCKET_FRAME_WIDTH = 3;

// Floats the border save buffer needs for a bucket of w x h pixels: every pixel of the frame, also
// for buckets narrower than the frame on both sides.
Int64 BorderBufferFloats(Int64 width, Int64 height, Int32 channels);

// The cells of a columns x rows grid in spiral order from the centre.
std::vector<std::pair<Int32, Int32>> SpiralOrder(Int32 columns, Int32 rows);

class BucketList
{
public:
  Result<void> Setup(const BaseContainer& settings, const VideoPostStruct* vps, bool progressiveOnly);
  // Moves to the next bucket (wrapping after the last); in noise-threshold mode skips finished ones
  // and answers false when every bucket is done.
  bool Next(bool noiseThresholdMode, Bucket& out);

  bool IsBucketMode() const { return _bucketMode; }
  Int32 GetCount() const { return static_cast<Int32>(_buckets.size()); }
  Int32 GetCurrentIndex() const { return _current; }
  Int32 GetBucketPixels() const { return _bucketPixels; }
  Int32 GetBucketWidth() const { return _bucketWidth; }
  Int32 GetBucketHeight() const { return _bucketHeight; }
  Int32 GetLastBucketWidth() const { return _lastBucketWidth; }
  Int32 GetLastBucketHeight() const { return _lastBucketHeight; }
  Int32 GetColumns() const { return _columns; }
  Int32 GetRows() const { return _rows; }
  Int32 GetOrder() const { return _order; }
  Bucket& GetCurrent() { return _buckets[static_cast<size_t>(_current)]; }
  const Bucket& GetBucket(Int32 i) const { return _buckets[static_cast<size_t>(i)]; }
  Int32 GetLeft() const { return _left; }
  Int32 GetTop() const { return _top; }
  Int32 GetRight() const { return _right; }
  Int32 GetBottom() const { return _bottom; }

  // Draws the frame of the current bucket into the output buffer (bucket mode only): the original
  // R, G, B of every frame pixel go to `borderSave` while `running`, and the frame shows the bucket's
  // progress from red through yellow to green. `line` holds a bucket row of `channels` floats.
  Result<void> DrawFrame(VPBuffer& output, std::vector<Float32>& line, std::vector<Float32>& borderSave, Int32 channels,
                         bool running);

private:
  Int32 _order = BUCKET_ORDER_SPIRAL;
  Int32 _bucketWidth = 0, _bucketHeight = 0;
  Int32 _lastBucketWidth = 0, _lastBucketHeight = 0;
  Int32 _bucketPixels = 0;
  bool _bucketMode = false;
  std::vector<Bucket> _buckets;
  Int32 _left = 0, _right = 0, _top = 0, _bottom = 0;
  Int32 _regionWidth = 0, _regionHeight = 0;
  Int32 _columns = 0, _rows = 0;
  Int32 _current = 0;
};

}  // namespace brevix::glintwork
