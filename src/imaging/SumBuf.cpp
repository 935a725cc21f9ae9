/*
 * Implements CSumBuf, a row of 32-bit per-pixel sums that also counts how many lines went into it.
 * AddLines8 and AddLines16 first use LinesHeld to find how many requested lines the byte span
 * holds whole, then add each row with AddRow8 or AddRow16 and count it. Average and ToAverage
 * divide by that line count, so operations that merge, subtract or copy buffers also carry the
 * count along. The split helpers all go through SplitInto, and both save paths hand their bytes to
 * platform::AtomicFile and report its Commit.
 */
#include "imaging/SumBuf.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <numeric>

#include "platform/AtomicFile.h"
#include "imaging/LittleEndian.h"

namespace {

// How many of `lines` lines, `stride` bytes apart, the data holds whole.
size_t LinesHeld(size_t size, int32_t lines, size_t stride, size_t rowBytes) {
    // A zero or negative request adds nothing.
    if (lines <= 0) {
        return 0;
    }
    const size_t wanted = static_cast<size_t>(lines);
    // With no row bytes or no stride every line reads the same bytes, so either all requested
    // lines fit or none do.
    if (rowBytes == 0 || stride == 0) {
        return rowBytes <= size ? wanted : 0;
    }
    if (rowBytes > size) {
        return 0;
    }
    // The last line starts at (n - 1) * stride and needs rowBytes after it, so n - 1 <= (size -
    // rowBytes) / stride. Example: size 100, rowBytes 30, stride 40 gives 70 / 40 + 1 = 2 lines,
    // at bytes 0..30 and 40..70; a third would end at 110.
    return std::min(wanted, (size - rowBytes) / stride + 1);
}

// The rows are summed in blocks of eight values, a shape the compiler turns into vector code
// at the usual optimisation level.
constexpr size_t kBlock = 8;

// __restrict tells the compiler that sums and row never overlap, which the vector code needs. The
// tail loop adds the last count % 8 values.
void AddRow8(uint32_t* __restrict sums, const uint8_t* __restrict row, size_t count) {
    size_t i = 0;
    for (; i + kBlock <= count; i += kBlock) {
        for (size_t k = 0; k < kBlock; ++k) {
            sums[i + k] += row[i + k];
        }
    }
    for (; i < count; ++i) {
        sums[i] += row[i];
    }
}

void AddRow16(uint32_t* __restrict sums, const uint8_t* __restrict row, size_t count) {
    // The samples are read through memcpy because row + 2 * i need not be 2-byte aligned.
    const auto sample = [row](size_t i) {
        uint16_t value;
        std::memcpy(&value, row + 2 * i, sizeof value);
        return value;
    };
    size_t i = 0;
    for (; i + kBlock <= count; i += kBlock) {
        for (size_t k = 0; k < kBlock; ++k) {
            sums[i + k] += sample(i + k);
        }
    }
    for (; i < count; ++i) {
        sums[i] += sample(i);
    }
}

// The [begin, end) range of `length` values from `start`, cut to `size`.
std::pair<size_t, size_t> CutRange(size_t size, int32_t start, int32_t length) {
    // Worked in 64 bits so that start + length cannot overflow int32. Example: size 10, start -3,
    // length 5 gives [0, 2); start 8, length 5 gives [8, 10).
    const int64_t begin = std::clamp<int64_t>(start, 0, static_cast<int64_t>(size));
    const int64_t end = length < 0 ? static_cast<int64_t>(size)
                                   : std::clamp<int64_t>(int64_t{start} + length, begin,
                                                         static_cast<int64_t>(size));
    return {static_cast<size_t>(begin), static_cast<size_t>(std::max(begin, end))};
}

} // namespace

void CSumBuf::Clear() {
    std::fill(values_.begin(), values_.end(), 0u);
    lineCount_ = 0;
}

// The line count is left as it was.
void CSumBuf::Fill(uint32_t value) {
    std::fill(values_.begin(), values_.end(), value);
}

void CSumBuf::AddLines8(std::span<const uint8_t> data, int32_t width, size_t stride,
                        int32_t lines) {
    // The width is clamped to 0 and to the buffer's size, so a row never writes past values_.
    const size_t count = std::min(values_.size(), static_cast<size_t>(std::max(width, 0)));
    const size_t held = LinesHeld(data.size(), lines, stride, count);
    for (size_t line = 0; line < held; ++line) {
        AddRow8(values_.data(), data.data() + line * stride, count);
        // Only lines actually added are counted, so a short span lowers the count that averaging
        // later divides by.
        ++lineCount_;
    }
}

