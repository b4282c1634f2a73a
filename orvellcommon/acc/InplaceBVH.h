#pragma once
// The in-place hierarchy lives with the other trees.
#include <orvellcommon/acc/tree/InplaceBVH.h>
