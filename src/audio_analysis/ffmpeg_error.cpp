/*
 * Maps FFmpeg's negative AVERROR codes onto DecodeError kinds, using FFmpeg's own description as
 * the message where one exists. Every seek failure becomes seek_failed, whatever its code.
 */
#include "ffmpeg_error.hpp"

#include "track.hpp"

extern "C" {
#include <libavutil/error.h>
}

#include <cerrno>

namespace tarnelle::av {

std::string describe(int code) {
    char buffer[AV_ERROR_MAX_STRING_SIZE] = {};
    // If av_strerror has no text for the code, the message falls back to the bare number.
    if (av_strerror(code, buffer, sizeof buffer) < 0) {
        return "error " + std::to_string(code);
    }
    return buffer;
}

DecodeError decode_error_from(int code) {
    switch (code) {
    case AVERROR_EOF: return DecodeError::io("end of stream");
    case AVERROR_INVALIDDATA: return DecodeError::malformed(describe(code));
    case AVERROR_PATCHWELCOME:
    case AVERROR(ENOSYS):
    case AVERROR_DEMUXER_NOT_FOUND:
    case AVERROR_DECODER_NOT_FOUND:
    case AVERROR_STREAM_NOT_FOUND:
    case AVERROR_PROTOCOL_NOT_FOUND: return DecodeError::unsupported(describe(code));
    case AVERROR(ENOMEM):
    case AVERROR(E2BIG):
    case AVERROR(EFBIG):
    case AVERROR(EOVERFLOW):
    case AVERROR(EMFILE):
    case AVERROR(ENFILE): return DecodeError::limit(describe(code));
    // Reset-required carries no message, so no description is looked up.
    case AVERROR_INPUT_CHANGED: return DecodeError::reset_required();
    default: break;
    }
    // errno values are small; FFmpeg's own tags are four-character codes.
    if (code < 0 && code > -4096) {
        // AVERROR(EIO) is -5, so the operating system's text for errno 5 is used. FFmpeg's tag
        // codes lie far below -4096 and fall through to malformed.
        return DecodeError::io(os_error_message(-code));
    }
    return DecodeError::malformed(describe(code));
}

DecodeError seek_error_from(int code) { return DecodeError::seek_failed(describe(code)); }

}  // namespace tarnelle::av