void CSumBuf::AddLines16(std::span<const uint8_t> data, int32_t width, size_t stride,
                         int32_t lines) {
    const size_t count = std::min(values_.size(), static_cast<size_t>(std::max(width, 0)));
    // Each sample takes two bytes, so a row needs 2 * count bytes of the span.
    const size_t held = LinesHeld(data.size(), lines, stride, 2 * count);
    for (size_t line = 0; line < held; ++line) {
        AddRow16(values_.data(), data.data() + line * stride, count);
        ++lineCount_;
    }
}

void CSumBuf::Add(const CSumBuf& other) {
    // A default-constructed buffer becomes a copy of the other's values, so sums can start from an
    // empty buffer.
    if (values_.empty()) {
        values_.resize(other.values_.size(), 0);
    }
    const size_t count = std::min(values_.size(), other.values_.size());
    for (size_t i = 0; i < count; ++i) {
        values_[i] += other.values_[i];
    }
    lineCount_ += other.lineCount_;
}

void CSumBuf::SubtractSaturating(const CSumBuf& other) {
    const size_t count = std::min(values_.size(), other.values_.size());
    for (size_t i = 0; i < count; ++i) {
        // Compared before subtracting so nothing wraps; equal values give 0.
        values_[i] = other.values_[i] < values_[i] ? values_[i] - other.values_[i] : 0;
    }
    lineCount_ -= other.lineCount_;
    // Average returns 0 for a count of 0 or below; keeping the count at 1 lets the difference
    // still be averaged.
    if (lineCount_ <= 0) {
        lineCount_ = 1;
    }
}

void CSumBuf::Subtract(const CSumBuf& other) {
    const size_t count = std::min(values_.size(), other.values_.size());
    for (size_t i = 0; i < count; ++i) {
        // Wraps below zero, and the line count is left unchanged.
        values_[i] -= other.values_[i];
    }
}

void CSumBuf::SubtractWithFloor(const CSumBuf& other, uint32_t floor) {
    const size_t count = std::min(values_.size(), other.values_.size());
    for (size_t i = 0; i < count; ++i) {
        // Example: value 12, other 5, floor 10 gives 10; value 5, other 7 wraps to 4294967294,
        // which stays.
        const uint32_t difference = values_[i] - other.values_[i];
        values_[i] = difference > floor ? difference : floor;
    }
}

void CSumBuf::Multiply(uint32_t factor) {
    for (uint32_t& value : values_) {
        // Wraps at 32 bits; the line count is unchanged.
        value *= factor;
    }
}

void CSumBuf::Divide(uint32_t divisor) {
    if (divisor == 0) {
        return;
    }
    for (uint32_t& value : values_) {
        value /= divisor;
    }
}

void CSumBuf::DivideElements(const CSumBuf& other) {
    const size_t count = std::min(values_.size(), other.values_.size());
    for (size_t i = 0; i < count; ++i) {
        if (other.values_[i] != 0) {
            values_[i] /= other.values_[i];
        }
    }
}

void CSumBuf::ToAverage() {
    if (lineCount_ <= 1) {
        return;
    }
    // Rounded in 64 bits: a sum near 2^32 must not wrap to a small mean.
    const uint64_t count = static_cast<uint64_t>(lineCount_);
    for (uint32_t& value : values_) {
        // Rounds half up: a sum of 10 over 4 lines gives (10 + 2) / 4 = 3.
        value = static_cast<uint32_t>((value + count / 2) / count);
    }
    // A count of 1 makes a second call do nothing and lets Average give the mean directly.
    lineCount_ = 1;
}

uint32_t CSumBuf::Max(size_t* index) const {
    const auto it = std::max_element(values_.begin(), values_.end());
    if (index != nullptr) {
        *index = it == values_.end() ? 0 : static_cast<size_t>(it - values_.begin());
    }
    return it == values_.end() ? 0 : *it;
}

uint32_t CSumBuf::Min(size_t* index) const {
    const auto it = std::min_element(values_.begin(), values_.end());
    if (index != nullptr) {
        *index = it == values_.end() ? 0 : static_cast<size_t>(it - values_.begin());
    }
    // 0xFFFFFFFF for an empty buffer, so any real value compares below it.
    return it == values_.end() ? 0xFFFFFFFFu : *it;
}

