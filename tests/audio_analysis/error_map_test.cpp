// FFmpeg's outcomes mapped onto our six error kinds, and the OS error text.
#include "ffmpeg_error.hpp"
#include "track.hpp"

extern "C" {
#include <libavutil/error.h>
}

#include <gtest/gtest.h>

#include <cerrno>

namespace tarnelle {
namespace {

// Each FFmpeg code must land on one kind with a known text. The io and reset_required kinds have a
// fixed whole text. The other kinds have a prefix followed by FFmpeg's detail.
TEST(FfmpegErrors, MapOntoTheSixKinds) {
    struct Case {
        const char* name;
        int code;
        DecodeErrorKind kind;
        std::string prefix;
    };
    const std::vector<Case> cases = {
        {"end of stream is io", AVERROR_EOF, DecodeErrorKind::io, "end of stream"},
        {"a failed read is io with the OS text", AVERROR(EIO), DecodeErrorKind::io, "Input/output error (os error 5)"},
        {"another errno is io", AVERROR(EINVAL), DecodeErrorKind::io, "Invalid argument (os error 22)"},
        {"invalid data is decode", AVERROR_INVALIDDATA, DecodeErrorKind::decode, "malformed stream: "},
        {"an unknown FFmpeg tag is decode", AVERROR_BUG, DecodeErrorKind::decode, "malformed stream: "},
        {"patches welcome is unsupported", AVERROR_PATCHWELCOME, DecodeErrorKind::unsupported, "unsupported feature: "},
        {"ENOSYS is unsupported", AVERROR(ENOSYS), DecodeErrorKind::unsupported, "unsupported feature: "},
        {"no demuxer is unsupported", AVERROR_DEMUXER_NOT_FOUND, DecodeErrorKind::unsupported, "unsupported feature: "},
        {"no decoder is unsupported", AVERROR_DECODER_NOT_FOUND, DecodeErrorKind::unsupported, "unsupported feature: "},
        {"out of memory is a limit", AVERROR(ENOMEM), DecodeErrorKind::limit, "limit reached: "},
        {"too many open files is a limit", AVERROR(EMFILE), DecodeErrorKind::limit, "limit reached: "},
        {"changed input asks for a reset", AVERROR_INPUT_CHANGED, DecodeErrorKind::reset_required,
         "decoder needs to be reset"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The OS codes are wrapped in AVERROR, as FFmpeg returns them.
        const DecodeError error = av::decode_error_from(c.code);
        EXPECT_EQ(error.kind, c.kind);
        const bool whole_text = c.kind == DecodeErrorKind::io || c.kind == DecodeErrorKind::reset_required;
        if (whole_text) {
            EXPECT_EQ(error.text, c.prefix);
        } else {
            // The prefix, then FFmpeg's own detail.
            EXPECT_EQ(error.text.rfind(c.prefix, 0), 0u) << error.text;
            // The text must go on past the prefix, so FFmpeg's detail is not empty.
            EXPECT_GT(error.text.size(), c.prefix.size()) << error.text;
        }
    }
    // The seek mapping is checked on its own: an EPERM from a seek gives the seek kind and the
    // "seek error: " prefix.
    const DecodeError seek = av::seek_error_from(AVERROR(EPERM));
    EXPECT_EQ(seek.kind, DecodeErrorKind::seek);
    EXPECT_EQ(seek.text.rfind("seek error: ", 0), 0u) << seek.text;
}

// The text is the system's message followed by "(os error N)", with N the errno value. The cases
// expect the Linux texts and numbers.
TEST(OsErrorMessage, IsTheSystemTextAndTheCode) {
    struct Case {
        int code;
        const char* text;
    };
    const std::vector<Case> cases = {
        {ENOENT, "No such file or directory (os error 2)"},
        {EISDIR, "Is a directory (os error 21)"},
        {EINVAL, "Invalid argument (os error 22)"},
        {EACCES, "Permission denied (os error 13)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(os_error_message(c.code), c.text);
    }
}

}  // namespace
}  // namespace tarnelle
