#pragma once

// The light-source adjustment: how the lamps' light falls along the sensor line, for each image
// mode and both sides, measured against two white references; the ratio of the two becomes a
// per-pixel correction (4096 = 1.0), smoothed, written as "Dozivid.dat" (and unsmoothed as
// "DozividRaw.dat") in the user's private folder, and stored in the scanner's flash. The
// scanner then runs its boot firmware: the caller restarts it and waits for it to come back.
//
// Variant 0 moves a white sheet between two positions; variant 1 asks the operator to insert
// a white plate and then to clear the transport path. Every failure throws CCmdError; the
// scanner object's settings record is the same afterwards as before, however the run ends, and
// nothing reaches the flash unless both files were written completely.

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "calibration/ImageCapture.h"
#include "imaging/SumBuf.h"

class CAdjustCapture;
class CScanner;
struct tagSETTING;

inline constexpr uint32_t kLightFactorOne = 4096;
inline constexpr const char* kLightFileName = "Dozivid.dat";
inline constexpr const char* kLightRawFileName = "DozividRaw.dat";
inline constexpr size_t kLightFileHeaderSize = 12;
inline constexpr size_t kLightRecordHeaderSize = 34;

enum LightSourceVariant : int { kLightSheet = 0, kLightPlate = 1 };

// The head of one record of the correction files (little-endian on disk).
struct LightRecordHeader {
    uint16_t side = 0;   // 0 front, 1 back
    uint16_t planes = 1; // 1 or 3
    uint16_t bits = 16;
    uint32_t scale = 0;
    uint32_t valuesPerPlane = 0;
    uint32_t bytesPerPlane = 0;
    uint32_t dataBytes = 0;
    uint16_t resolution = 0;
    uint32_t smoothed = 0; // 1 in "Dozivid.dat", 0 in "DozividRaw.dat"
    uint8_t dropSingle = 0;
    uint8_t dropColour = 0;

    void AppendTo(std::vector<uint8_t>& out) const;
    bool operator==(const LightRecordHeader&) const = default;
};

// The live gains, offsets and LED values a mode was measured with.
struct AnalogSettingRecord {
    std::array<uint8_t, 9> gain{};
    std::array<uint8_t, 9> offset{};
    std::array<std::array<uint16_t, 7>, 2> led{};

    static AnalogSettingRecord Take(const tagSETTING& s);
    void PutBack(tagSETTING& s) const;
};

// One measured line: for each plane, the front values followed by the back values reversed.
struct LightRecord {
    LightRecordHeader header;
    CSumBuf line;
    AnalogSettingRecord analog;
};

// The Gaussian smoothing of the correction: output r of a line of n values at resolution R is
// the mean of the line weighted by exp(-j² / 2s²), s = k × R / 300 with k 10 between 11 % and
// 19 % and between 81 % and 89 % of the line and 11 elsewhere; positions outside the line are
// reflected into it (the first value is not repeated, the last is). Kernels are kept for the
// last line length.
class CLightSmoother {
public:
    std::vector<uint32_t> Smooth(std::span<const uint32_t> line, int resolution);
    // The kernel width at position r of a line of n values.
    static int Sigma(size_t r, size_t n, int resolution);
    // The position q reflected into a line of n values.
    static size_t Reflect(int64_t q, size_t n);

private:
    struct Kernel {
        std::vector<double> weights; // w(0) .. w(last non-zero)
        double norm = 0;
    };
    const Kernel& KernelFor(int sigma, size_t n);

    size_t length_ = 0;
    std::vector<Kernel> kernels_; // by sigma, built when first needed
};

// The two files' bytes from the measured lists: per pair the factors A × 4096 / B (a zero in B
// leaves A × 4096), split into sides, smoothed and written front then back; the raw file gets
// the same records unsmoothed. CCmdError 160 when a list lacks an entry of the other.
struct LightSourceFiles {
    std::vector<uint8_t> smoothed;
    std::vector<uint8_t> raw;
};
LightSourceFiles BuildLightSourceFiles(const std::vector<LightRecord>& first,
                                       const std::vector<LightRecord>& second,
                                       uint32_t creationTime);

// Writes both files into `folder`, each replacing the old one only once it is complete (a link
// at the name is replaced, never followed); "DozividRaw.dat" first, so a failure leaves the
// stored file's copy as it was. CCmdError with the system's error code when one cannot be
// written.
void WriteLightSourceFiles(const std::filesystem::path& folder, const LightSourceFiles& files);

// The white-reference light line after the dark level of one line is taken off, at 0 where the
// dark level is higher. `dark` may hold the sum of several lines.
void SubtractDarkLevel(CSumBuf& light, const CSumBuf& dark);

struct LightSourceHooks {
    // The operator's message boxes of the plate variant (text, caption).
    CapturePrompt prompt;
    // The files' creation time (seconds since 1970); the clock when not set.
    std::function<uint32_t()> now;
    // The folder for the files and logs; the private folder when empty.
    std::filesystem::path folder;
};

// The whole adjustment with the scanner's own line-average scan; returns 0.
int LightSourceAdjust(CScanner& scanner, int variant, const LightSourceHooks& hooks = {});
// The same with another capture (tests).
int LightSourceAdjust(CScanner& scanner, CAdjustCapture& capture, int variant,
                      const LightSourceHooks& hooks);
