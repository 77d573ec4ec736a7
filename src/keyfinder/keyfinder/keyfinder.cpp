#include "keyfinder/keyfinder.hpp"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

#include "keyfinder/exception.hpp"
#include "keyfinder/fft.hpp"

namespace KeyFinder {

namespace {

std::vector<float> mix_to_mono(const AudioData& audio) {
    const unsigned int channels = audio.getChannels();
    const std::size_t frames = audio.getFrameCount();
    const std::vector<double>& samples = audio.samples();
    std::vector<float> mono(frames);
    if (channels == 1) {
        for (std::size_t i = 0; i < frames; ++i) mono[i] = static_cast<float>(samples[i]);
        return mono;
    }
    for (std::size_t i = 0; i < frames; ++i) {
        double sum = 0.0;
        for (unsigned int c = 0; c < channels; ++c) sum += samples[i * channels + c];
        mono[i] = static_cast<float>(sum / channels);
    }
    return mono;
}

// Removes the signal's mean (an offset carries no pitch, but its edges would
// spread over the spectrum) and returns what is left as RMS.
double remove_offset(std::vector<float>& signal) {
    if (signal.empty()) return 0.0;
    double mean = 0.0;
    for (float x : signal) mean += x;
    mean /= static_cast<double>(signal.size());
    double sum = 0.0;
    for (float& x : signal) {
        x = static_cast<float>(x - mean);
        sum += static_cast<double>(x) * x;
    }
    return std::sqrt(sum / static_cast<double>(signal.size()));
}

std::size_t next_power_of_two(double at_least) {
    std::size_t n = 2;
    while (static_cast<double>(n) < at_least) n *= 2;
    return n;
}

void compress(std::vector<double>& bands, Compression compression, double log_gain) {
    switch (compression) {
    case Compression::None: return;
    case Compression::SquareRoot:
        for (double& b : bands) b = std::sqrt(b);
        return;
    case Compression::Log: {
        // Relative to the frame's loudest band, so that the curve does not
        // depend on the recording's level.
        const double peak = *std::max_element(bands.begin(), bands.end());
        if (!(peak > 0.0)) return;
        for (double& b : bands) b = std::log1p(log_gain * b / peak);
        return;
    }
    }
}

// The offset of the spectrum's energy from the equal-tempered grid of the
// bands, as the circular mean of each band's position within its semitone.
double estimate_tuning_semitones(const std::vector<double>& bands, unsigned int bands_per_semitone) {
    std::complex<double> sum{0.0, 0.0};
    for (std::size_t k = 0; k < bands.size(); ++k) {
        const double phase = 2.0 * std::numbers::pi * static_cast<double>(k % bands_per_semitone) / bands_per_semitone;
        sum += bands[k] * std::polar(1.0, phase);
    }
    if (std::abs(sum) == 0.0) return 0.0;
    return std::arg(sum) / (2.0 * std::numbers::pi);
}

// Sums the bands into the 12 pitch classes of the tuned grid: a band on a
// tuned note counts fully, one half a semitone off not at all. first_note is
// the lowest band's note in semitones above A; tuning is in semitones.
PitchClassProfile fold(const std::vector<double>& bands, unsigned int bands_per_semitone, long first_note,
                       double tuning) {
    PitchClassProfile chroma{};
    for (std::size_t k = 0; k < bands.size(); ++k) {
        const double position = static_cast<double>(k) / bands_per_semitone - tuning;
        const double note = std::round(position);
        const double weight = std::cos(std::numbers::pi * (position - note));
        const long pitch_class = (static_cast<long>(note) + first_note) % 12;
        chroma[static_cast<std::size_t>((pitch_class + 12) % 12)] += weight * weight * bands[k];
    }
    return chroma;
}

}  // namespace

KeyFinder::KeyFinder() : KeyFinder(Parameters{}) {}

KeyFinder::KeyFinder(const Parameters& parameters)
    : parameters_(parameters), templates_(parameters.profiles, parameters.harmonic_decay, parameters.harmonics) {
    if (parameters.bands_per_semitone == 0 || parameters.octaves == 0 || parameters.hops_per_frame == 0 ||
        !(parameters.lowest_frequency_hz > 0.0) || !(parameters.max_bin_spacing_hz > 0.0)) {
        throw Exception("invalid analysis parameters");
    }
}

key_t KeyFinder::keyOfAudio(const AudioData& audio) { return analyseAudio(audio).key; }

KeyAnalysis KeyFinder::analyseAudio(const AudioData& audio) {
    const unsigned int rate = audio.getFrameRate();
    if (rate == 0) throw Exception("audio has no frame rate");
    if (audio.getSampleCount() % audio.getChannels() != 0) {
        throw Exception("audio does not hold a whole number of frames");
    }
    KeyAnalysis result;
    std::vector<float> signal = mix_to_mono(audio);
    if (signal.empty() || !(remove_offset(signal) >= parameters_.silence_rms)) return result;

    // Decimate to at least 2.5 x the top band, so that nothing folds back
    // below it; the filter's transition band then spans top .. rate - top.
    const double top_hz = parameters_.lowest_frequency_hz * std::exp2(static_cast<double>(parameters_.octaves));
    const unsigned int factor = std::max(1u, static_cast<unsigned int>(rate / (2.5 * top_hz)));
    unsigned int analysis_rate = rate;
    if (factor > 1) {
        analysis_rate = rate / factor;
        const double decimated_rate = static_cast<double>(rate) / factor;
        const double transition_hz = decimated_rate - 2.0 * top_hz;
        const auto taps = static_cast<std::size_t>(std::ceil(3.3 * rate / transition_hz));
        const LowPassFilter& filter = lpfFactory_.getLowPassFilter(rate, factor, decimated_rate / 2.0, taps);
        signal = filter.decimate(signal);
    }

    const std::size_t frame_size = next_power_of_two(analysis_rate / parameters_.max_bin_spacing_hz);
    const std::size_t hop = std::max<std::size_t>(1, frame_size / parameters_.hops_per_frame);
    const std::vector<double>& window = twFactory_.getWindow(frame_size);
    const ChromaTransform& transform =
        ctFactory_.getChromaTransform(analysis_rate, frame_size, parameters_.lowest_frequency_hz, parameters_.octaves,
                                      parameters_.bands_per_semitone);

    RealFft fft(frame_size);
    std::vector<double> magnitudes;
    std::vector<double> frame_bands;
    std::vector<double> bands(transform.bandCount(), 0.0);
    const std::size_t length = signal.size();
    const std::size_t frames = length <= frame_size ? 1 : (length - frame_size + hop - 1) / hop + 1;
    for (std::size_t f = 0; f < frames; ++f) {
        const std::size_t start = f * hop;
        double* in = fft.input();
        for (std::size_t i = 0; i < frame_size; ++i) {
            const std::size_t at = start + i;
            in[i] = at < length ? static_cast<double>(signal[at]) * window[i] : 0.0;
        }
        fft.magnitudes(magnitudes);
        transform.transform(magnitudes, frame_bands);
        compress(frame_bands, parameters_.compression, parameters_.log_gain);
        for (std::size_t k = 0; k < bands.size(); ++k) bands[k] += frame_bands[k];
    }

    // The band grid starts on the lowest frequency; it need not be a note.
    const double lowest_above_a = 12.0 * std::log2(parameters_.lowest_frequency_hz / 440.0);
    const long first_note = std::lround(lowest_above_a);
    const double grid_offset = lowest_above_a - static_cast<double>(first_note);
    // The estimate is known modulo a semitone; take the offset from A = 440 Hz
    // within half a semitone, so that each band goes to its nearest tuned note.
    double tuning_to_440 = estimate_tuning_semitones(bands, parameters_.bands_per_semitone) + grid_offset;
    tuning_to_440 -= std::round(tuning_to_440);
    result.tuning_cents = 100.0 * tuning_to_440;
    result.chroma = fold(bands, parameters_.bands_per_semitone, first_note, tuning_to_440 - grid_offset);
    result.key = templates_.bestKey(result.chroma);
    return result;
}

}  // namespace KeyFinder
