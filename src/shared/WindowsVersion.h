#pragma once

// True when the version query succeeds and reports the NT platform with version 5.0.
bool IsWindows2000();
// True when the version query succeeds and reports the NT platform; false when it fails.
bool IsNtPlatform();
