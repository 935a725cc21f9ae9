/*
 * Checks the counter helpers without a scanner: how field text becomes a counter value, and how
 * counter bits combine into the all-counters mask.
 */
#include <gtest/gtest.h>

#include "maintenance/Counters.h"

namespace {

TEST(CountersTest, FieldTextIsAnUnsignedDecimalOrNothing) {
    struct Row {
        const char* text;
        std::optional<uint32_t> value;
    };
    for (const Row& row :
         {Row{"0", 0u}, Row{"12345", 12345u}, Row{" 42 ", 42u}, Row{"4294967295", 4294967295u},
          Row{"4294967296", std::nullopt}, Row{"", std::nullopt}, Row{"   ", std::nullopt},
          Row{"-1", std::nullopt}, Row{"+1", std::nullopt}, Row{"12abc", std::nullopt},
          Row{"abc", std::nullopt}, Row{"0x10", std::nullopt}, Row{"1 2", std::nullopt}}) {
        EXPECT_EQ(ParseCounterText(row.text), row.value) << '"' << row.text << '"';
    }
}

TEST(CountersTest, SetAllCoversEveryCounterBit) {
    uint32_t bits = 0;
    for (int i = 0; i < kCounterCount; ++i) {
        bits |= CounterBit(static_cast<Counter>(i));
    }
    EXPECT_EQ(bits, kAllCounterBits);
    // Together with the loop, this shows that no counter's CounterBit sets bit 0x010.
    EXPECT_EQ(kAllCounterBits & 0x010u, 0u);
}

} // namespace
