// The outside library "Counter": the program requires Compare to exist and never calls
// it; it compares nothing and reports 0.
#include "recognition_abi.h"

extern "C" TESSA_EXPORT int32_t Compare(const uint8_t* codeA, const uint8_t* codeB) noexcept
{
    (void)codeA;
    (void)codeB;
    return 0;
}
