/*
 * Table-driven tests of CSumBuf, a buffer of 32-bit unsigned sums that also records how many lines
 * were summed into it. Most rows build a buffer with Make, apply one operation and compare both
 * the values and the line count, streaming the row name with any failure. The tables pin down
 * wrap-around arithmetic and how operands of a different length are treated. They also cover empty
 * buffers and zero divisors, first-index ties in Max and Min, clipped ranges, line counts carried
 * by splits and copies, resize modes, bounded accumulation of raw 8- and 16-bit lines, and text
 * and binary dumps.
 */
#include "imaging/SumBuf.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ImageFileHelpers.h"
#include "support/TempDir.h"

namespace {

// Copies the values into the storage sized by the constructor, so Values() must give a writable
// range of values.size() elements.
CSumBuf Make(std::vector<uint32_t> values, int32_t lineCount = 1) {
    CSumBuf buffer(values.size());
    std::copy(values.begin(), values.end(), buffer.Values().begin());
    buffer.SetLineCount(lineCount);
    return buffer;
}

// Copies the values into a vector so EXPECT_EQ can compare and print whole buffers.
std::vector<uint32_t> ValuesOf(const CSumBuf& buffer) {
    return {buffer.Values().begin(), buffer.Values().end()};
}

} // namespace

TEST(SumBuf, ArithmeticTable) {
    struct Row {
        const char* name;
        std::vector<uint32_t> values;
        int32_t lineCount;
        std::function<void(CSumBuf&)> operation;
        std::vector<uint32_t> expected;
        int32_t expectedLineCount;
    };
    const Row rows[] = {
        {"add wraps",
         {0xFFFFFFFFu, 5},
         2,
         [](CSumBuf& b) {
             // 0xFFFFFFFF + 2 wraps to 1, and 5 + 7 = 12. Add also sums the line counts: 2 + 3 =
             // 5.
             b.Add(Make({2, 7}, 3));
         },
         {1, 12},
         5},
        {"add to empty takes the other's size",
         {},
         0,
         [](CSumBuf& b) {
             // An empty buffer adopts the operand's length and values, and its line count becomes
             // 0 + 1.
             b.Add(Make({4, 5, 6}, 1));
         },
         {4, 5, 6},
         1},
        {"add a shorter buffer",
         {1, 1, 1},
         1,
         [](CSumBuf& b) { b.Add(Make({5}, 1)); },
         {6, 1, 1},
         2},
        {"add a longer buffer",
         {1},
         1,
         [](CSumBuf& b) {
             // The receiver's length always wins. A shorter operand (the row above) touches only
             // the first elements, and a longer one has its extra 9s ignored: 1 + 5 = 6.
             b.Add(Make({5, 9, 9}, 1));
         },
         {6},
         2},
        {"saturating subtract floors at 0",
         {3, 10, 7},
         2,
         [](CSumBuf& b) {
             // 3 - 5 floors at 0 and 7 - 7 gives 0, while 10 - 4 = 6. Line counts subtract but
             // stop at 1: 2 - 2 gives 1 here, while 5 - 2 in the next row gives 3.
             b.SubtractSaturating(Make({5, 4, 7}, 2));
         },
         {0, 6, 0},
         1},
        {"saturating subtract keeps a positive count",
         {9},
         5,
         [](CSumBuf& b) { b.SubtractSaturating(Make({1}, 2)); },
         {8},
         3},
        {"subtract wraps",
         {3, 10},
         1,
         [](CSumBuf& b) {
             // Plain Subtract wraps instead of flooring: 3 - 5 = 0xFFFFFFFE.
             b.Subtract(Make({5, 4}));
         },
         {0xFFFFFFFEu, 6},
         1},
        {"subtract a longer buffer",
         {3},
         1,
         [](CSumBuf& b) {
             // Operand elements past the receiver's length are ignored: 3 - 1 = 2.
             b.Subtract(Make({1, 8, 8}));
         },
         {2},
         1},
        {"floored subtract: negative wraps and stays",
         {5, 20, 12},
         1,
         [](CSumBuf& b) {
             // With floor 0, 5 - 7 wraps to 4294967294 and is kept as is. 20 - 5 = 15 and 12 - 10
             // = 2 are already at or above the floor.
             b.SubtractWithFloor(Make({7, 5, 10}), 0);
         },
         {4294967294u, 15, 2},
         1},
        {"floored subtract: small differences become the floor",
         {5, 20, 12},
         1,
         [](CSumBuf& b) {
             // With floor 3, the differences 0 and 2 are raised to 3 while 15 passes unchanged.
             b.SubtractWithFloor(Make({5, 5, 10}), 3);
         },
         {3, 15, 3},
         1},
        {"multiply wraps", {0x80000001u, 3}, 1, [](CSumBuf& b) { b.Multiply(2); }, {2, 6}, 1},
        {"divide", {7, 9}, 1, [](CSumBuf& b) { b.Divide(2); }, {3, 4}, 1},
        {"divide by zero does nothing", {7, 9}, 1, [](CSumBuf& b) { b.Divide(0); }, {7, 9}, 1},
        {"divide elements skips zeros",
         {12, 9, 5},
         1,
         [](CSumBuf& b) {
             // Each element is divided by the operand's element at the same index, so 12 / 4 = 3.
             // The zero divisor leaves 9 alone, and 5 has no divisor because it lies past the
             // operand's length.
             b.DivideElements(Make({4, 0}));
         },
         {3, 9, 5},
         1},
        {"average rounds",
         {10, 9, 0xFFFFFFFFu},
         4,
         [](CSumBuf& b) { b.ToAverage(); },
         {3, 2, 0x40000000u},
         1},
        {"average of one line is unchanged",
         {10, 9},
         1,
         [](CSumBuf& b) { b.ToAverage(); },
         {10, 9},
         1},
        {"average of no lines is unchanged",
         {10, 9},
         0,
         [](CSumBuf& b) { b.ToAverage(); },
         {10, 9},
         0},
        {"clear", {10, 9}, 3, [](CSumBuf& b) { b.Clear(); }, {0, 0}, 0},
        {"fill", {10, 9}, 3, [](CSumBuf& b) { b.Fill(7); }, {7, 7}, 3},
        {"reverse", {1, 2, 3}, 3, [](CSumBuf& b) { b.Reverse(); }, {3, 2, 1}, 3},
        {"from words",
         {9},
         2,
         [](CSumBuf& b) {
             // FromWords replaces both the length and the values with the widened words but keeps
             // the line count 2.
             b.FromWords(std::vector<uint16_t>{1, 0xFFFF});
         },
         {1, 0xFFFF},
         2},
        {"concat",
         {9},
         2,
         [](CSumBuf& b) {
             // Concat drops the receiver's old contents and takes the first argument's line count,
             // 4 rather than 5. The next row shows it also works when both arguments are the
             // receiver itself.
             b.Concat(Make({1, 2}, 4), Make({3}, 5));
         },
         {1, 2, 3},
         4},
        {"concat onto itself", {1, 2}, 2, [](CSumBuf& b) { b.Concat(b, b); }, {1, 2, 1, 2}, 2},
    };
    // Each row starts from a fresh buffer. Multiply keeps the low 32 bits (0x80000001 * 2 gives
    // 2), and Divide(0) changes nothing. ToAverage divides by the line count, rounds to nearest
    // and sets the count to 1: 10 / 4 = 2.5 gives 3, and 0xFFFFFFFF / 4 gives 0x40000000 without
    // overflowing. Counts of 0 and 1 leave the buffer as it was.
    for (const Row& row : rows) {
        CSumBuf buffer = Make(row.values, row.lineCount);
        row.operation(buffer);
        EXPECT_EQ(ValuesOf(buffer), row.expected) << row.name;
        EXPECT_EQ(buffer.GetLineCount(), row.expectedLineCount) << row.name;
    }
}

