#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

// How Resize reduces a group of values when it shrinks a buffer.
enum SumBufResizeMode : int32_t {
    kResizeFirst = 0,
    kResizeMean = 1,
    kResizeMax = 2,
    kResizeMin = 3,
    // Two groups at a time: the pair's maximum, then its minimum.
    kResizeMaxMin = 4,
};

enum class SumBufFileMode { Binary, Text };

// Per-pixel unsigned 32-bit sums of a number of lines. Arithmetic on the values wraps at 32
// bits unless an operation says otherwise. Operations on two buffers of different sizes work
// on the values both have; ranges are cut to the buffer.
class CSumBuf {
public:
    CSumBuf() = default;
    explicit CSumBuf(size_t size) : values_(size, 0) {}

    void CopyFrom(const CSumBuf& other) { *this = other; }

    size_t GetSize() const { return values_.size(); }
    // New values are 0.
    void SetSize(size_t size) { values_.resize(size, 0); }
    bool IsEmpty() const { return values_.empty(); }
    uint32_t& operator[](size_t index) { return values_[index]; }
    uint32_t operator[](size_t index) const { return values_[index]; }
    std::span<uint32_t> Values() { return values_; }
    std::span<const uint32_t> Values() const { return values_; }
    int32_t GetLineCount() const { return lineCount_; }
    void SetLineCount(int32_t lineCount) { lineCount_ = lineCount; }

    // All values 0, line count 0, size kept.
    void Clear();
    void Fill(uint32_t value);

    // Adds the first min(width, size) samples of each of `lines` lines, `stride` bytes apart,
    // and counts each line. Lines that the data does not hold are not added.
    void AddLines8(std::span<const uint8_t> data, int32_t width, size_t stride, int32_t lines);
    // The same with unsigned 16-bit samples in the machine's byte order.
    void AddLines16(std::span<const uint8_t> data, int32_t width, size_t stride, int32_t lines);

    // An empty buffer takes the other's size first.
    void Add(const CSumBuf& other);
    // Differences below zero become 0; the line count goes down by the other's, to at least 1.
    void SubtractSaturating(const CSumBuf& other);
    void Subtract(const CSumBuf& other);
    // d = value - other (wrapping); d when it is above the floor as an unsigned number, else
    // the floor. A negative difference wraps to a large value and stays.
    void SubtractWithFloor(const CSumBuf& other, uint32_t floor);
    void Multiply(uint32_t factor);
    // Nothing when the divisor is 0.
    void Divide(uint32_t divisor);
    // Values whose divisor is 0 stay.
    void DivideElements(const CSumBuf& other);
    // The rounded mean per line; line count 1 afterwards. Nothing when the line count is 1
    // or below.
    void ToAverage();

    // The largest value and the index of its first occurrence (0 and 0 when empty).
    uint32_t Max(size_t* index = nullptr) const;
    // The smallest value and the index of its first occurrence (0xFFFFFFFF and 0 when empty).
    uint32_t Min(size_t* index = nullptr) const;
    // Over `length` values from `start` (a negative length: to the end), cut to the buffer; an
    // empty range gives what an empty buffer gives.
    uint32_t MaxInRange(int32_t start, int32_t length) const;
    uint32_t MinInRange(int32_t start, int32_t length) const;
    // The mean per line and value, rounded; 0 when there are no values or no lines.
    uint32_t Average() const;

    // Each result gets this buffer's line count.
    void SplitHalves(CSumBuf& first, CSumBuf& second) const;
    // Plane-sequential colour: red, green and blue thirds.
    void SplitThirds(CSumBuf& a, CSumBuf& b, CSumBuf& c) const;
    // Pixel-interleaved colour: values 0, 3, 6, ...; 1, 4, 7, ...; 2, 5, 8, ...
    void SplitTriplets(CSumBuf& a, CSumBuf& b, CSumBuf& c) const;
    void SplitEvenOdd(CSumBuf& even, CSumBuf& odd) const;
    // a's values followed by b's, with a's line count.
    void Concat(const CSumBuf& a, const CSumBuf& b);
    // Values [start, end), cut to the buffer.
    void CopyRange(CSumBuf& destination, int32_t start, int32_t end) const;
    void Reverse();
    // Enlarging repeats each value over a run of the new size; shrinking reduces consecutive
    // groups by the mode. Runs and groups differ by at most one value. The line count stays.
    void Resize(size_t size, SumBufResizeMode mode);
    // The low 16 bits of every value.
    void ToWords(std::vector<uint16_t>& destination) const;
    void FromWords(std::span<const uint16_t> source);

    // One value per line, "%d\n" of the value read as signed. False when the file can't be
    // written; it is then left as it was.
    bool SaveText(const std::filesystem::path& path) const;
    // Text as SaveText, or the values as 32-bit little-endian words.
    bool Save(const std::filesystem::path& path, SumBufFileMode mode) const;

    friend bool operator==(const CSumBuf&, const CSumBuf&) = default;

private:
    // Equal parts, as consecutive runs or taken in turn; the rest of an uneven split is dropped.
    void SplitInto(std::span<CSumBuf> parts, bool interleaved) const;

    std::vector<uint32_t> values_;
    int32_t lineCount_ = 0;
};
