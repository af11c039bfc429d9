#include "side/side.h"
