// The family of a pattern type, for tests that check classified generated prints.
#pragma once

#include <string_view>

namespace tessa::test {

inline const char* PatternFamily(std::string_view type)
{
    if (type == "A")
        return "arch";
    if (type == "LL" || type == "LR")
        return "loop";
    if (type == "WL" || type == "WR")
        return "whorl";
    return "other";
}

}  // namespace tessa::test
