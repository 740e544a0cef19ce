// kex_scores: the comparison scores of a fixed set of pairs, written out or
// checked against a file written before, so that work on the matcher's speed
// can show that its results stayed what they were.
//
//   kex_scores [--fingers F] [--out FILE] [--against FILE] [--tolerance T]
//
// F fingers (the five pattern classes in turn) give three impressions on
// sensors 3 (96 x 96 grid), 0 (64 x 128) and 4 (96 x 128). For every TYPE, in
// the default and the fast setting: impression 0 of each finger is enrolled;
// impressions 1 and 2 are extracted once and compared with every template of
// their sensor (genuine and impostor pairs); sensor 4's impressions are also
// compared with sensor 3's templates (probe maps moved onto the other grid),
// and kex_tem_verify compares each finger's template with the next finger's.
// One line a pair; --against reads such a file and reports every score that
// moved by more than T (1e-5), and the largest move. Also the time spent in
// the comparisons of each TYPE and setting.
#include "kex_dll.h"
#include "kex_engine.h"
#include "kex_test_support.h"
#include "flag_pairs.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using tessa::printgen::PrintClass;

struct Options {
    int fingers = 10;
    std::string out, against;
    double tolerance = 1e-5;
};

bool parse(int argc, char** argv, Options* o)
{
    const bool known = parse_flag_pairs(argc, argv, [o](const std::string& a, const char* v) {
        if (a == "--fingers")
            o->fingers = std::atoi(v);
        else if (a == "--out")
            o->out = v;
        else if (a == "--against")
            o->against = v;
        else if (a == "--tolerance")
            o->tolerance = std::atof(v);
        else
            return false;
        return true;
    });
    return known && o->fingers >= 2;
}

constexpr int kImpressions = 3;
const int kSensors[] = {3, 0, 4};

}  // namespace

