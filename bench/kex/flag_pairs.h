// Command lines of the engine's tools: options given as "--name value" pairs.
#pragma once

#include <string>

// Hands each pair to take(name, value), which says whether it knew the name. False
// for an unknown name or a name without its value.
template <class Take>
bool parse_flag_pairs(int argc, char** argv, Take take)
{
    for (int i = 1; i < argc; i += 2) {
        if (i + 1 >= argc || !take(std::string(argv[i]), argv[i + 1]))
            return false;
    }
    return true;
}
