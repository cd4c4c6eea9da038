#include "archive/MNumberFormat.h"

#include <gtest/gtest.h>

TEST(MNumberFormat, GroupsDigitsAndRoundsThePrintedValue) {
    struct Case {
        double value;
        int decimals;
        const char* text;
    };
    const Case kCases[] = {
        {0.0, 0, "0"},
        {0.04, 1, "0.0"},
        {999.95, 1, "1 000.0"},  // rounding carries into a new digit group
        {1234567.0, 0, "1 234 567"},
        {123456.0, 0, "123 456"},  // no separator in front of a full group
        {-1234.56, 1, "-1 234.6"},
        {-0.01, 1, "0.0"},       // a value that rounds to zero shows no sign
        {2.5, 0, "3"},           // half away from zero
        {1.04999999, 1, "1.1"},  // the "%f" text (1.050000), not the binary value, is rounded
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(FormatGroupedNumber(c.value, c.decimals), c.text);
    }
}

TEST(MNumberFormat, MemoryEstimateChoosesTheUnitByTheByteCount) {
    struct Case {
        uint64_t triangles;
        const char* text;
    };
    const Case kCases[] = {
        {0, "0 B"},
        {5, "500 B"},
        {10, "1 000 B"},  // 1000 bytes stay below 1 KB
        {12, "1.2 KB"},
        {10485, "1 023.9 KB"},
        {10486, "1.0 MB"},
        {400001, "38.1 MB"},
        {1234567, "117.7 MB"},
        {30000000, "2 861.0 MB"},  // more bytes than 32 bits hold
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.triangles);
        EXPECT_EQ(FormatMemoryEstimate(c.triangles), c.text);
    }
}