uint32_t CSumBuf::MaxInRange(int32_t start, int32_t length) const {
    const auto [begin, end] = CutRange(values_.size(), start, length);
    const auto first = values_.begin() + static_cast<ptrdiff_t>(begin);
    const auto last = values_.begin() + static_cast<ptrdiff_t>(end);
    // An empty range would leave max_element at last, which must not be read.
    return first == last ? 0 : *std::max_element(first, last);
}

uint32_t CSumBuf::MinInRange(int32_t start, int32_t length) const {
    const auto [begin, end] = CutRange(values_.size(), start, length);
    const auto first = values_.begin() + static_cast<ptrdiff_t>(begin);
    const auto last = values_.begin() + static_cast<ptrdiff_t>(end);
    return first == last ? 0xFFFFFFFFu : *std::min_element(first, last);
}

uint32_t CSumBuf::Average() const {
    // Summed in 64 bits: a duplex colour line of 64 summed lines passes 2^32.
    if (lineCount_ <= 0 || values_.empty()) {
        return 0;
    }
    // Example: values {10, 20} over 2 lines give n = 4 and (30 + 2) / 4 = 8.
    const uint64_t n = static_cast<uint64_t>(lineCount_) * values_.size();
    const uint64_t sum = std::accumulate(values_.begin(), values_.end(), uint64_t{0});
    return static_cast<uint32_t>((sum + n / 2) / n);
}

void CSumBuf::SplitInto(std::span<CSumBuf> parts, bool interleaved) const {
    const size_t ways = parts.size();
    // Example: 7 values in 3 ways give 2 each. Consecutive runs are {0, 1}, {2, 3}, {4, 5}; taken
    // in turn they are {0, 3}, {1, 4}, {2, 5}. Value 6 is dropped either way.
    const size_t count = values_.size() / ways;
    for (size_t p = 0; p < ways; ++p) {
        parts[p].values_.resize(count);
        parts[p].lineCount_ = lineCount_;
        for (size_t i = 0; i < count; ++i) {
            parts[p].values_[i] = interleaved ? values_[ways * i + p] : values_[p * count + i];
        }
    }
}

void CSumBuf::SplitHalves(CSumBuf& first, CSumBuf& second) const {
    // The parts are built in temporaries before any output is assigned, so an output may be this
    // buffer itself.
    CSumBuf parts[2];
    SplitInto(parts, false);
    first = std::move(parts[0]);
    second = std::move(parts[1]);
}

void CSumBuf::SplitThirds(CSumBuf& a, CSumBuf& b, CSumBuf& c) const {
    CSumBuf parts[3];
    SplitInto(parts, false);
    a = std::move(parts[0]);
    b = std::move(parts[1]);
    c = std::move(parts[2]);
}

void CSumBuf::SplitTriplets(CSumBuf& a, CSumBuf& b, CSumBuf& c) const {
    CSumBuf parts[3];
    SplitInto(parts, true);
    a = std::move(parts[0]);
    b = std::move(parts[1]);
    c = std::move(parts[2]);
}

void CSumBuf::SplitEvenOdd(CSumBuf& even, CSumBuf& odd) const {
    CSumBuf parts[2];
    SplitInto(parts, true);
    even = std::move(parts[0]);
    odd = std::move(parts[1]);
}

void CSumBuf::Concat(const CSumBuf& a, const CSumBuf& b) {
    // Joined in a new vector first, so a or b may be this buffer.
    std::vector<uint32_t> joined;
    joined.reserve(a.values_.size() + b.values_.size());
    joined.insert(joined.end(), a.values_.begin(), a.values_.end());
    joined.insert(joined.end(), b.values_.begin(), b.values_.end());
    lineCount_ = a.lineCount_;
    values_ = std::move(joined);
}

void CSumBuf::CopyRange(CSumBuf& destination, int32_t start, int32_t end) const {
    const int64_t size = static_cast<int64_t>(values_.size());
    const int64_t begin = std::clamp<int64_t>(start, 0, size);
    // An end below start gives an empty range rather than a negative one.
    const int64_t stop = std::clamp<int64_t>(end, begin, size);
    std::vector<uint32_t> range(values_.begin() + begin, values_.begin() + stop);
    destination.lineCount_ = lineCount_;
    destination.values_ = std::move(range);
}

