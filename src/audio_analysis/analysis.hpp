// Public face of the audio analysis: the waveform summary and the key of one song.
//
// Both calls open the file read-only, work on the calling thread, keep nothing
// between calls and release everything they opened before they return.
// Failures the user can cause (a missing or unreadable file, an unsupported
// format) come back as AnalysisError; a broken invariant (bins == 0, a block
// without channels, an absurd bins) is thrown as AnalysisFault, which the
// command layer reports as "Thread panicked".
#pragma once

#include <cstdint>
#include <expected>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tarnelle {

// One raw peak amplitude per part of the song, in order; never negative.
using WaveformPeaks = std::vector<float>;

// One of the 25 texts of KEY_NAMES, "A Major" .. "G# Minor" and "Unknown".
using KeyName = std::string;

// The failure of an analysis step, carrying the text the page is shown.
class AnalysisError {
public:
    explicit AnalysisError(std::string message) : message_(std::move(message)) {}
    [[nodiscard]] const std::string& message() const noexcept { return message_; }
    friend bool operator==(const AnalysisError&, const AnalysisError&) = default;

private:
    std::string message_;
};

// An internal fault of an analysis: never a user-facing error text.
class AnalysisFault : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

[[nodiscard]] std::expected<WaveformPeaks, AnalysisError> compute_waveform(std::string_view path, std::uint64_t bins);

[[nodiscard]] std::expected<KeyName, AnalysisError> detect_track_key(std::string_view path);

}  // namespace tarnelle
