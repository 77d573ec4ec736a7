/*
 * Tests KeyFinder::AudioData, the engine's sample buffer: growing the sample count, writing
 * through the write iterator in order, and calls that must throw KeyFinder::Exception while
 * leaving the buffer's count unchanged.
 */
#include <gtest/gtest.h>

#include "keyfinder/audio_data.hpp"
#include "keyfinder/exception.hpp"

namespace {

TEST(AudioData, WriteIteratorFillsAddedSlotsInOrder) {
    KeyFinder::AudioData audio;
    EXPECT_EQ(audio.getSampleCount(), 0u);
    audio.addToSampleCount(3);
    // The iterators are reset after growing so writing starts at slot 0.
    audio.resetIterators();
    for (double x : {0.5, -0.25, 1.0}) {
        audio.setSampleAtWriteIterator(x);
        audio.advanceWriteIterator(1);
    }
    // After three writes the iterator sits one past the last slot.
    EXPECT_FALSE(audio.writeIteratorWithinUpperBound());
    audio.addToSampleCount(2);  // new slots come after the old ones, zeroed
    ASSERT_EQ(audio.getSampleCount(), 5u);
    EXPECT_EQ(audio.getSample(0), 0.5);
    EXPECT_EQ(audio.getSample(1), -0.25);
    EXPECT_EQ(audio.getSample(2), 1.0);
    EXPECT_EQ(audio.getSample(4), 0.0);
}

TEST(AudioData, RefusesWhatWouldBreakIt) {
    struct Case {
        const char* name;
        void (*act)(KeyFinder::AudioData&);
    };
    // Each case starts from a fresh buffer of 2 slots: advancing 3 passes its end; advancing 2
    // reaches the end, and writing there throws; slot 2 is one past the last; adding 0xFFFFFFFF to
    // 2 goes beyond 32 bits.
    const Case cases[] = {
        {"zero frame rate", [](KeyFinder::AudioData& a) { a.setFrameRate(0); }},
        {"zero channels", [](KeyFinder::AudioData& a) { a.setChannels(0); }},
        {"advance past the end", [](KeyFinder::AudioData& a) { a.advanceWriteIterator(3); }},
        {"write at the end",
         [](KeyFinder::AudioData& a) {
             a.advanceWriteIterator(2);
             a.setSampleAtWriteIterator(1.0);
         }},
        {"read past the end", [](KeyFinder::AudioData& a) { (void)a.getSample(2); }},
        {"more than 32 bits of samples", [](KeyFinder::AudioData& a) { a.addToSampleCount(0xFFFFFFFFu); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KeyFinder::AudioData audio;
        audio.addToSampleCount(2);
        EXPECT_THROW(c.act(audio), KeyFinder::Exception);
        // A refused call must not have changed the count, so the buffer stays usable.
        EXPECT_EQ(audio.getSampleCount(), 2u);
    }
}

}  // namespace
