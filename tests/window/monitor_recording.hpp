// Listening to what the player plays: a recording of the sound server's
// monitor of its sink, placed on the monotonic clock, and the analysis that
// tells from it what was heard when. The song it listens for is a sweep whose
// frequency gives the track position, so the position heard can be read off
// the recording at any time, at any speed (the player keeps the pitch), and
// at any pitch once told by what ratio the player transposes.
#pragma once

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <glib.h>

#include "wav_file.hpp"
#include "window_driver.hpp"

namespace tarnelle::window_test {

inline constexpr int kRecordRate = 44100;

// The sweep song: f(t) = 300 + 50 t Hz over 20 s, at -6 dBFS.
inline constexpr double kSweepStartHz = 300, kSweepHzPerSecond = 50, kSweepSeconds = 20;

inline void write_sweep(const std::filesystem::path& path) {
    write_wav(path, kRecordRate, 2, kSweepSeconds,
              [](double t) { return 0.5 * std::sin(2 * M_PI * (kSweepStartHz * t + kSweepHzPerSecond / 2 * t * t)); });
}

// The track position of the sweep that sounds at this frequency, when the
// player transposes by this ratio of frequencies.
inline double sweep_position(double hz, double pitch_ratio = 1) {
    return (hz / pitch_ratio - kSweepStartHz) / kSweepHzPerSecond;
}

// Seconds on CLOCK_MONOTONIC, the clock the recording and the clicks share.
inline double monotonic_now() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Runs the main loop for a while (the page goes on meanwhile).
inline void run_for(std::chrono::milliseconds span) {
    bool over = false;
    g_timeout_add(
        static_cast<guint>(span.count()),
        [](gpointer flag) -> gboolean {
            *static_cast<bool*>(flag) = true;
            return G_SOURCE_REMOVE;
        },
        &over);
    run_until([&] { return over; }, std::chrono::duration_cast<std::chrono::seconds>(span) + std::chrono::seconds(5));
}

// A program of the test's own (found on the PATH) that runs beside it and is
// ended and reaped with this object.
class ChildProgram {
public:
    explicit ChildProgram(std::vector<std::string> argv, bool read_output = false) {
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        if (!g_spawn_async_with_pipes(nullptr, args.data(), nullptr,
                                      static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD),
                                      nullptr, nullptr, &pid_, nullptr, read_output ? &output_ : nullptr, nullptr,
                                      nullptr))
            pid_ = 0;
    }
    ~ChildProgram() {
        stop();
        if (output_ >= 0) close(output_);
    }
    ChildProgram(const ChildProgram&) = delete;
    ChildProgram& operator=(const ChildProgram&) = delete;

    bool started() const { return pid_ > 0; }
    int output() const { return output_; }
    void stop() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
        pid_ = 0;
    }

private:
    GPid pid_ = 0;
    int output_ = -1;
};

// A stream of silence of the test's own into the sink, for the checks of
// what was heard: the sink plays on at one pace while the player's stream
// comes and goes, and the monitor has something to hand on throughout.
class SilentStream {
public:
    SilentStream()
        : pacat_({"pacat", "--playback", "--raw", "--format=s16le", "--rate=44100", "--channels=2", "--latency-msec=50",
                  "/dev/zero"}) {}
    bool started() const { return pacat_.started(); }

private:
    ChildProgram pacat_;
};

// A recording of the monitor (mono, 16-bit) and where each sample of it
// sounded on the monotonic clock.
//
// parec hands the samples on in chunks, each some time after its last sample
// reached the monitor, never before. So each arrival bounds the time of every
// sample before it: time(i) <= arrival - (samples after i) / rate, across a
// hole in the stream too (the count then only understates the time between).
// A sample is placed at the tightest of these bounds, the minimum over the
// chunks at or after it. The wait for parec's fragment drops out (recorders
// that ask for 2, 10 and 50 ms place an onset within 0.1 ms of each other);
// what is left is the delay of the most prompt chunk after the sample, a
// socket and a pipe hop (chunks come 1.5 ms after the fit of their last
// sample at the median, 4 ms at the 99th percentile). The monitor has a
// sample when the null sink mixes it, up to the sink's latency (10 ms, as
// parec asks) before the sink's own clock plays it.
class Recording {
public:
    struct Arrival {
        std::size_t end;  // the samples received by then
        double at;        // monotonic seconds
    };
    struct Heard {
        double time;
        double position;
    };
    struct SilentRun {
        double at;
        double seconds;
        bool hole;  // no samples came for it (else they were quiet)
    };

