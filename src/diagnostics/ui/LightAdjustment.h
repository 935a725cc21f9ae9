#pragma once

// The main window's light-source adjustment commands, "&Light Adjustment..." (the white sheet)
// and "&Light Adjustment by Plate..." (the operator's white plate): the measurement runs in the
// wait window and, when it went well, the device-arrival window restarts the scanner out of the
// boot firmware the store left it in and waits for it. A failure has been shown by the wait
// window when they return.

class QWidget;
class CScannerCorvane;

// True when the adjustment ended well and the scanner is connected again.
bool RunLightAdjustment(QWidget* parent, CScannerCorvane& scanner, int variant);
