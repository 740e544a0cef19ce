// Loads one picture file in a process of its own and prints what came of it, for tests
// that load under an address-space limit or with the heap set up by the environment.
//   tessa_load_probe <path> [address-space limit in MiB]
// Prints "refused", or "loaded <width> <height> <bits> <hash of the rows and table>".
#include "image/DibImage.h"

#include <sys/resource.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    if (argc > 2) {
        const rlim_t bytes = rlim_t(std::strtoull(argv[2], nullptr, 10)) << 20;
        const rlimit limit{bytes, bytes};
        if (setrlimit(RLIMIT_AS, &limit) != 0)
            return 3;
    }
    CDibImage image;
    if (!image.Load(QString::fromLocal8Bit(argv[1]))) {
        std::puts("refused");
        return 0;
    }
    uint64_t hash = 14695981039346656037u; // FNV-1a over every row's pixel bytes, then the table
    const auto add = [&hash](const uint8_t* bytes, size_t count) {
        for (size_t i = 0; i < count; ++i)
            hash = (hash ^ bytes[i]) * 1099511628211u;
    };
    for (int y = 0; y < image.GetHeight(); ++y)
        add(image.Row(y), size_t(image.GetWidth()) * image.GetBPP() / 8);
    if (image.GetBPP() == 8)
        add(reinterpret_cast<const uint8_t*>(image.ColorTable()), 256 * sizeof(RgbQuad));
    std::printf("loaded %d %d %d %016" PRIx64 "\n", image.GetWidth(), image.GetHeight(), image.GetBPP(), hash);
    return 0;
}
