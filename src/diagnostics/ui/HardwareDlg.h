#pragma once

// "Hardware": reads and writes bytes, 16-bit and 32-bit words at addresses of the scanner's
// memory, row by row, and opens the memory dump. The address texts are kept in the registry
// (section "Hardware") when the window closes with OK.

#include <array>

#include "config/Archive.h"
#include "diagnostics/RegisterAccess.h"
#include "ui/DialogBase.h"

class CScanner;

class CHardwareDlg : public CDialogBase {
    Q_OBJECT
public:
    explicit CHardwareDlg(CScanner& scanner, QWidget* parent = nullptr);

    struct Row {
        RegisterWidth width;
        int address, read, write, value;
        const char* entry; // the registry entry of its address text
    };
    static const std::array<Row, 9>& Rows();

protected:
    void OnInitDialog() override;

private:
    void Read(const Row& row);
    void Write(const Row& row);
    void Save();

    CScanner& scanner_;
    // The nine rows' address texts, then "Address WORD(0)" and "Address DWORD(0)", which no
    // row shows and which are saved back unchanged.
    std::array<CZyrArchiveString, 11> addresses_;
};
