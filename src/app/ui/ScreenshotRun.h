#pragma once

// "M500Tool --screenshot=FOLDER": pictures of the windows the role works in, saved without
// anyone at the keyboard, then the end. Each role gets its own set:
//   service, admin:  main-window, counter-window, dcon-check, scaling-window, cmos-monitor
//   factory:         factory-window
//   checker:         check-wizard-1 ... check-wizard-N, one per page of the check wizard
//   sensor monitor:  cmos-monitor
// (each a .png). A window that waits for an answer nobody gives is closed after a while, so
// the run always ends.

#include <string>

#include "config/UserRole.h"

class CScannerCorvane;

// Connects the scanner, saves the role's pictures into `folder` and closes it again. On the
// simulator the scaling window first previews the sheet in the feeder. The exit code: 0 all
// saved, 2 no scanner, 5 a picture missing or a window that had to be closed.
int SaveScreenshots(CScannerCorvane& scanner, UserRole role, const std::string& folder,
                    bool simulated);
