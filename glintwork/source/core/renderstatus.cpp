/*
 * Turns the figures of a render into one status line and hands it to the host. SetState is the way
 * in: under the record's spinlock it picks the phase, lets BuildStatusText compose the line and
 * copies what the display needs, then calls the display after the lock is released. The words come
 * from numbered resource strings. UpdateRate stands apart and keeps a throughput figure as a
 * running average in the caller's variable.
 */
#include "renderstatus.h"

#include <cmath>

namespace brevix::glintwork
{

namespace
{
String Res(Int32 id) { return LoadResourceString(id); }
}  // namespace

String RenderStatus::GetText() const
{
  ScopedLock<Spinlock> lock(_lock);
  return _text;
}

void RenderStatus::BuildStatusText()
{
  // The no-text phase leaves the line of the phase before it in place, so SetState hands that
  // older line on again.
  if (_state == RENDER_STATE_NOTEXT)
    return;
  String text = _showPrefix ? FormatString("@: ", Res(10001)) : String();
  const Int64 p = static_cast<Int64>(_progress);
  switch (_state)
  {
    case RENDER_STATE_PREPARING:
      text += p >= 0 ? FormatString("@ @%.", Res(10012), p) : FormatString("@.", Res(10012));
      break;
    case RENDER_STATE_LOADING:
      text += FormatString("@ @%.", Res(10013), p);
      break;
    case RENDER_STATE_FINISHING:
      text += FormatString("@.", Res(10014));
      break;
    case RENDER_STATE_COMPILING:
      text += FormatString("@.", Res(10015));
      if (GetTimerMs() - _startTime >= _longWait)
        text += FormatString(" @.", Res(10016));
      break;
    default:
    {
      if (_bucketCount > 0)
        text += FormatString("@: @/@. ", Res(10004), _bucket, _bucketCount);
      const Int32 shown = (_iterationCount >= 1 && _iteration >= _iterationCount) ? _iterationCount : _iteration;
      text += FormatString("@: @", Res(10003), shown);
      if (_iterationCount > 0)
        text += FormatString("/@", _iterationCount);
      if (_progress >= 0)
        text += FormatString(". @: @{.2'0'}%", Res(10005), _progress);
      if (_timeValue > 0)
      {
        if (_timeAsClock)
        {
          // A value of 3725 gives 1 hour, 62 - 60 = 2 minutes and 5 seconds.
          const Int32 hours = _timeValue / 3600;
          const Int32 minutes = _timeValue / 60 - hours * 60;
          const Int32 seconds = _timeValue % 60;
          text += FormatString(". @ @{2'0'.-0}:@{2'0'.-0}:@{2'0'.-0}", Res(10011), static_cast<Float64>(hours),
                               static_cast<Float64>(minutes), static_cast<Float64>(seconds));
        }
        else
          text += FormatString(". @ @ @", Res(10010), _timeValue - _iteration % _timeValue, Res(10009));
      }
      text += FormatString(". @: @", Res(10006), _rateA);
      text += FormatString(". @: @{.3'0'}@.", Res(10007), static_cast<Float64>(_rateB) / 1000000.0, Res(10008));
      break;
    }
  }
  _text = std::move(text);
}

void RenderStatus::UpdateRate(Int32& value, Int32 window, Int64 count, Int32 multiplier, Int64 startMs)
{
  if (window <= 0)
    return;
  const Float64 elapsed = std::max(static_cast<Float64>(GetTimerMs() - startMs) / 1000.0, 0.00001);
  Float64 rate = std::trunc(static_cast<Float64>(count) * std::max(multiplier, 1) / elapsed);
  if (!(rate > 0))
    rate = 0;
  const Int64 r = rate < 2147483647.0 ? static_cast<Int64>(rate) : 2147483647;
  // One update moves the average by about 1 / window of the gap: with window 10, a value of 1000
  // and a rate of 2000 give 200 + 1000 - 100 = 1100. Both quotients are cut to whole numbers.
  value = static_cast<Int32>(r / window + value - value / window);
}

void RenderStatus::SetState(Int32 state, BaseContainer* container, ProgressDisplay* statusTarget)
{
  String line;
  Float64 fraction = 0;
  Int32 shown = 0;
  {
    ScopedLock<Spinlock> lock(_lock);
    // Compilation overrides the phase asked for while the counter is above zero; the first call
    // after it has dropped shows the caller's phase again.
    _state = (_compileCounter && _compileCounter->load() > 0) ? static_cast<Int32>(RENDER_STATE_COMPILING) : state;
    BuildStatusText();
    line = _text;
    fraction = _progress * 0.01;
    shown = _state;
    // A render's thread and its job's callback publish into one container: one write at a time.
    if (container)
      container->SetString(1000, line);
  }
  if (statusTarget)
  {
    statusTarget->SetText(line);
    if (fraction >= 0)
      statusTarget->SetBar(fraction);
    else if (shown == RENDER_STATE_RENDERING)
      statusTarget->SetBusy();
    return;
  }
  if (shown > RENDER_STATE_NOTEXT)
  {
    (void)ExecuteOnMainThread([line, fraction] {
      (void)StatusSetText(line);
      if (fraction >= 0)
        (void)StatusSetBar(static_cast<Int32>(fraction * 100.0));
      else
        (void)StatusSetSpin();
    });
  }
}

}  // namespace brevix::glintwork
