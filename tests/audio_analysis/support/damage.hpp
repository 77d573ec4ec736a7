// Damaged copies of good audio files, made the ways a music folder meets
// them: bytes flipped, a download cut short, a size field zeroed or all ones,
// a frame or page missing or doubled. Ogg pages get their checksum recomputed,
// so the damage passes the container's own check. The same seed always gives
// the same copy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace tarnelle::damage {

using Bytes = std::vector<std::uint8_t>;

enum class Container : std::uint8_t { mp3, ogg, mp4 };

// The damaged copy number `seed` of `file`, and what was done to it.
struct Damaged {
    Bytes bytes;
    std::string what;
};

[[nodiscard]] Damaged damaged_copy(std::span<const std::uint8_t> file, Container container, std::uint64_t seed);

// A FLAC file whose every frame still splits and passes its checksums but
// fails to decode (its header states another sample size than the stream's).
[[nodiscard]] Bytes flac_with_undecodable_frames(std::span<const std::uint8_t> file);

// Ogg pages: the checksum of every whole page in `bytes`, written anew.
void fix_ogg_checksums(Bytes& bytes);

[[nodiscard]] Bytes read_file(const std::string& path);
void write_file(const std::string& path, std::span<const std::uint8_t> bytes);

}  // namespace tarnelle::damage
