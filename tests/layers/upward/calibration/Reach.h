#pragma once

// A subsystem that reaches into another of its own layer.
#include "diagnostics/ResultSet.h"
