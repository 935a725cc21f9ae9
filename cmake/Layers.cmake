# The layers of src/, from the bottom up. A file may include headers of its own folder and of
# folders in layers below its own, never of its own layer's other folders or of a layer above.
# A subsystem's windows (<folder>/ui) count as a folder of their own. The application's start-up
# alone reaches the simulator (for --simulate).
set(M500_LAYERS
  "platform"
  "config shared"
  "scsi"
  "transport"
  "imaging"
  "scanner"
  "controlpanel results calibration firmware maintenance"
  "scanning diagnostics"
  "factory"
  "ui"
  "controlpanel/ui results/ui calibration/ui firmware/ui maintenance/ui scanning/ui"
  "diagnostics/ui"
  "factory/ui"
  "app sim"
  "app/ui")
