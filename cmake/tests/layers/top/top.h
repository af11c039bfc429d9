#pragma once
#include "cmake/tests/layers/base/base.h"
