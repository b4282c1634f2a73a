#include <orvell/shading/Closure.h>
#include "LobeTestUtil.h"
#include <gtest/gtest.h>