void CSumBuf::Reverse() {
    std::reverse(values_.begin(), values_.end());
}

void CSumBuf::Resize(size_t size, SumBufResizeMode mode) {
    const size_t old = values_.size();
    if (size == old) {
        return;
    }
    // Starts zeroed, so a target size of 0 leaves the buffer empty, and enlarging an empty buffer
    // gives all zeros.
    std::vector<uint32_t> result(size, 0);
    if (size > old) {
        // Old value i fills the slots [i * size / old, (i + 1) * size / old).
        for (size_t i = 0; i < old; ++i) {
            // Example: 3 values to 7 gives runs [0, 2), [2, 4), [4, 7).
            const size_t from = i * size / old;
            const size_t to = (i + 1) * size / old;
            std::fill(result.begin() + static_cast<ptrdiff_t>(from),
                      result.begin() + static_cast<ptrdiff_t>(to), values_[i]);
        }
    } else if (size != 0) {
        // Group j holds the old values [j * old / size, (j + 1) * old / size).
        const auto group = [&](size_t j) {
            // When shrinking, old > size, so every group holds at least one value; this is why the
            // element searches below can be read and the mean never divides by 0. Example: 7
            // values to 3 gives [0, 2), [2, 4), [4, 7).
            return std::pair(values_.begin() + static_cast<ptrdiff_t>(j * old / size),
                             values_.begin() + static_cast<ptrdiff_t>((j + 1) * old / size));
        };
        for (size_t j = 0; j < size; ++j) {
            const auto [first, last] = group(j);
            switch (mode) {
            case kResizeMean: {
                const uint64_t count = static_cast<uint64_t>(last - first);
                const uint64_t sum = std::accumulate(first, last, uint64_t{0});
                result[j] = static_cast<uint32_t>((sum + count / 2) / count);
                break;
            }
            case kResizeMax:
                result[j] = *std::max_element(first, last);
                break;
            case kResizeMin:
                result[j] = *std::min_element(first, last);
                break;
            case kResizeMaxMin:
                // Even slots take the max and min of groups j and j + 1 together; odd slots were
                // already filled by the previous step. With an odd size the last slot gets only
                // the max of its own group.
                if (j % 2 == 0) {
                    const auto last2 = j + 1 < size ? group(j + 1).second : last;
                    result[j] = *std::max_element(first, last2);
                    if (j + 1 < size) {
                        result[j + 1] = *std::min_element(first, last2);
                    }
                }
                break;
            case kResizeFirst:
            default:
                // Unknown modes also take the first value of each group.
                result[j] = *first;
                break;
            }
        }
    }
    values_ = std::move(result);
}

void CSumBuf::ToWords(std::vector<uint16_t>& destination) const {
    destination.resize(values_.size());
    for (size_t i = 0; i < values_.size(); ++i) {
        // Keeps only the low 16 bits: 70000 becomes 4464.
        destination[i] = static_cast<uint16_t>(values_[i]);
    }
}

void CSumBuf::FromWords(std::span<const uint16_t> source) {
    // The size becomes the source's size; the line count is unchanged.
    values_.assign(source.begin(), source.end());
}

bool CSumBuf::SaveText(const std::filesystem::path& path) const {
    std::string text;
    text.reserve(values_.size() * 6);
    char number[16];
    for (const uint32_t value : values_) {
        const auto result =
            std::to_chars(number, number + sizeof number, static_cast<int32_t>(value));
        text.append(number, result.ptr);
        text += '\n';
    }
    platform::AtomicFile file(path);
    file.Write(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
    // Whether the file is replaced is decided here; the Write before it is not checked.
    return file.Commit();
}

bool CSumBuf::Save(const std::filesystem::path& path, SumBufFileMode mode) const {
    if (mode == SumBufFileMode::Text) {
        return SaveText(path);
    }
    // Four little-endian bytes per value whatever the machine's byte order, with no header and no
    // line count.
    std::vector<uint8_t> bytes(values_.size() * 4);
    for (size_t i = 0; i < values_.size(); ++i) {
        PutU32LE(bytes.data() + 4 * i, values_[i]);
    }
    platform::AtomicFile file(path);
    file.Write(bytes);
    return file.Commit();
}
