#include <gtest/gtest.h>

#include "interpret/Interpretation.h"

using namespace tessa;

TEST(InterpretationTest, Builds)
{
    InterpretInput in;
    EXPECT_EQ(Interpret(in, {}).keys.size(), 34);
}
