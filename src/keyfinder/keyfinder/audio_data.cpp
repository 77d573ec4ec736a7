/*
 * Setters and slot access for AudioData, each checking its input against the container's
 * invariants and throwing Exception rather than clamping. Once set, frame rate and channel count
 * are never zero. Slots only grow. The write position stays within 0..size.
 */
#include "keyfinder/audio_data.hpp"

#include <limits>
#include <string>

#include "keyfinder/exception.hpp"

namespace KeyFinder {

void AudioData::setFrameRate(unsigned int frame_rate_hz) {
    // Refusing 0 here means a frame rate taken from AudioData is either this positive value or the
    // default 0, which callers can test for.
    if (frame_rate_hz == 0) throw Exception("frame rate must be positive");
    frame_rate_hz_ = frame_rate_hz;
}

void AudioData::setChannels(unsigned int channels) {
    // Keeping channels_ above zero is what lets getFrameCount divide by it without a check.
    if (channels == 0) throw Exception("channel count must be positive");
    channels_ = channels;
}

unsigned int AudioData::getFrameCount() const noexcept {
    return static_cast<unsigned int>(samples_.size() / channels_);
}

void AudioData::addToSampleCount(unsigned int count) {
    constexpr auto limit = std::numeric_limits<unsigned int>::max();
    // The test is written as a subtraction so that size + count is never computed when it would
    // overflow. New slots start at 0.0.
    if (count > limit - samples_.size()) throw Exception("sample count would exceed 32 bits");
    samples_.resize(samples_.size() + count, 0.0);
}

double AudioData::getSample(unsigned int index) const {
    if (index >= samples_.size()) {
        throw Exception("sample index " + std::to_string(index) + " beyond " + std::to_string(samples_.size()) +
                        " samples");
    }
    return samples_[index];
}

void AudioData::advanceWriteIterator(unsigned int step) {
    // Comparing the step with the room that is left lets the position land exactly one past the
    // end. With 4 slots and the position at 3, a step of 1 reaches 4, while a step of 2 throws.
    if (step > samples_.size() - write_position_) throw Exception("write iterator moved past the end");
    write_position_ += step;
}

void AudioData::setSampleAtWriteIterator(double sample) {
    // A position one past the end is valid for advancing but not for storing.
    if (write_position_ >= samples_.size()) throw Exception("write iterator is past the end");
    samples_[write_position_] = sample;
}

}  // namespace KeyFinder
