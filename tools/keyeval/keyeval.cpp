// keyeval: measures the key engine on the material of make_data.py.
//
//   keyeval DATA_DIR [--profiles=all|NAME,...] [--decay=0.6,...] [--harmonics=N,...]
//                    [--bands=N] [--compression=none|sqrt|log] [--lowest=HZ]
//                    [--octaves=N] [--resolution=HZ] [--log-gain=G] [--list-errors]
//                    [--require-accuracy=A] [--require-score=S]
//
// Reads DATA_DIR/manifest.tsv, computes each file's chroma profile once with
// the signal parameters, then scores every combination of profile set, decay
// and harmonic count: plain accuracy, the MIREX weighted score (exact 1, a
// fifth either way 0.5, relative 0.3, parallel 0.2) and the kinds of error.
// The first combination (the defaults unless given) is also broken down by
// condition and style. With --require-*, exits 1 when the first combination
// falls below the given plain accuracy or weighted score.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "keyfinder/keyfinder.hpp"
#include "track.hpp"

namespace {

// One manifest row with its analysis results. Each worker fills chroma once, and every combination
// of profile set, decay and harmonics reuses it. cents is the expected detune from the optional
// sixth column, and tuning_cents is what the engine measured.
struct Entry {
    std::string file;
    unsigned key = 0;
    std::string condition;
    std::string style;
    std::string timbre;
    KeyFinder::PitchClassProfile chroma{};
    bool silent = false;
    double tuning_cents = 0.0;
    double cents = 0.0;
};

// Splits on each separator with getline: "a,,b" gives "a", "" and "b", a trailing separator adds
// no empty part, and empty text gives no parts.
std::vector<std::string> split(const std::string& text, char by) {
    std::vector<std::string> parts;
    std::stringstream in(text);
    std::string part;
    while (std::getline(in, part, by)) parts.push_back(part);
    return parts;
}

// The file's default track, mixed to mono, in the engine's container.
bool load_audio(const std::string& path, KeyFinder::AudioData& audio) {
    // A track that cannot be decoded makes the caller report the file and fail the run.
    const auto track = tarnelle::decode_to_mono(path);
    if (!track) return false;
    audio.setFrameRate(track->sample_rate);
    audio.setChannels(1);
    // The sample count is grown first and the iterators are reset, so writing starts at the first
    // sample and the loop fills exactly the new samples.
    audio.addToSampleCount(static_cast<unsigned>(track->samples.size()));
    audio.resetIterators();
    for (float x : track->samples) {
        audio.setSampleAtWriteIterator(x);
        audio.advanceWriteIterator(1);
    }
    return true;
}

// 0 exact, 1 fifth up, 2 fifth down, 3 relative, 4 parallel, 5 other, 6 silence.
int relation(unsigned truth, unsigned found) {
    // Keys are encoded as note index times two (NOTE order, A is 0), plus 1 for minor; 24 or more
    // is silence. For example, truth 6 is C Major and found 20 is G Major: t=3, f=10 and
    // (3+7)%12=10, so this gives 1 (fifth up).
    if (found >= 24) return 6;
    if (found == truth) return 0;
    const unsigned t = truth / 2, f = found / 2;
    const bool tm = truth % 2, fm = found % 2;
    if (tm == fm && f == (t + 7) % 12) return 1;
    if (tm == fm && f == (t + 5) % 12) return 2;
    // Major to relative minor is 9 semitones up: C Major (t=3) becomes A minor (f=0), since
    // (3+9)%12=0. Minor to relative major is 3 semitones up.
    if (!tm && fm && f == (t + 9) % 12) return 3;
    if (tm && !fm && f == (t + 3) % 12) return 3;
    // Parallel means the same tonic in the other mode.
    if (tm != fm && f == t) return 4;
    return 5;
}

// Indexed by the relation code; both fifths weigh 0.5, while other and silence score nothing.
constexpr double WEIGHT[] = {1.0, 0.5, 0.5, 0.3, 0.2, 0.0, 0.0};
const char* const RELATION[] = {"exact", "fifth-up", "fifth-down", "relative", "parallel", "other", "silence"};
const char* const NOTE[] = {"A", "A#", "B", "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#"};

std::string key_name(unsigned key) {
    if (key >= 24) return "Unknown";
    return std::string(NOTE[key / 2]) + (key % 2 ? " Minor" : " Major");
}

// Counts results per relation code and sums their weights. line() reports accuracy as exact/count
// and the weighted score as score/count, both 0 when count is 0.
struct Tally {
    int count = 0;
    int kinds[7] = {};
    double score = 0.0;
    void add(int r) {
        ++count;
        ++kinds[r];
        score += WEIGHT[r];
    }
    [[nodiscard]] std::string line() const {
        char buffer[256];
        std::snprintf(buffer, sizeof buffer, "n=%4d acc=%.3f mirex=%.3f  up5=%d down5=%d rel=%d par=%d other=%d sil=%d",
                      count, count ? kinds[0] / static_cast<double>(count) : 0.0, count ? score / count : 0.0, kinds[1],
                      kinds[2], kinds[3], kinds[4], kinds[5], kinds[6]);
        return buffer;
    }
};

// In the order --profiles=all reports them.
constexpr std::pair<const char*, KeyFinder::ProfileSet> PROFILE_SETS[] = {
    {"kk", KeyFinder::ProfileSet::KrumhanslKessler},
    {"temperley", KeyFinder::ProfileSet::Temperley},
    {"aarden", KeyFinder::ProfileSet::AardenEssen},
    {"bellman", KeyFinder::ProfileSet::BellmanBudge},
    {"albrecht", KeyFinder::ProfileSet::AlbrechtShanahan}};

// The std::map orders names alphabetically, so default profile selection and lookups do not follow
// PROFILE_SETS order.
std::map<std::string, KeyFinder::ProfileSet> profile_names() {
    return {std::begin(PROFILE_SETS), std::end(PROFILE_SETS)};
}

// Keeps PROFILE_SETS order for --profiles=all.
std::vector<std::string> all_profile_names() {
    std::vector<std::string> names;
    for (const auto& [name, set] : PROFILE_SETS) names.emplace_back(name);
    return names;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: keyeval DATA_DIR [options]\n";
        return 2;
    }
    const std::string dir = argv[1];
    KeyFinder::Parameters base;
    std::vector<std::string> profiles;
    std::vector<double> decays;
    std::vector<unsigned> harmonic_counts;
    bool list_errors = false;
    double required_accuracy = 0.0;
    double required_score = 0.0;
    // Each option is split at its first '='; an option without '=' gets an empty value.
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        const auto eq = arg.find('=');
        const std::string name = arg.substr(0, eq);
        const std::string value = eq == std::string::npos ? "" : arg.substr(eq + 1);
        if (name == "--profiles") {
            profiles = value == "all" ? all_profile_names() : split(value, ',');
        } else if (name == "--decay") {
            for (const auto& v : split(value, ',')) decays.push_back(std::stod(v));
        } else if (name == "--harmonics") {
            for (const auto& v : split(value, ',')) harmonic_counts.push_back(static_cast<unsigned>(std::stoul(v)));
        } else if (name == "--bands") {
            base.bands_per_semitone = static_cast<unsigned>(std::stoul(value));
        } else if (name == "--octaves") {
            base.octaves = static_cast<unsigned>(std::stoul(value));
        } else if (name == "--lowest") {
            base.lowest_frequency_hz = std::stod(value);
        } else if (name == "--resolution") {
            base.max_bin_spacing_hz = std::stod(value);
        } else if (name == "--compression") {
            // Any value other than "sqrt" or "log" selects no compression.
            base.compression = value == "sqrt"  ? KeyFinder::Compression::SquareRoot
                               : value == "log" ? KeyFinder::Compression::Log
                                                : KeyFinder::Compression::None;
        } else if (name == "--log-gain") {
            base.log_gain = std::stod(value);
        } else if (name == "--require-accuracy") {
            required_accuracy = std::stod(value);
        } else if (name == "--require-score") {
            required_score = std::stod(value);
        } else if (name == "--list-errors") {
            list_errors = true;
        } else {
            std::cerr << "unknown option " << arg << "\n";
            return 2;
        }
    }
    const auto known = profile_names();
    // Without --profiles, only the names whose set equals the engine's default profiles are
    // scored.
    if (profiles.empty()) {
        for (const auto& [n, set] : known) {
            if (set == base.profiles) profiles.push_back(n);
        }
    }
    if (decays.empty()) decays.push_back(base.harmonic_decay);
    if (harmonic_counts.empty()) harmonic_counts.push_back(base.harmonics);

    std::ifstream manifest(dir + "/manifest.tsv");
    std::vector<Entry> entries;
    std::string line;
    // The first line is the header and is skipped.
    std::getline(manifest, line);  // header
    while (std::getline(manifest, line)) {
        const auto f = split(line, '\t');
        // Rows with fewer than five tab-separated fields are ignored; a sixth field gives the
        // expected detune in cents.
        if (f.size() < 5) continue;
        Entry e;
        e.file = f[0];
        e.key = static_cast<unsigned>(std::stoul(f[1]));
        e.condition = f[2];
        e.style = f[3];
        e.timbre = f[4];
        if (f.size() > 5) e.cents = std::stod(f[5]);
        entries.push_back(e);
    }
    if (entries.empty()) {
        std::cerr << "no entries in " << dir << "/manifest.tsv\n";
        return 1;
    }

    // Workers claim entries through a shared atomic counter, so each entry is analysed and written
    // by exactly one thread with no lock. The thread count falls back to 1 when
    // hardware_concurrency reports 0.
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    std::vector<std::thread> workers;
    for (unsigned t = 0; t < std::max(1u, std::thread::hardware_concurrency()); ++t) {
        workers.emplace_back([&] {
            // Each worker builds its own finder from the signal parameters, so workers share no
            // engine state.
            KeyFinder::KeyFinder finder(base);
            for (std::size_t i; (i = next++) < entries.size();) {
                KeyFinder::AudioData audio;
                if (!load_audio(dir + "/" + entries[i].file, audio)) {
                    std::cerr << "cannot read " << entries[i].file << "\n";
                    // A failed file does not stop the other workers; the run exits 1 only after
                    // all of them have joined.
                    failed = true;
                    continue;
                }
                const auto analysis = finder.analyseAudio(audio);
                entries[i].chroma = analysis.chroma;
                // A silent file is scored as found key 24 in every combination, which relation()
                // reports as silence.
                entries[i].silent = analysis.key == KeyFinder::SILENCE;
                entries[i].tuning_cents = analysis.tuning_cents;
            }
        });
    }
    for (auto& w : workers) w.join();
    if (failed) return 1;

    // Only the first combination prints the breakdowns, lists errors and is checked against the
    // --require-* thresholds.
    bool first = true;
    bool below = false;
    for (const auto& profile : profiles) {
        if (!known.contains(profile)) {
            std::cerr << "unknown profile set " << profile << "\n";
            return 2;
        }
        for (double decay : decays) {
            for (unsigned harmonics : harmonic_counts) {
                // Only the templates change between combinations; the stored chroma is matched
                // against them without decoding again.
                const KeyFinder::KeyTemplates templates(known.at(profile), decay, harmonics);
                Tally all;
                std::map<std::string, Tally> by_condition, by_style, by_mode;
                for (const auto& e : entries) {
                    const unsigned found = e.silent ? 24u : templates.bestKey(e.chroma);
                    const int r = relation(e.key, found);
                    all.add(r);
                    by_condition[e.condition].add(r);
                    by_style[e.style].add(r);
                    // The mode grouping goes by the true key, so a major song detected as minor
                    // still counts under "major".
                    by_mode[e.key % 2 ? "minor" : "major"].add(r);
                    if (first && list_errors && r != 0) {
                        std::cout << "  " << e.file << ": " << key_name(found) << " (" << RELATION[r] << ")\n";
                    }
                }
                std::printf("%-10s decay=%.2f h=%u  %s\n", profile.c_str(), decay, harmonics, all.line().c_str());
                if (first) {
                    // Each group prints in alphabetical order of its names, one Tally line per
                    // condition, style or mode.
                    for (const auto* group : {&by_condition, &by_style, &by_mode}) {
                        for (const auto& [name, tally] : *group) {
                            std::printf("    %-9s %s\n", name.c_str(), tally.line().c_str());
                        }
                    }
                    double worst = 0.0;
                    for (const auto& e : entries) {
                        // The largest gap between measured and expected tuning over "detune"
                        // entries; it stays 0.0 when there are none.
                        if (e.condition == "detune") worst = std::max(worst, std::abs(e.tuning_cents - e.cents));
                    }
                    std::printf("    largest tuning error on detuned files: %.1f cents\n", worst);
                    // all.count is positive because an empty manifest already returned. With both
                    // thresholds at their 0.0 default, the check cannot fail.
                    const double accuracy = all.kinds[0] / static_cast<double>(all.count);
                    below = accuracy < required_accuracy || all.score / all.count < required_score;
                }
                first = false;
            }
        }
    }
    // Only the first combination decides the exit status; later combinations are printed but never
    // checked.
    if (below) {
        std::printf("below the required accuracy %.3f or weighted score %.3f\n", required_accuracy, required_score);
        return 1;
    }
    return 0;
}
