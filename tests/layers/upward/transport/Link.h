#pragma once

// A carrier that knows the device object above it.
#include "scanner/Scanner.h"
