#pragma once

// Processor feature flags that choose between the plain and the streaming forms of
// the block copy and fill (FastMemory.h). They start false, are set once while the
// process starts (before any other thread exists) and are only read afterwards.
// Tests may force them on or off and restore them with InitCpuFlags().

extern bool g_cpuHasMmx; // the 8-byte word forms may be used
extern bool g_cpuHasSse; // the non-temporal (cache-bypassing) forms may be used

// Sets both flags from the processor's feature report: MMX (CPUID leaf 1, EDX bit 23)
// and SSE (EDX bit 25). Both stay false on processors without that report.
void InitCpuFlags();