    Recording(std::vector<std::int16_t> samples, const std::vector<Arrival>& arrivals)
        : samples_(std::move(samples)), squares_(samples_.size() + 1, 0.0) {
        for (std::size_t i = 0; i < samples_.size(); ++i)
            squares_[i + 1] = squares_[i] + static_cast<double>(samples_[i]) * samples_[i];
        ends_.resize(arrivals.size());
        times_.resize(arrivals.size());
        for (std::size_t k = arrivals.size(); k-- > 0;) {
            ends_[k] = arrivals[k].end;
            times_[k] = arrivals[k].at;
            if (k + 1 < arrivals.size())
                times_[k] =
                    std::min(times_[k], times_[k + 1] - static_cast<double>(ends_[k + 1] - ends_[k]) / kRecordRate);
        }
    }

    std::size_t size() const { return samples_.size(); }

    double time_of(std::size_t i) const {
        if (ends_.empty()) return 0;
        const auto k =
            std::min<std::size_t>(std::upper_bound(ends_.begin(), ends_.end(), i) - ends_.begin(), ends_.size() - 1);
        return times_[k] - (static_cast<double>(ends_[k]) - 1 - static_cast<double>(i)) / kRecordRate;
    }

    // The first sample that sounded at or after t (size() when none has yet).
    std::size_t index_at(double t) const {
        const auto k = static_cast<std::size_t>(std::lower_bound(times_.begin(), times_.end(), t) - times_.begin());
        if (k == times_.size()) return samples_.size();
        const double start = k == 0 ? 0 : static_cast<double>(ends_[k - 1]);
        const double i = static_cast<double>(ends_[k] - 1) - std::floor((times_[k] - t) * kRecordRate);
        return static_cast<std::size_t>(std::max(start, i));
    }

    // dBFS of samples [from, to), a full-scale sine at 0; -200 for digital silence.
    double level(std::size_t from, std::size_t to) const {
        if (to <= from) return -200;
        const double mean = (squares_[to] - squares_[from]) / static_cast<double>(to - from);
        return mean > 0 ? 10 * std::log10(2 * mean / (32768.0 * 32768.0)) : -200;
    }

    // When the first sound came at or after t: the first 10 ms above -50 dBFS,
    // down to its first sample above that level.
    std::optional<double> first_sound_after(double t) const {
        for (std::size_t s = index_at(t); s + kLevelWindow <= samples_.size(); s += kLevelHop) {
            if (level(s, s + kLevelWindow) <= kSilentDb) continue;
            for (std::size_t i = s; i < s + kLevelWindow; ++i)
                if (std::abs(static_cast<double>(samples_[i])) > kSilentAmplitude) return time_of(i);
            return time_of(s);
        }
        return std::nullopt;
    }

    // Every spell of 10 ms or more below -50 dBFS between two times, holes in
    // the stream among them.
    std::vector<SilentRun> silent_runs(double from, double to) const {
        std::vector<SilentRun> runs;
        const std::size_t first = index_at(from), last = std::min(index_at(to), samples_.size());
        constexpr std::size_t loud = SIZE_MAX;
        std::size_t quiet_since = loud;
        auto close_run = [&](std::size_t end) {
            runs.push_back({time_of(quiet_since), static_cast<double>(end - quiet_since) / kRecordRate, false});
            quiet_since = loud;
        };
        for (std::size_t s = first; s + kLevelWindow <= last; s += kLevelHop) {
            const bool quiet = level(s, s + kLevelWindow) <= kSilentDb;
            if (quiet && quiet_since == loud) quiet_since = s;
            if (!quiet && quiet_since != loud) close_run(s - kLevelHop + kLevelWindow);
        }
        if (quiet_since != loud) close_run(last);
        for (std::size_t k = 0; k + 1 < ends_.size(); ++k) {
            if (ends_[k] <= first || ends_[k] >= last) continue;
            const double hole = times_[k + 1] - static_cast<double>(ends_[k + 1] - ends_[k]) / kRecordRate - times_[k];
            if (hole >= kLevelWindowSeconds) runs.push_back({times_[k], hole, true});
        }
        std::sort(runs.begin(), runs.end(), [](const SilentRun& a, const SilentRun& b) { return a.at < b.at; });
        return runs;
    }

