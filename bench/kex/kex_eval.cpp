// kex_eval: the template engine's recognition quality and speed on generated
// impressions, through its exports.
//
//   kex_eval [--fingers F] [--impressions I] [--sensor S] [--types 0,1,2,3]
//            [--seed N] [--gallery G]
//
// F fingers (the five pattern classes in equal shares) are pressed I times on
// sensor S. Genuine pairs: every two impressions of a finger; impostor pairs:
// the first impressions of two fingers; each pair is one kex_enroll and one
// kex_verify of the other impression. Per TYPE, in the default and the fast
// setting: EER, FNMR at an FMR of 1 %, the pair counts, the failures and a
// histogram of the scores. TYPE 3 also runs a 1:N search of every further
// impression over the first impressions (and G more fingers as distractors):
// how often the mate survives the prescreen (among the 33 nearest, among the 3
// compared in full) and comes first. Then the timings against their aims.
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
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using tessa::printgen::PrintClass;

// Measures the engine's recognition accuracy and speed on rendered impressions through its
// exports. main renders every finger's impressions and the distractors once, then for each TYPE
// enrols every impression, scores genuine and impostor pairs with kex_verify in the default and
// fast setting, reduces them with rates and histogram, and times compare_with_probe alone. TYPE
// 3's first-impression templates plus the enrolled distractors form gallery3, which later drives
// the 1:N kex_search and the prescreen streaming. Engine state is global, so kex_setcomp and
// kex_setthresh must be set before each enrol or verify, and prepare_frame must run before
// compare_with_probe or template_prescreen_distance. The constants below are aims printed beside
// the measurements; only kEerAim marks a row as missed.
constexpr double kEnrolAimMs = 10.0;
constexpr double kComparisonAim = 1000.0;       // a second, one core
constexpr double kPrescreenAim = 1000000.0;     // templates a second, one core
constexpr double kEerAim = 5.0;                 // percent, default setting
constexpr float kSureScore = 0.7f;
// Even n are genuine pairs and odd n impostor pairs, so the count splits in halves.
constexpr int kTimedComparisons = 200;          // pairs of each kind timed alone
// Taken from gallery3 with wraparound, so templates repeat; empty entries are skipped, which can
// leave the stream shorter than this.
constexpr int kPrescreenStream = 100000;        // templates streamed for the prescreen's rate

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

struct Options {
    int fingers = 50;
    int impressions = 6;
    int sensor = 3;
    std::vector<int> types = {0, 1, 2, 3};
    unsigned seed = 1000;
    int gallery = 0;
};

int usage()
{
    std::fprintf(stderr, "usage: kex_eval [--fingers F] [--impressions I] [--sensor S] [--types 0,1,2,3] [--seed N] "
                         "[--gallery G]\n");
    return 2;
}

// Returns false on any unknown flag (the lambda's false) or when fingers or impressions are below
// 2, gallery is negative, sensor_geometry rejects the sensor, or no TYPE was given; a non-numeric
// count parses as 0 through atoi and so fails.
bool parse(int argc, char** argv, Options* o)
{
    const bool known = parse_flag_pairs(argc, argv, [o](const std::string& a, const char* v) {
        if (a == "--fingers")
            o->fingers = std::atoi(v);
        else if (a == "--impressions")
            o->impressions = std::atoi(v);
        else if (a == "--sensor")
            o->sensor = std::atoi(v);
        else if (a == "--seed")
            o->seed = static_cast<unsigned>(std::strtoul(v, nullptr, 10));
        else if (a == "--gallery")
            o->gallery = std::atoi(v);
        else if (a == "--types") {
            // Every digit 0 to 3 in the value is taken and anything else ignored, so "0,3" gives
            // {0, 3}; a repeated digit is kept.
            o->types.clear();
            for (const char* p = v; *p; ++p)
                if (*p >= '0' && *p <= '3')
                    o->types.push_back(*p - '0');
        } else
            return false;
        return true;
    });
    return known && o->fingers >= 2 && o->impressions >= 2 && o->gallery >= 0 && sensor_geometry(o->sensor) &&
           !o->types.empty();
}

// ---------------------------------------------------------------------------
// Rates

struct Rates {
    double eer = 0;             // percent
    double fnmr_at_fmr1 = 0;    // percent
    double fmr_at_sure = 0;     // percent
};

