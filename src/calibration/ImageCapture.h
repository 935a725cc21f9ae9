#pragma once

// Whole-image captures for the adjustments that look at a sheet (registration, scale rate),
// and the raw-and-shading test capture of the test-scan set-up window. They run on the
// adjustment's worker thread and throw CCmdError when the scanner fails; the scan engine's
// queues are cleared before they return or throw.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

class CImage;
class CScanner;

// How a capture shows a message box (text, caption); without one the text is only logged.
using CapturePrompt = std::function<void(const std::string& text, const std::string& caption)>;

// One 8-bit gray image of both sides at the current scan mode and resolutions, full width and
// length; with `split` separated into front and back with the sensor distance taken out.
void CaptureTwoSidedImage(CScanner& scanner, CImage& front, CImage& back, bool split);

// A window, then the wait for the sheet to leave the unit. Each image is `width` pixels wide.
void CaptureWindowImage(CScanner& scanner, CImage& front, CImage& back, int32_t xOffset,
                        int32_t yOffset, int32_t width, int32_t length, uint16_t xResolution,
                        uint16_t yResolution, bool autoLength, bool split,
                        const CapturePrompt& prompt = {});

// The test capture: the raw page as "nama.tif" and "nama.bmp" in the private folder when the
// registry asks for them, and the page as a TIFF file at `path` and "shading.bmp". The user's
// scan settings are restored however it ends.
void CaptureRawAndShadingImages(CScanner& scanner, const std::filesystem::path& path,
                                const CapturePrompt& prompt = {});

// Plane-sequential colour lines (all red, then green, then blue) to pixel-interleaved triplets.
void LineToPixel(const uint16_t* input, uint16_t* output, size_t pixels);
