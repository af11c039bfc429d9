// The whole runtime API.
#pragma once
#include "global.h"
#include "nstatus.h"
#include "init.h"
#include "osenv.h"
#include "names.h"
#include "ostime.h"
#include "ostrans.h"
#include "osmem.h"
#include "mq.h"
#include "addin.h"
