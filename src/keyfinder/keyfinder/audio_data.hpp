// AudioData: the engine's container of interleaved samples.
//
// Samples are 64-bit floats, interleaved by frame (frame 0 channel 0, frame 0
// channel 1, ...). Slots are added with addToSampleCount and filled through a
// write iterator: resetIterators puts it on slot 0, advanceWriteIterator moves
// it on, setSampleAtWriteIterator stores at its slot. The iterator may stand
// one past the last slot; moving or writing beyond that throws Exception, as
// do a frame rate or channel count of 0 and a sample count that would not fit
// in 32 bits. Not safe for concurrent use; addToSampleCount allocates.
#pragma once

#include <cstddef>
#include <vector>

namespace KeyFinder {

class AudioData {
public:
    AudioData() = default;

    [[nodiscard]] unsigned int getFrameRate() const noexcept { return frame_rate_hz_; }
    void setFrameRate(unsigned int frame_rate_hz);

    [[nodiscard]] unsigned int getChannels() const noexcept { return channels_; }
    void setChannels(unsigned int channels);

    [[nodiscard]] unsigned int getSampleCount() const noexcept { return static_cast<unsigned int>(samples_.size()); }
    // Whole frames only; a trailing partial frame is not counted.
    [[nodiscard]] unsigned int getFrameCount() const noexcept;
    void addToSampleCount(unsigned int count);

    [[nodiscard]] double getSample(unsigned int index) const;
    [[nodiscard]] const std::vector<double>& samples() const noexcept { return samples_; }

    void resetIterators() noexcept { write_position_ = 0; }
    void advanceWriteIterator(unsigned int step = 1);
    void setSampleAtWriteIterator(double sample);
    [[nodiscard]] bool writeIteratorWithinUpperBound() const noexcept { return write_position_ < samples_.size(); }

private:
    unsigned int frame_rate_hz_ = 0;
    unsigned int channels_ = 1;
    std::vector<double> samples_;
    std::size_t write_position_ = 0;
};

}  // namespace KeyFinder
