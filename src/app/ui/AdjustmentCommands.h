#pragma once

// The main window's adjustments: "&All Adjustment" (F1), "&Registration Adjustment...",
// "Scale Rate Ad&justment..." and "&Manual Adjust...", the registration data and scale "Adjust"
// tools of the test window, and the adjustments of the test-scan set-up window.

void RegisterAdjustmentCommands();
