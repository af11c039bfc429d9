#include "cmake/tests/layers/base/base.h"
