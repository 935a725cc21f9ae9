#pragma once

// "CorvaneTool", the CMOS monitor: the image sensors' lines drawn live while the bars move the
// live gains, offsets and LEDs. The monitor core's worker scans the lines; the window's 100 ms
// timer takes each one, shades it when asked, draws it and prints its statistics. Closing
// stops and joins the worker before anything it uses goes.

#include <memory>
#include <vector>

#include "diagnostics/SensorMonitor.h"
#include "ui/DialogBase.h"

class CDrawGraph;
class CScanner;
class QScrollBar;

class CMoniSnsDlg : public CDialogBase {
    Q_OBJECT
public:
    explicit CMoniSnsDlg(CScanner& scanner, QWidget* parent = nullptr);
    ~CMoniSnsDlg() override;

    CSensorMonitor& Monitor() { return monitor_; }
    CDrawGraph& Graph() { return *graph_; }
    // The timer's work: shows the next line the worker took; false when none was waiting.
    bool ShowNextLine();

    // Checks "&Monitor" and starts monitoring (what the sensor-monitor start posts).
    void StartMonitoring();
    void RebindControls();
    void StartMonitor();
    void StopMonitor();

protected:
    void OnInitDialog() override;
    void done(int result) override;

private:
    struct Bar {
        int id;
        int valueId;
        const char* label;
        LiveField field;
    };
    static const std::vector<Bar>& Bars();

    void ShowLine(const MonitorLine& line);
    void WithShadingClicked(bool checked);
    void EnableLists();
    // Runs a scanner action; a failure's text is shown (empty caption, on top).
    template <class F> bool Act(F&& action);
    void SaveToFile();
    void LightAdjust();

    CScanner& scanner_;
    CSensorMonitor monitor_;
    CDrawGraph* graph_ = nullptr;
    std::vector<QScrollBar*> bars_;
};
