// FFmpeg's error codes become DecodeErrors here and nowhere else.
#pragma once

#include "decoder.hpp"

namespace tarnelle::av {

// Any negative AVERROR code: the end of the stream and errno-style failures
// are io, invalid data is decode, missing support is unsupported, running out
// of memory is limit, changed input is reset required.
[[nodiscard]] DecodeError decode_error_from(int code);

// A failed seek, whatever its code.
[[nodiscard]] DecodeError seek_error_from(int code);

// FFmpeg's own description of a code.
[[nodiscard]] std::string describe(int code);

}  // namespace tarnelle::av