    // The sweep position heard every 10 ms between two times, where a single
    // tone sounded (a window that holds silence, two tones or noise tells
    // none), for a player that transposes by `pitch_ratio`.
    std::vector<Heard> positions(double from, double to, double pitch_ratio = 1) const;

    static constexpr std::size_t kToneWindow = 1024;
    static constexpr std::size_t kToneHop = kRecordRate / 100;
    static constexpr std::size_t kLevelWindow = kRecordRate / 100, kLevelHop = kRecordRate / 1000;
    static constexpr double kLevelWindowSeconds = 0.010, kSilentDb = -50;
    static constexpr double kSilentAmplitude = 32768 * 0.0031623;  // -50 dBFS

private:
    std::vector<std::int16_t> samples_;
    std::vector<double> squares_;  // running sums of the squared samples
    std::vector<std::size_t> ends_;
    std::vector<double> times_;
};

// How far apart (in bins) the two offsets of a peak may lie, see below.
inline constexpr double kToneAgreement = 0.05;

// The frequency of the one tone in a window of samples (Hann-weighted), in
// the sweep's band 250-1350 Hz; none when the window is quiet (below
// -40 dBFS) or holds more than one tone. Goertzel powers of the bins in the
// band, then the tone's offset d from the peak bin, which for a Hann window
// each neighbour tells on its own: the right one's ratio to the peak is
// (1 + d) / (2 - d), the left one's (1 - d) / (2 + d). A second tone close by
// (a window across a loop's repeat) pulls the two apart.
inline std::optional<double> tone_frequency(std::span<const std::int16_t> x) {
    const std::size_t n = x.size();
    const double bin_hz = static_cast<double>(kRecordRate) / static_cast<double>(n);
    const int low = static_cast<int>(250 / bin_hz), high = static_cast<int>(std::ceil(1350 / bin_hz));
    std::vector<double> weighted(n);
    double energy = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double v = x[i] / 32768.0;
        energy += v * v;
        weighted[i] = v * (0.5 - 0.5 * std::cos(2 * M_PI * static_cast<double>(i) / static_cast<double>(n)));
    }
    if (10 * std::log10(2 * energy / static_cast<double>(n) + 1e-30) < -40) return std::nullopt;
    std::vector<double> power(high + 2, 0.0);
    for (int k = low - 1; k <= high + 1; ++k) {
        const double coeff = 2 * std::cos(2 * M_PI * k / static_cast<double>(n));
        double s1 = 0, s2 = 0;
        for (const double v : weighted) {
            const double s = v + coeff * s1 - s2;
            s2 = s1;
            s1 = s;
        }
        power[k] = std::max(0.0, s1 * s1 + s2 * s2 - coeff * s1 * s2);
    }
    int peak = low;
    double band = 0;
    for (int k = low; k <= high; ++k) {
        band += power[k];
        if (power[k] > power[peak]) peak = k;
    }
    // A window whose one sound is its first sample (where the Hann weight is
    // 0) has none in the band.
    if (!(power[peak] > 0) || power[peak - 1] + power[peak] + power[peak + 1] < 0.8 * band) return std::nullopt;
    const double mid = std::sqrt(power[peak]);
    const double left = std::sqrt(power[peak - 1]) / mid, right = std::sqrt(power[peak + 1]) / mid;
    const double from_right = (2 * right - 1) / (1 + right), from_left = (1 - 2 * left) / (1 + left);
    if (std::abs(from_right - from_left) > kToneAgreement) return std::nullopt;
    return (peak + (from_right + from_left) / 2) * bin_hz;
}

inline std::vector<Recording::Heard> Recording::positions(double from, double to, double pitch_ratio) const {
    std::vector<Heard> heard;
    const std::size_t last = std::min(index_at(to), samples_.size());
    for (std::size_t s = index_at(from); s + kToneWindow <= last; s += kToneHop) {
        const auto hz = tone_frequency(std::span(samples_).subspan(s, kToneWindow));
        if (hz) heard.push_back({time_of(s + kToneWindow / 2), sweep_position(*hz, pitch_ratio)});
    }
    return heard;
}