TEST(SumBuf, StatisticsTable) {
    struct Row {
        const char* name;
        std::vector<uint32_t> values;
        int32_t lineCount;
        std::function<uint32_t(const CSumBuf&)> statistic;
        uint32_t expected;
    };
    // The index is preset to 99 so the test can see that Max writes it; for an empty buffer it is
    // set to 0.
    const auto maxIndex = [](const CSumBuf& b) {
        size_t index = 99;
        b.Max(&index);
        return static_cast<uint32_t>(index);
    };
    const auto minIndex = [](const CSumBuf& b) {
        size_t index = 99;
        b.Min(&index);
        return static_cast<uint32_t>(index);
    };
    const Row rows[] = {
        {"max", {5, 9, 9, 2}, 1, [](const CSumBuf& b) { return b.Max(); }, 9},
        {"max first index", {5, 9, 9, 2}, 1, maxIndex, 1},
        {"max is unsigned",
         {5, 0x80000000u},
         1,
         [](const CSumBuf& b) { return b.Max(); },
         0x80000000u},
        {"max of empty", {}, 1, [](const CSumBuf& b) { return b.Max(); }, 0},
        {"max index of empty", {}, 1, maxIndex, 0},
        {"min", {5, 2, 9, 2}, 1, [](const CSumBuf& b) { return b.Min(); }, 2},
        {"min first index", {5, 2, 9, 2}, 1, minIndex, 1},
        {"min of empty", {}, 1, [](const CSumBuf& b) { return b.Min(); }, 0xFFFFFFFFu},
        {"min index of empty", {}, 1, minIndex, 0},
        {"max in range",
         {9, 1, 5, 3, 8},
         1,
         [](const CSumBuf& b) { return b.MaxInRange(1, 3); },
         5},
        {"max to the end",
         {9, 1, 5, 3, 8},
         1,
         [](const CSumBuf& b) { return b.MaxInRange(2, -1); },
         8},
        {"max in a range past the end",
         {9, 1, 5, 3, 8},
         1,
         [](const CSumBuf& b) { return b.MaxInRange(3, 100); },
         8},
        {"max in a range wholly outside",
         {9, 1},
         1,
         [](const CSumBuf& b) { return b.MaxInRange(5, 2); },
         0},
        {"max from a negative start",
         {9, 1, 5},
         1,
         [](const CSumBuf& b) { return b.MaxInRange(-2, 3); },
         9},
        {"min in range",
         {9, 1, 5, 3, 8},
         1,
         [](const CSumBuf& b) { return b.MinInRange(2, 2); },
         3},
        {"min in a range wholly outside",
         {9, 1},
         1,
         [](const CSumBuf& b) { return b.MinInRange(-9, 3); },
         0xFFFFFFFFu},
        {"average rounds to nearest", {3, 4}, 1, [](const CSumBuf& b) { return b.Average(); }, 4},
        {"average per line", {40, 41}, 4, [](const CSumBuf& b) { return b.Average(); }, 10},
        {"average of empty", {}, 4, [](const CSumBuf& b) { return b.Average(); }, 0},
        {"average of no lines", {3, 4}, 0, [](const CSumBuf& b) { return b.Average(); }, 0},
        // A duplex colour line of 64 summed 12-bit lines passes 2^32 in total.
        {"average sums past 32 bits", std::vector<uint32_t>(3 * 2 * 5184, 64 * 4000), 64,
         [](const CSumBuf& b) { return b.Average(); }, 4000},
    };
    // Ties report the first index (9 sits at 1 and 2, so 1 is reported), and Max compares
    // unsigned. An empty buffer gives Max 0 and Min 0xFFFFFFFF. The range forms take a start and a
    // count, where -1 means to the end, clipped to the buffer: (2, 2) covers 5 and 3, so the
    // minimum is 3, and (-2, 3) keeps only index 0. A range with nothing inside gives the empty
    // results. Average rounds the total over elements times lines, so 81 / (2 * 4) gives 10; in
    // the last row the total, 31104 * 256000, only fits because it is summed wider than 32 bits.
    for (const Row& row : rows) {
        EXPECT_EQ(row.statistic(Make(row.values, row.lineCount)), row.expected) << row.name;
    }
}

