#pragma once

// "Memory Dump": a block of device memory from a typed address as a hex listing, and its
// save window "Restore", which writes an address range to a file. The dump window reads at most
// "Dump Memory Size" bytes (1 to 65,536) and never past the top of the address space.

#include <string>

#include "config/Archive.h"
#include "ui/DialogBase.h"

class CScanner;

class CDumpDialog : public CDialogBase {
    Q_OBJECT
public:
    explicit CDumpDialog(CScanner& scanner, QWidget* parent = nullptr);
    ~CDumpDialog() override;

    // "&Load": reads and shows the block at the typed address.
    void Load();

protected:
    void OnInitDialog() override;

private:
    CScanner& scanner_;
    CZyrArchiveLong dumpSize_;
    CZyrArchiveString startAddress_;
};

class CDumpSaveDlg : public CDialogBase {
    Q_OBJECT
public:
    explicit CDumpSaveDlg(CScanner& scanner, QWidget* parent = nullptr);

    // "&Save": asks for a file and saves the range; closes with 1 once saved.
    void Save();

protected:
    void OnInitDialog() override;

private:
    CScanner& scanner_;
    CZyrArchiveString startAddress_;
    CZyrArchiveString endAddress_;
    CZyrArchiveString initialDir_;
};
