#pragma once

// Puts the scanner object's settings record back as it was when the scope ends, however it
// ends: the adjustments' own scan set-ups never reach the user's scans or the saved settings.

#include "scanner/Setting.h"

class CKeepSettings {
public:
    explicit CKeepSettings(tagSETTING& record) : record_(record), saved_(record) {}
    ~CKeepSettings() { record_ = saved_; }
    CKeepSettings(const CKeepSettings&) = delete;
    CKeepSettings& operator=(const CKeepSettings&) = delete;

private:
    tagSETTING& record_;
    const tagSETTING saved_;
};