Rates rates(std::vector<float> genuine, std::vector<float> impostor)
{
    std::sort(genuine.begin(), genuine.end());
    std::sort(impostor.begin(), impostor.end());
    auto fnmr = [&](float t) {
        return 100.0 * (std::lower_bound(genuine.begin(), genuine.end(), t) - genuine.begin()) / genuine.size();
    };
    auto fmr = [&](float t) {
        return 100.0 * (impostor.end() - std::lower_bound(impostor.begin(), impostor.end(), t)) / impostor.size();
    };
    std::vector<float> thresholds = genuine;
    thresholds.insert(thresholds.end(), impostor.begin(), impostor.end());
    // One extra threshold just above the highest score, where fmr is 0 and fnmr 100, so an FMR of
    // at most 1 % is always reached.
    thresholds.push_back(std::nextafter(thresholds.empty() ? 0.0f : *std::max_element(thresholds.begin(), thresholds.end()), 10.0f));
    std::sort(thresholds.begin(), thresholds.end());
    Rates r;
    double gap = 1e9;
    r.fnmr_at_fmr1 = 100.0;
    for (float t : thresholds) {
        const double a = fmr(t), b = fnmr(t);
        // Strict less-than keeps the lowest threshold among equal gaps.
        if (std::abs(a - b) < gap) {
            gap = std::abs(a - b);
            r.eer = (a + b) / 2;
        }
        if (a <= 1.0)
            r.fnmr_at_fmr1 = std::min(r.fnmr_at_fmr1, b);
    }
    r.fmr_at_sure = fmr(kSureScore);
    return r;
}

void histogram(const std::vector<float>& genuine, const std::vector<float>& impostor)
{
    constexpr int kBins = 15;  // 0.1 wide, 0 to 1.5
    int g[kBins] = {}, im[kBins] = {};
    // Truncates v*10 and clamps, so 0.73 goes to bin 7 (0.7-0.8), negatives to bin 0 and 1.5 or
    // more to the last bin.
    auto bin = [](float v) { return std::clamp(static_cast<int>(v * 10.0f), 0, kBins - 1); };
    for (float v : genuine)
        ++g[bin(v)];
    for (float v : impostor)
        ++im[bin(v)];
    const int most = std::max(*std::max_element(g, g + kBins), *std::max_element(im, im + kBins));
    // Bars scale the largest count to 30 marks, rounded up so any nonzero count shows one: with
    // most 40, a count of 1 gives (30+39)/40 = 1.
    auto bar = [&](int n) { return std::string(most > 0 ? (n * 30 + most - 1) / most : 0, '#'); };
    std::printf("      score      genuine                                 impostor\n");
    for (int b = 0; b < kBins; ++b)
        std::printf("      %.1f-%.1f  %5d %-31s  %5d %s\n", b / 10.0, (b + 1) / 10.0, g[b], bar(g[b]).c_str(), im[b],
                    bar(im[b]).c_str());
}

// ---------------------------------------------------------------------------

struct Impression {
    int finger = 0, index = 0;
    std::vector<std::uint8_t> raw;
};

// The buffer is sized by the engine's current comp_type, so kex_setcomp must come first. Time is
// added whether or not the enrolment succeeds; a failure returns an empty vector, which verify
// scores as 0 without calling kex_verify and the search passes as a null pointer.
std::vector<std::uint8_t> enrol(const Impression& p, int sensor, double* ms, int* failures)
{
    std::vector<std::uint8_t> t(static_cast<std::size_t>(template_size(sensor, kex_state().comp_type)));
    float quality, strength;
    const auto start = Clock::now();
    const int r = kex_enroll(p.raw.data(), t.data(), &quality, &strength, sensor);
    *ms += 1000.0 * seconds_since(start);
    if (r != 0) {
        ++*failures;
        t.clear();
    }
    return t;
}

}  // namespace