// The last tone heard before a Pause (untransposed) and the first after the
// next Play (at the pitch the player has then). How far the position moved between
// them is the skip. One that resumes where it stopped still shows the halves
// of the two tone windows (23 ms at 1x) and whatever the rig loses at a
// Pause: the same figure for a plain Pause and Play tells how much.
struct AcrossPause {
    Recording::Heard before, after;
    double skip() const { return after.position - before.position; }
};
inline std::optional<AcrossPause> across_pause(const Recording& recording, double pause, double play,
                                               double pitch_ratio_after = 1) {
    const auto before = recording.positions(pause - 1, play);
    const auto after = recording.positions(play, play + 1, pitch_ratio_after);
    if (before.empty() || after.empty()) return std::nullopt;
    return AcrossPause{before.back(), after.front()};
}

// The speed the heard position moved at between two times, by least squares
// over the tones heard then (the stretch plays sequences of about 100 ms at
// the track's own pace, with a jump between each two); nan for fewer than two.
inline double fitted_speed(const std::vector<Recording::Heard>& heard, double from, double to) {
    double n = 0, st = 0, sp = 0, stt = 0, stp = 0;
    for (const auto& h : heard) {
        if (h.time < from || h.time > to) continue;
        const double t = h.time - from;
        n += 1, st += t, sp += h.position, stt += t * t, stp += t * h.position;
    }
    return n < 2 ? std::nan("") : (n * stp - st * sp) / (n * stt - st * st);
}

// A jump of the heard position: from one tone to the next, the position
// moved by more than `tolerance` seconds off what the time between them at
// `speed` accounts for.
struct Jump {
    double before, at;  // the times of the last tone before it and of the first after
    double from, to;    // the positions they told
};
inline std::vector<Jump> jumps(const std::vector<Recording::Heard>& heard, double speed, double tolerance = 0.5) {
    std::vector<Jump> found;
    for (std::size_t i = 1; i < heard.size(); ++i) {
        const double moved = heard[i].position - heard[i - 1].position;
        if (std::abs(moved - (heard[i].time - heard[i - 1].time) * speed) > tolerance)
            found.push_back({heard[i - 1].time, heard[i].time, heard[i - 1].position, heard[i].position});
    }
    return found;
}

// Records the monitor of the sound server's default sink (PULSE_SERVER) from
// construction on: parec on a pipe, read by a thread of its own that notes
// each chunk's arrival.
class MonitorRecorder {
public:
    MonitorRecorder()
        : parec_({"parec", "--device=@DEFAULT_MONITOR@", "--raw", "--format=s16le", "--rate=44100", "--channels=1",
                  "--latency-msec=10"},
                 true) {
        if (parec_.output() < 0) return;
        reader_ = std::thread([this] { read(); });
        // parec is recording once the first samples have come (the reader
        // does not wake the main loop: polled).
        for (int wait = 0; wait < 1000 && !has_samples(); ++wait) run_for(std::chrono::milliseconds(10));
    }
    ~MonitorRecorder() {
        // Ending parec closes the pipe, which ends the reader.
        parec_.stop();
        if (reader_.joinable()) reader_.join();
    }
    MonitorRecorder(const MonitorRecorder&) = delete;
    MonitorRecorder& operator=(const MonitorRecorder&) = delete;

    bool has_samples() const {
        const std::lock_guard lock(mutex_);
        return !samples_.empty();
    }

    // What has been heard so far.
    Recording recording() const {
        const std::lock_guard lock(mutex_);
        return Recording(samples_, arrivals_);
    }

private:
    void read() {
        std::vector<char> buffer(1 << 16);
        std::size_t kept = 0;  // an odd byte left from the last read
        for (;;) {
            const ssize_t got = ::read(parec_.output(), buffer.data() + kept, buffer.size() - kept);
            if (got <= 0) return;
            const double at = monotonic_now();
            const std::size_t bytes = kept + static_cast<std::size_t>(got);
            const std::lock_guard lock(mutex_);
            for (std::size_t i = 0; i + 1 < bytes; i += 2) {
                std::int16_t s;
                std::memcpy(&s, buffer.data() + i, 2);
                samples_.push_back(s);
            }
            arrivals_.push_back({samples_.size(), at});
            kept = bytes % 2;
            if (kept) buffer[0] = buffer[bytes - 1];
        }
    }

    ChildProgram parec_;
    std::thread reader_;
    mutable std::mutex mutex_;
    std::vector<std::int16_t> samples_;
    std::vector<Recording::Arrival> arrivals_;
};

}  // namespace tarnelle::window_test