int main(int argc, char** argv)
{
    Options o;
    if (!parse(argc, argv, &o)) {
        std::fprintf(stderr, "usage: kex_scores [--fingers F] [--out FILE] [--against FILE] [--tolerance T]\n");
        return 2;
    }
    if (kex_init() != 0) {
        std::fprintf(stderr, "kex_scores: kex_init failed\n");
        return 1;
    }
    const PrintClass classes[] = {PrintClass::Arch, PrintClass::LeftLoop, PrintClass::RightLoop, PrintClass::Whorl,
                                  PrintClass::DoubleLoop};
    // raw[sensor][finger][impression]
    std::map<int, std::vector<std::vector<std::vector<std::uint8_t>>>> raw;
    for (int f = 0; f < o.fingers; ++f) {
        tessa::printgen::PrintSpec spec;
        spec.cls = classes[f % 5];
        spec.seed = 5000 + static_cast<unsigned>(f);
        const tessa::printgen::FingerMaster master(spec);
        for (int sensor : kSensors) {
            auto& list = raw[sensor];
            list.resize(o.fingers);
            for (int i = 0; i < kImpressions; ++i)
                list[f].push_back(kex_test::render_sensor_impression(sensor, master, i).raw);
        }
    }

    std::vector<std::pair<std::string, float>> scores;
    char key[128];
    for (int type = 0; type <= 3; ++type)
        for (int fast = 0; fast <= 1; ++fast) {
            kex_setcomp(type);
            kex_setthresh(fast);
            double seconds = 0;
            int comparisons = 0;
            std::map<int, std::vector<std::vector<std::uint8_t>>> templates;
            for (int sensor : {3, 0}) {
                auto& list = templates[sensor];
                for (int f = 0; f < o.fingers; ++f) {
                    std::vector<std::uint8_t> t(static_cast<std::size_t>(template_size(sensor, type)));
                    float q, st;
                    if (kex_enroll(raw[sensor][f][0].data(), t.data(), &q, &st, sensor) != 0)
                        t.clear();
                    list.push_back(std::move(t));
                }
            }
            // probe sensor, template sensor
            for (const auto& [ps, ts] : {std::pair{3, 3}, std::pair{0, 0}, std::pair{4, 3}})
                for (int f = 0; f < o.fingers; ++f)
                    for (int i = 1; i < kImpressions; ++i) {
                        float q, st;
                        const bool extracted = prepare_frame(raw[ps][f][i].data(), ps, 0, type, &q, &st) == 0;
                        for (int g = 0; g < o.fingers; ++g) {
                            const auto& t = templates[ts][g];
                            float score = -1.0f;
                            if (extracted && !t.empty()) {
                                // A comparison changes the probe for the next one only through
                                // what a search undoes; extract again when that can happen.
                                if (ps != ts || type <= 1)
                                    prepare_frame(raw[ps][f][i].data(), ps, 0, type, &q, &st);
                                const auto t0 = Clock::now();
                                if (compare_with_probe(t.data(), &score) != 0)
                                    score = -2.0f;
                                seconds += std::chrono::duration<double>(Clock::now() - t0).count();
                                ++comparisons;
                            }
                            std::snprintf(key, sizeof key, "pair type %d fast %d probe %d/%d/%d template %d/%d", type,
                                          fast, ps, f, i, ts, g);
                            scores.emplace_back(key, score);
                        }
                    }
            for (int f = 0; f < o.fingers; ++f) {
                const auto& a = templates[3][f];
                const auto& b = templates[3][(f + 1) % o.fingers];
                float score = -1.0f;
                if (!a.empty() && !b.empty() && kex_tem_verify(a.data(), b.data(), &score) != 0)
                    score = -2.0f;
                std::snprintf(key, sizeof key, "templates type %d fast %d %d/%d", type, fast, f, (f + 1) % o.fingers);
                scores.emplace_back(key, score);
            }
            std::printf("TYPE %d %s: %d comparisons, %.3f ms each, %.0f /s\n", type, fast ? "fast   " : "default",
                        comparisons, comparisons ? 1000.0 * seconds / comparisons : 0.0,
                        seconds > 0 ? comparisons / seconds : 0.0);
        }
    kex_finish();

    if (!o.out.empty()) {
        std::FILE* f = std::fopen(o.out.c_str(), "w");
        if (!f) {
            std::fprintf(stderr, "kex_scores: cannot write %s\n", o.out.c_str());
            return 1;
        }
        for (const auto& [k, v] : scores)
            std::fprintf(f, "%s = %.9g\n", k.c_str(), static_cast<double>(v));
        std::fclose(f);
    }
    if (!o.against.empty()) {
        std::FILE* f = std::fopen(o.against.c_str(), "r");
        if (!f) {
            std::fprintf(stderr, "kex_scores: cannot read %s\n", o.against.c_str());
            return 1;
        }
        std::map<std::string, double> before;
        char line[256];
        while (std::fgets(line, sizeof line, f)) {
            const char* eq = std::strstr(line, " = ");
            if (eq)
                before[std::string(line, static_cast<std::size_t>(eq - line))] = std::atof(eq + 3);
        }
        std::fclose(f);
        int moved = 0, missing = 0, changed = 0;
        double largest = 0;
        for (const auto& [k, v] : scores) {
            const auto it = before.find(k);
            if (it == before.end()) {
                ++missing;
                continue;
            }
            const float was = static_cast<float>(it->second);  // the float written with 9 digits
            changed += v != was;
            const double d = std::abs(static_cast<double>(v) - static_cast<double>(was));
            largest = std::max(largest, d);
            if (d > o.tolerance) {
                ++moved;
                std::printf("moved: %s: %.9g -> %.9g\n", k.c_str(), it->second, static_cast<double>(v));
            }
        }
        std::printf("%zu scores against %s: %d not the same float, %d moved by more than %g, %d not found there; "
                    "largest move %.3g\n",
                    scores.size(), o.against.c_str(), changed, moved, o.tolerance, missing, largest);
        return moved == 0 && missing == 0 ? 0 : 1;
    }
    return 0;
}
