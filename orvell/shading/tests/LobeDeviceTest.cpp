#include "LobeTestUtil.h"
#include <gtest/gtest.h>
