// The shared library's own unit: the exports live in the engine library,
// linked in whole; this checks that they keep the C signatures callers use.
#include "kex_dll.h"

#include <type_traits>

static_assert(std::is_same_v<decltype(&kex_init), int (*)()>);
static_assert(std::is_same_v<decltype(&kex_raw_to_image),
                             int (*)(const unsigned char*, unsigned char*, int*, int*, float*, float*,
                                     int, int, int)>);
static_assert(std::is_same_v<decltype(&kex_search),
                             int (*)(const unsigned char*, const unsigned char**, int, float*, float*, float*, int)>);
static_assert(std::is_same_v<decltype(&kex_temp_to_image),
                             int (*)(const unsigned char*, unsigned char*, int*, int*, float*, float*, int, int, int)>);
static_assert(std::is_same_v<decltype(&kex_getsizes),
                             int (*)(int*, int*, int*, int*, int*, int*, int*, int)>);