int main(int argc, char** argv)
{
    Options o;
    if (!parse(argc, argv, &o))
        return usage();
    if (kex_init() != 0) {
        std::fprintf(stderr, "kex_eval: kex_init failed\n");
        return 1;
    }
    const PrintClass classes[] = {PrintClass::Arch, PrintClass::LeftLoop, PrintClass::RightLoop, PrintClass::Whorl,
                                  PrintClass::DoubleLoop};
    // Classes cycle by finger and the seed is o.seed plus the finger number, so a finger renders
    // the same for the same --seed; distractors are numbered past o.fingers and so get their own
    // seeds.
    auto finger_spec = [&](int f) {
        tessa::printgen::PrintSpec spec;
        spec.cls = classes[f % 5];
        spec.seed = o.seed + static_cast<unsigned>(f);
        return spec;
    };

    // The impressions, finger by finger; the distractors' first impressions.
    auto start = Clock::now();
    std::vector<std::vector<Impression>> fingers(o.fingers);
    for (int f = 0; f < o.fingers; ++f) {
        const tessa::printgen::FingerMaster master(finger_spec(f));
        for (int i = 0; i < o.impressions; ++i)
            fingers[f].push_back({f, i, kex_test::render_sensor_impression(o.sensor, master, i).raw});
    }
    std::vector<Impression> distractors;
    for (int g = 0; g < o.gallery; ++g) {
        const int f = o.fingers + g;
        distractors.push_back({f, 0, kex_test::render_sensor_impression(o.sensor, tessa::printgen::FingerMaster(finger_spec(f)), 0).raw});
    }
    // Example with the defaults: 50 fingers of 6 impressions give 50 x 15 = 750 genuine pairs and
    // 50 x 49 / 2 = 1225 impostor pairs.
    const int genuine_pairs = o.fingers * o.impressions * (o.impressions - 1) / 2;
    const int impostor_pairs = o.fingers * (o.fingers - 1) / 2;
    std::printf("kex_eval: %d fingers x %d impressions on sensor %d (classes in equal shares, seeds from %u), "
                "rendered in %.1f s\n",
                o.fingers, o.impressions, o.sensor, o.seed, seconds_since(start));
    std::printf("pairs: %d genuine, %d impostor; a pair is kex_enroll of one impression and kex_verify of the other\n\n",
                genuine_pairs, impostor_pairs);

    struct Row {
        int type, fast;
        Rates r;
        int enrol_failures, verify_failures;
        double verify_ms;
    };
    std::vector<Row> rows;
    struct Timing {
        int type;
        double enrol_ms;
        double comparisons_per_s[2];
    };
    std::vector<Timing> timings;
    std::vector<std::vector<std::uint8_t>> gallery3;

    for (int type : o.types) {
        kex_setcomp(type);
        // Enrolment always runs in the default setting; the same templates then serve both
        // settings.
        kex_setthresh(0);
        // Templates of every impression (the last of a finger only serves as a probe).
        double enrol_ms = 0;
        int enrol_failures = 0, enrols = 0;
        std::vector<std::vector<std::vector<std::uint8_t>>> templates(o.fingers);
        for (int f = 0; f < o.fingers; ++f)
            for (int i = 0; i < o.impressions; ++i, ++enrols)
                templates[f].push_back(enrol(fingers[f][i], o.sensor, &enrol_ms, &enrol_failures));
        // Mean per enrolment, failed ones included.
        Timing timing{type, enrol_ms / enrols, {0, 0}};

        for (int fast = 0; fast <= 1; ++fast) {
            kex_setthresh(fast);
            std::vector<float> genuine, impostor;
            int failures = 0, verifies = 0;
            double verify_s = 0;
            // Only real kex_verify calls count toward verifies and the timing; an empty template
            // or a failed verify still yields a score of 0, which enters the genuine or impostor
            // list.
            auto verify = [&](const Impression& probe, const std::vector<std::uint8_t>& t) {
                float quality, strength, score = 0.0f;
                if (t.empty())
                    return 0.0f;
                const auto t0 = Clock::now();
                const int r = kex_verify(probe.raw.data(), t.data(), &quality, &strength, &score, o.sensor);
                verify_s += seconds_since(t0);
                ++verifies;
                if (r != 0) {
                    ++failures;
                    return 0.0f;
                }
                return score;
            };
            // The template of impression i against every later impression j, so each unordered
            // pair is scored once.
            for (int f = 0; f < o.fingers; ++f)
                for (int i = 0; i < o.impressions; ++i)
                    for (int j = i + 1; j < o.impressions; ++j)
                        genuine.push_back(verify(fingers[f][j], templates[f][i]));
            // Impostors use first impressions only: finger a's template against finger b's
            // impression 0.
            for (int a = 0; a < o.fingers; ++a)
                for (int b = a + 1; b < o.fingers; ++b)
                    impostor.push_back(verify(fingers[b][0], templates[a][0]));
            rows.push_back({type, fast, rates(genuine, impostor), enrol_failures, failures,
                            verifies > 0 ? 1000.0 * verify_s / verifies : 0.0});
            std::printf("TYPE %d, %s setting: scores\n", type, fast ? "fast" : "default");
            histogram(genuine, impostor);

            // The comparison alone (load and match, the probe extracted
            // before), on genuine and impostor pairs in equal numbers.
            double compare_s = 0;
            int compared = 0;
            for (int n = 0; n < kTimedComparisons; ++n) {
                // f cycles over the fingers and g is offset by 1 + n / fingers; with 50 fingers
                // and 200 comparisons the offset runs 1 to 4, so g never equals f.
                const int f = n % o.fingers, g = (f + 1 + n / o.fingers) % o.fingers;
                const bool genuine_pair = n % 2 == 0;
                const Impression& probe = fingers[f][genuine_pair ? 1 : 0];
                const auto& t = templates[genuine_pair ? f : g][0];
                float quality, strength, score;
                // Extraction happens here, outside the timer; pairs that cannot be prepared are
                // skipped and not counted.
                if (t.empty() || prepare_frame(probe.raw.data(), o.sensor, 0, type, &quality, &strength) != 0)
                    continue;
                const auto t0 = Clock::now();
                compare_with_probe(t.data(), &score);
                compare_s += seconds_since(t0);
                ++compared;
            }
            timing.comparisons_per_s[fast] = compare_s > 0 ? compared / compare_s : 0;
        }
        timings.push_back(timing);
        // Only TYPE 3 fills gallery3; distractors are enrolled while TYPE 3 and the default
        // setting are still in force, and their enrolment time is discarded.
        if (type == KEX_TYPE_PATCHES_SEARCH) {
            kex_setthresh(0);
            for (int f = 0; f < o.fingers; ++f)
                gallery3.push_back(templates[f][0]);
            double unused = 0;
            int distractor_failures = 0;
            for (const Impression& d : distractors)
                gallery3.push_back(enrol(d, o.sensor, &unused, &distractor_failures));
        }
    }

    std::printf("\n TYPE  setting   EER      FNMR@FMR1%%  FMR@0.7   genuine  impostor  failures(enrol/verify)  verify\n");
    for (const Row& r : rows)
        std::printf("  %d    %-8s %6.2f %%   %6.2f %%   %6.2f %%   %6d   %6d         %d / %d            %6.2f ms%s\n",
                    r.type, r.fast ? "fast" : "default", r.r.eer, r.r.fnmr_at_fmr1, r.r.fmr_at_sure, genuine_pairs,
                    impostor_pairs, r.enrol_failures, r.verify_failures, r.verify_ms,
                    !r.fast && r.r.eer >= kEerAim ? "   (EER aim < 5 %: missed)" : "");

    // 1:N search over the first impressions (TYPE 3, default setting).
    if (!gallery3.empty()) {
        // Set again because the last TYPE in the loop may be a different one.
        kex_setcomp(KEX_TYPE_PATCHES_SEARCH);
        kex_setthresh(0);
        const int n = static_cast<int>(gallery3.size());
        std::vector<const std::uint8_t*> pointers(n);
        for (int i = 0; i < n; ++i)
            pointers[i] = gallery3[i].empty() ? nullptr : gallery3[i].data();
        // A search needs a valid first template.
        int first = 0;
        // The first non-null template is swapped to slot 0; position maps a finger to its slot
        // after the swap: finger 0 goes to slot first, finger first to slot 0, others stay put.
        while (first < n && !pointers[first])
            ++first;
        if (first < n)
            std::swap(pointers[0], pointers[first]);
        auto position = [&](int finger) { return finger == 0 ? first : (finger == first ? 0 : finger); };
        int searches = 0, within33 = 0, within3 = 0, rank1 = 0, failed = 0;
        double search_s = 0;
        std::vector<float> scores(n);
        // Impression 0 of each finger is in the gallery, so probes start at impression 1; nothing
        // runs if every template failed.
        for (int f = 0; f < o.fingers && first < n; ++f)
            for (int i = 1; i < o.impressions; ++i) {
                std::fill(scores.begin(), scores.end(), -1.0f);
                float quality, strength;
                const auto t0 = Clock::now();
                const int r = kex_search(fingers[f][i].raw.data(), pointers.data(), n, &quality, &strength,
                                         scores.data(), o.sensor);
                search_s += seconds_since(t0);
                ++searches;
                // Failed searches stay in the denominator of the percentages.
                if (r != 0) {
                    ++failed;
                    continue;
                }
                const int mate = position(f);
                std::vector<float> marks(n, -1.0f);
                int nearest[KEX_PRESCREEN_KEEP], near_count = 0, chosen[KEX_PRESCREEN_FULL];
                // Run right after kex_search with no new extraction; c is the count of fully
                // compared candidates, and a negative c counts as none.
                const int c = search_prescreen(pointers.data(), n, marks.data(), nearest, &near_count, chosen);
                within33 += std::count(nearest, nearest + near_count, mate) > 0;
                within3 += std::count(chosen, chosen + std::max(c, 0), mate) > 0;
                // The first highest score wins, and the mate counts as first only with a positive
                // score.
                const int top = static_cast<int>(std::max_element(scores.begin(), scores.end()) - scores.begin());
                rank1 += top == mate && scores[mate] > 0.0f;
            }
        const double share = searches > 0 ? 100.0 / searches : 0.0;
        std::printf("\n1:N search, TYPE 3: %d searches over %d templates (%d distractors): mate among the 33 nearest "
                    "%.1f %%, among the 3 compared %.1f %%, first %.1f %%; failures %d; %.1f ms a search\n",
                    searches, n, o.gallery, within33 * share, within3 * share, rank1 * share, failed,
                    searches > 0 ? 1000.0 * search_s / searches : 0.0);
    }

    std::printf("\ntimings (one core):\n");
    for (const Timing& t : timings)
        std::printf("  TYPE %d: enrol %.2f ms (aim < %.0f ms); comparisons %.0f /s default, %.0f /s fast (aim %.0f /s)\n",
                    t.type, t.enrol_ms, kEnrolAimMs, t.comparisons_per_s[0], t.comparisons_per_s[1], kComparisonAim);
    if (!gallery3.empty()) {
        // The prescreen's distance stage streamed over many templates.
        std::vector<const std::uint8_t*> stream;
        for (int i = 0; i < kPrescreenStream; ++i)
            if (!gallery3[i % gallery3.size()].empty())
                stream.push_back(gallery3[i % gallery3.size()].data());
        float quality, strength;
        // The probe is extracted before timing; its result is not checked.
        prepare_frame(fingers[0][1].raw.data(), o.sensor, 0, KEX_TYPE_PATCHES_SEARCH, &quality, &strength);
        const auto t0 = Clock::now();
        // The timed span covers the distance of each streamed template, the nearest selection and
        // take_sorted.
        NearestSelection nearest;
        for (int i = 0; i < static_cast<int>(stream.size()); ++i) {
            float d;
            if (template_prescreen_distance(stream[i], &d) == 0)
                nearest.offer(i, d);
        }
        int kept[KEX_PRESCREEN_KEEP];
        nearest.take_sorted(kept);
        const double s = seconds_since(t0);
        std::printf("  TYPE 3 prescreen: %.0f templates/s (aim %.0f /s)\n", s > 0 ? stream.size() / s : 0.0,
                    kPrescreenAim);
        // A whole search over the stream: extraction, prescreen, three comparisons.
        std::vector<float> scores(stream.size(), -1.0f);
        // Timed whole: extraction, prescreen and the full comparisons of kex_search.
        const auto t1 = Clock::now();
        const int r = kex_search(fingers[0][1].raw.data(), stream.data(), static_cast<int>(stream.size()), &quality,
                                 &strength, scores.data(), o.sensor);
        const double whole = seconds_since(t1);
        std::printf("  TYPE 3 search of %zu templates: %.1f ms, %.0f templates/s%s\n", stream.size(), 1000.0 * whole,
                    whole > 0 ? stream.size() / whole : 0.0, r == 0 ? "" : " (failed)");
    }
    kex_finish();
    return 0;
}
