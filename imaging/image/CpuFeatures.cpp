#include "image/CpuFeatures.h"

#if defined(_MSC_VER) && (defined(_M_X64) || defined(_M_IX86))
#include <intrin.h>
#endif

bool g_cpuHasMmx = false;
bool g_cpuHasSse = false;

void InitCpuFlags()
{
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
    __builtin_cpu_init();
    g_cpuHasMmx = __builtin_cpu_supports("mmx");
    g_cpuHasSse = __builtin_cpu_supports("sse");
#elif defined(_MSC_VER) && (defined(_M_X64) || defined(_M_IX86))
    int regs[4] = {};
    __cpuid(regs, 1);
    g_cpuHasMmx = (regs[3] >> 23) & 1;
    g_cpuHasSse = (regs[3] >> 25) & 1;
#else
    g_cpuHasMmx = false;
    g_cpuHasSse = false;
#endif
}

namespace {
// Anything that reads the flags links this file, so the flags are set during
// static initialisation; a reader that runs even earlier sees false and takes the
// plain path, which gives the same bytes.
const bool s_flagsSet = (InitCpuFlags(), true);
} // namespace