TEST(SumBuf, SplitsKeepTheLineCount) {
    const CSumBuf line = Make({0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 7);
    CSumBuf first, second;
    // The first n/2 elements go to first and the rest to second, and both copy the line count 7.
    line.SplitHalves(first, second);
    EXPECT_EQ(ValuesOf(first), (std::vector<uint32_t>{0, 1, 2, 3, 4}));
    EXPECT_EQ(ValuesOf(second), (std::vector<uint32_t>{5, 6, 7, 8, 9}));
    EXPECT_EQ(first.GetLineCount(), 7);
    EXPECT_EQ(second.GetLineCount(), 7);

    CSumBuf red, green, blue;
    // With 10 elements each third gets 10 / 3 = 3 values, and the last element, 9, is dropped.
    line.SplitThirds(red, green, blue);
    EXPECT_EQ(ValuesOf(red), (std::vector<uint32_t>{0, 1, 2}));
    EXPECT_EQ(ValuesOf(green), (std::vector<uint32_t>{3, 4, 5}));
    EXPECT_EQ(ValuesOf(blue), (std::vector<uint32_t>{6, 7, 8}));
    EXPECT_EQ(blue.GetLineCount(), 7);

    // Elements are dealt round-robin into the three outputs. Only three whole triplets fit in 10
    // values, so 9 is dropped again.
    line.SplitTriplets(red, green, blue);
    EXPECT_EQ(ValuesOf(red), (std::vector<uint32_t>{0, 3, 6}));
    EXPECT_EQ(ValuesOf(green), (std::vector<uint32_t>{1, 4, 7}));
    EXPECT_EQ(ValuesOf(blue), (std::vector<uint32_t>{2, 5, 8}));

    CSumBuf even, odd;
    // Elements at even indices go to even and those at odd indices to odd, 5 each.
    line.SplitEvenOdd(even, odd);
    EXPECT_EQ(ValuesOf(even), (std::vector<uint32_t>{0, 2, 4, 6, 8}));
    EXPECT_EQ(ValuesOf(odd), (std::vector<uint32_t>{1, 3, 5, 7, 9}));
    EXPECT_EQ(odd.GetLineCount(), 7);

    CSumBuf self = line;
    // The source is also the first output here, so the original values must be read before they
    // are overwritten.
    self.SplitHalves(self, second);
    EXPECT_EQ(ValuesOf(self), (std::vector<uint32_t>{0, 1, 2, 3, 4})) << "split into itself";
}

TEST(SumBuf, CopyRangeStaysInsideTheBuffer) {
    const CSumBuf line = Make({10, 11, 12, 13}, 3);
    struct Row {
        const char* name;
        int32_t start, end;
        std::vector<uint32_t> expected;
    };
    const Row rows[] = {
        {"inside", 1, 3, {11, 12}},        {"past the end", 2, 40, {12, 13}},
        {"before the start", -3, 1, {10}}, {"reversed bounds", 3, 1, {}},
        {"wholly outside", 9, 12, {}},
    };
    for (const Row& row : rows) {
        CSumBuf part;
        // The range is half-open, [start, end), and clipped to the buffer: start -3 begins at 0,
        // and end 40 stops after the last element. Reversed bounds or bounds wholly outside give
        // an empty part, and the line count 3 is copied in every case.
        line.CopyRange(part, row.start, row.end);
        EXPECT_EQ(ValuesOf(part), row.expected) << row.name;
        EXPECT_EQ(part.GetLineCount(), 3) << row.name;
    }
}

TEST(SumBuf, ResizeSpreadsAndReducesInRunsThatDifferByOne) {
    struct Row {
        const char* name;
        std::vector<uint32_t> values;
        size_t size;
        SumBufResizeMode mode;
        std::vector<uint32_t> expected;
    };
    const Row rows[] = {
        {"enlarge evenly", {1, 2}, 6, kResizeFirst, {1, 1, 1, 2, 2, 2}},
        {"enlarge unevenly", {1, 2, 3}, 5, kResizeFirst, {1, 2, 2, 3, 3}},
        {"same size", {4, 5}, 2, kResizeMax, {4, 5}},
        {"shrink: first", {1, 2, 3, 4, 5, 6}, 3, kResizeFirst, {1, 3, 5}},
        {"shrink: rounded mean", {1, 2, 3, 4, 5, 6}, 2, kResizeMean, {2, 5}},
        {"shrink: mean does not wrap", {0xFFFFFFFFu, 0xFFFFFFFFu}, 1, kResizeMean, {0xFFFFFFFFu}},
        {"shrink: maximum", {1, 7, 3, 4, 9, 6}, 2, kResizeMax, {7, 9}},
        {"shrink: minimum", {1, 7, 3, 4, 9, 6}, 2, kResizeMin, {1, 4}},
        {"shrink: max and min of pairs", {1, 7, 3, 4, 9, 6, 2, 8}, 4, kResizeMaxMin, {7, 1, 9, 2}},
        {"shrink: odd last group gives its max", {1, 7, 3, 4, 9, 6}, 3, kResizeMaxMin, {7, 1, 9}},
        {"to nothing", {1, 2}, 0, kResizeMean, {}},
    };
    for (const Row& row : rows) {
        CSumBuf buffer = Make(row.values, 5);
        // Enlarging repeats each value in runs whose lengths differ by at most one, so 3 values
        // into 5 give runs of 1, 2 and 2. Shrinking reduces groups of consecutive values by the
        // chosen mode: 1 to 6 into 2 groups gives means 2 and 5. kResizeMaxMin emits each group's
        // maximum then minimum, so (1,7,3,4) gives 7, 1 and (9,6,2,8) gives 9, 2. The line count 5
        // is never touched.
        buffer.Resize(row.size, row.mode);
        EXPECT_EQ(ValuesOf(buffer), row.expected) << row.name;
        EXPECT_EQ(buffer.GetLineCount(), 5) << row.name;
    }
    // Run lengths over a larger enlargement differ by at most one.
    CSumBuf ramp = Make({0, 1, 2, 3, 4, 5, 6}, 1);
    // 100 slots shared by 7 values means runs of 14 or 15. The check below counts each value's run
    // and compares the longest with the shortest.
    ramp.Resize(100, kResizeFirst);
    std::vector<int> runs(7, 0);
    for (const uint32_t v : ramp.Values()) {
        ++runs[v];
    }
    EXPECT_LE(*std::max_element(runs.begin(), runs.end()) -
                  *std::min_element(runs.begin(), runs.end()),
              1);
}

TEST(SumBuf, AddLinesSumsTheFirstSamplesOfEachLine) {
    // Three lines of 4 samples, 5 bytes apart (one byte of padding).
    const std::vector<uint8_t> bytes{1, 2, 3, 4, 99, 10, 20, 30, 40, 99, 100, 200, 250, 255};
    CSumBuf sums(3);
    // The arguments read as 4 samples per line, a 5-byte stride and 3 lines. Element i sums sample
    // i of every line: 1 + 10 + 100 = 111 and 3 + 30 + 250 = 283. The buffer has only 3 elements,
    // so each line's fourth sample is never added.
    sums.AddLines8(bytes, 4, 5, 3);
    EXPECT_EQ(ValuesOf(sums), (std::vector<uint32_t>{111, 222, 283}));
    EXPECT_EQ(sums.GetLineCount(), 3);

    // 16-bit samples in the machine's byte order; the buffer is wider than the lines.
    const std::vector<uint16_t> words{0xFFFF, 1, 7, 0xFFFF, 2, 7};
    CSumBuf wide(4);
    wide.Fill(0xFFFFFFF0u);
    // Here there are 2 samples per line at a 6-byte stride, over 2 lines. Element 0 gets
    // 0xFFFFFFF0 + 0xFFFF + 0xFFFF, which wraps to 0x0001FFEE, and element 1 gets 0xFFFFFFF0 + 1 +
    // 2. Elements past the line width keep their fill, and the 7s are skipped as padding.
    wide.AddLines16(std::span(reinterpret_cast<const uint8_t*>(words.data()), 12), 2, 6, 2);
    EXPECT_EQ(ValuesOf(wide),
              (std::vector<uint32_t>{0x0001FFEEu, 0xFFFFFFF3u, 0xFFFFFFF0u, 0xFFFFFFF0u}))
        << "the sums wrap";
    EXPECT_EQ(wide.GetLineCount(), 2);
}

TEST(SumBuf, AddLinesNeverReadsPastTheData) {
    const std::vector<uint8_t> bytes(10, 1);
    CSumBuf sums(4);
    sums.AddLines8(bytes, 4, 4, 5); // lines at 0, 4 fit; the one at 8 would need 12 bytes
    EXPECT_EQ(ValuesOf(sums), (std::vector<uint32_t>{2, 2, 2, 2}));
    EXPECT_EQ(sums.GetLineCount(), 2);

    CSumBuf words(8);
    words.AddLines16(bytes, 8, 2, 1); // 16 bytes wanted, 10 there
    // Lines are only ever added whole; since not even the first line fits, nothing is added and
    // the count stays 0.
    EXPECT_EQ(words.GetLineCount(), 0);
    EXPECT_EQ(words.Max(), 0u);
}

TEST(SumBuf, WordsKeepTheLow16Bits) {
    std::vector<uint16_t> words;
    // Each value is truncated to its low 16 bits, not clamped to 0xFFFF.
    Make({0x12345678u, 7}).ToWords(words);
    EXPECT_EQ(words, (std::vector<uint16_t>{0x5678, 7}));
}

TEST(SumBuf, TextAndBinaryDumps) {
    testsupport::TempDir dir;
    const CSumBuf values = Make({1, 0xFFFFFFFFu, 0x80000000u});
    // SaveText writes one value per line as a signed 32-bit decimal, so 0xFFFFFFFF appears as -1
    // and 0x80000000 as -2147483648.
    ASSERT_TRUE(values.SaveText(dir / "white.txt"));
    const std::vector<uint8_t> text = ReadBytes(dir / "white.txt");
    EXPECT_EQ(std::string(text.begin(), text.end()), "1\n-1\n-2147483648\n");

    // Text mode writes the same bytes as SaveText and overwrites the existing file.
    ASSERT_TRUE(values.Save(dir / "white.txt", SumBufFileMode::Text));
    EXPECT_EQ(ReadBytes(dir / "white.txt"), text);

    // Binary mode writes each value as 4 bytes, least significant first, with nothing before or
    // between them.
    ASSERT_TRUE(values.Save(dir / "white.dat", SumBufFileMode::Binary));
    EXPECT_EQ(ReadBytes(dir / "white.dat"),
              (std::vector<uint8_t>{1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0x80}));

    // A file in a directory that does not exist makes the save return false.
    EXPECT_FALSE(values.SaveText(dir / "missing" / "x.txt"));
}
