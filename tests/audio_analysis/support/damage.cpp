/*
 * Makes damaged copies of audio files by first finding each container's units: MP3 frames after an
 * ID3v2 tag, Ogg pages, or MP4 boxes and their media data. damaged_copy uses the seed twice: seed
 * % 5 picks one of five kinds of damage, and the seed also starts the generator that picks where
 * the damage goes. Units from mp3_frames, ogg_pages and walk_boxes feed units and
 * break_size_field. Every Ogg result then passes through fix_ogg_checksums, so the page CRCs match
 * the damaged bytes. flac_with_undecodable_frames instead rewrites each FLAC frame's sample-size
 * code and recomputes both frame checksums.
 */
#include "damage.hpp"

#include "layer3_frame.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>

namespace tarnelle::damage {
namespace {

// splitmix64: small, fast and the same everywhere.
class Random {
public:
    explicit Random(std::uint64_t seed) : state_(seed * 0x9e3779b97f4a7c15ull + 0x632be59bd9b4e5f5ull) {}
    std::uint64_t next() {
        std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }
    // In [low, high); low when the range is empty.
    std::size_t in(std::size_t low, std::size_t high) { return high <= low ? low : low + next() % (high - low); }

private:
    std::uint64_t state_;
};

// A byte range of the file: a frame, a page or a run of media data.
struct Span {
    std::size_t offset = 0;
    std::size_t size = 0;
};

// Reads the four bytes at `at` as a big-endian number; the caller must ensure at + 4 <= size.
std::uint32_t be32(const Bytes& b, std::size_t at) {
    return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) | (std::uint32_t{b[at + 2]} << 8) |
           b[at + 3];
}

// Writes `value` big-endian into the four bytes at `at`, most significant byte first.
void put_be32(Bytes& b, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
    }
}

// MPEG audio frames after an ID3v2 tag, as far as they follow one another.
std::vector<Span> mp3_frames(const Bytes& b) {
    std::size_t at = 0;
    if (b.size() >= 10 && std::memcmp(b.data(), "ID3", 3) == 0) {
        // An ID3v2 size is stored in bytes 6 to 9 at seven bits per byte and excludes the 10-byte
        // header. For example, bytes 00 00 02 01 give (2 << 7) | 1 = 257, so the frames start at
        // 267.
        at = 10 + ((std::size_t{b[6]} & 0x7f) << 21 | (std::size_t{b[7]} & 0x7f) << 14 |
                   (std::size_t{b[8]} & 0x7f) << 7 | (std::size_t{b[9]} & 0x7f));
    }
    std::vector<Span> frames;
    while (at < b.size()) {
        const auto frame = parse_layer3({b.data() + at, b.size() - at});
        // The walk stops at the first offset that does not parse as a frame, so frames after any
        // garbage are not listed.
        if (!frame) {
            break;
        }
        frames.push_back({at, frame->size});
        at += frame->size;
    }
    return frames;
}

// Returns a whole page's length from its 27-byte header, its segment count (byte 26) and its
// lacing table. Two lacing values of 255 and 10 give 27 + 2 + 265 = 294. Returns 0 when there is
// no "OggS" header or the lacing table does not fit; the body itself may still run past the end.
std::size_t ogg_page_size(const Bytes& b, std::size_t at) {
    if (at + 27 > b.size() || std::memcmp(b.data() + at, "OggS", 4) != 0) {
        return 0;
    }
    const std::size_t segments = b[at + 26];
    if (at + 27 + segments > b.size()) {
        return 0;
    }
    std::size_t size = 27 + segments;
    for (std::size_t i = 0; i < segments; ++i) {
        size += b[at + 27 + i];
    }
    return size;
}

std::vector<Span> ogg_pages(const Bytes& b) {
    std::vector<Span> pages;
    for (std::size_t at = 0; at < b.size();) {
        const std::size_t size = ogg_page_size(b, at);
        // A page whose body runs past the end, as in a cut file, ends the list, just as
        // unrecognised bytes do.
        if (size == 0 || at + size > b.size()) {
            break;
        }
        pages.push_back({at, size});
        at += size;
    }
    return pages;
}

// MP4 boxes: where each size field is, and the body of the media data.
struct Mp4Layout {
    // Offsets of every box's 4-byte size field and of each stsz entry, in the order they were
    // walked.
    std::vector<std::size_t> size_fields;
    // Body of the last mdat box seen, without its 8-byte header.
    std::optional<Span> mdat;
};

// Walks the boxes from `at` to `end` and recurses into the listed container types, using the
// parent box as the bound. A size below 8, which includes the 0 and 1 forms, or a size that runs
// past `end` stops this level, so nothing after that box is recorded.
void walk_boxes(const Bytes& b, std::size_t at, std::size_t end, Mp4Layout& layout) {
    static constexpr std::array<const char*, 9> CONTAINERS = {"moov", "trak", "mdia", "minf", "stbl",
                                                              "edts", "dinf", "udta", "mvex"};
    while (at + 8 <= end) {
        const std::size_t size = be32(b, at);
        if (size < 8 || at + size > end) {
            return;
        }
        layout.size_fields.push_back(at);
        const char* type = reinterpret_cast<const char*>(b.data() + at + 4);
        if (std::memcmp(type, "mdat", 4) == 0) {
            layout.mdat = Span{at + 8, size - 8};
        } else if (std::memcmp(type, "stsz", 4) == 0 && size >= 20) {
            // The table of sample sizes: each entry is a size field too.
            const std::size_t count = std::min<std::size_t>(be32(b, at + 16), (size - 20) / 4);
            // The entry count is capped by the room in the box: only (size - 20) / 4 entries fit
            // after the 20 bytes of header fields.
            for (std::size_t i = 0; i < count; ++i) {
                layout.size_fields.push_back(at + 20 + 4 * i);
            }
        } else if (std::any_of(CONTAINERS.begin(), CONTAINERS.end(),
                               [&](const char* name) { return std::memcmp(type, name, 4) == 0; })) {
            walk_boxes(b, at + 8, at + size, layout);
        }
        at += size;
    }
}

// Frames, pages or (MP4) a run of media bytes about one AAC frame long.
std::vector<Span> units(const Bytes& b, Container container, Random& random) {
    // For MP4 the unit is one random run of media bytes. With a 100-byte mdat, the size is drawn
    // from [16, 50) and the offset from [0, 100 - size), so the run always lies inside the media
    // data.
    switch (container) {
    case Container::mp3: return mp3_frames(b);
    case Container::ogg: return ogg_pages(b);
    case Container::mp4: {
        Mp4Layout layout;
        walk_boxes(b, 0, b.size(), layout);
        // Below 64 bytes of media data no run is taken; from 64 up, size / 2 is at least 32, which
        // is above the 16-byte minimum.
        if (!layout.mdat || layout.mdat->size < 64) {
            return {};
        }
        const std::size_t size = random.in(16, std::min<std::size_t>(800, layout.mdat->size / 2));
        return {{layout.mdat->offset + random.in(0, layout.mdat->size - size), size}};
    }
    }
    return {};
}

// A size field set to 0 or to all ones: an MP4 box or sample size, an Ogg
// lacing value, a Layer III frame's reach back into the bit reservoir.
std::string break_size_field(Bytes& b, Container container, Random& random) {
    // A single draw decides between 0 and all ones for whichever container is damaged.
    const bool ones = random.next() % 2 == 1;
    const char* value = ones ? "all ones" : "0";
    switch (container) {
    case Container::mp3: {
        const auto frames = mp3_frames(b);
        // Frame 0 is never chosen (the index is drawn from [1, size)), so at least two frames are
        // needed.
        if (frames.size() < 2) {
            break;
        }
        const Span frame = frames[random.in(1, frames.size())];
        const auto parsed = parse_layer3({b.data() + frame.offset, frame.size});
        // One granule per frame marks the LSF layout, where main_data_begin is 8 bits. Otherwise
        // it is 9 bits: the whole first side-information byte plus the top bit of the second.
        const bool lsf = parsed->granules == 1;
        // Side information starts after the 4-byte header, plus 2 CRC bytes when the protection
        // bit (bit 0 of header byte 1) is 0.
        const std::size_t side = frame.offset + 4 + (((b[frame.offset + 1] & 1) == 0) ? 2 : 0);
        if (lsf) {
            b[side] = ones ? 0xff : 0x00;
        } else {
            b[side] = ones ? 0xff : 0x00;
            // Only the top bit of the second byte belongs to main_data_begin; its other seven bits
            // are kept.
            b[side + 1] = static_cast<std::uint8_t>(ones ? (b[side + 1] | 0x80) : (b[side + 1] & 0x7f));
        }
        return std::string("main_data_begin of frame at ") + std::to_string(frame.offset) + " set to " + value;
    }
    case Container::ogg: {
        const auto pages = ogg_pages(b);
        if (pages.empty()) {
            break;
        }
        const Span page = pages[random.in(0, pages.size())];
        const std::size_t segments = b[page.offset + 26];
        // A page with no segments has no lacing value to change.
        if (segments == 0) {
            break;
        }
        const std::size_t lacing = page.offset + 27 + random.in(0, segments);
        // The page CRC is left stale here; damaged_copy rewrites it through fix_ogg_checksums
        // afterwards.
        b[lacing] = ones ? 0xff : 0x00;
        return "lacing value at " + std::to_string(lacing) + " set to " + value;
    }
    case Container::mp4: {
        Mp4Layout layout;
        walk_boxes(b, 0, b.size(), layout);
        if (layout.size_fields.empty()) {
            break;
        }
        // Any box size or stsz entry can be chosen, nested ones included.
        const std::size_t field = layout.size_fields[random.in(0, layout.size_fields.size())];
        put_be32(b, field, ones ? 0xffffffffu : 0u);
        return "size field at " + std::to_string(field) + " set to " + value;
    }
    }
    return "no size field found";
}

// CRC of an Ogg page, MSB first, starting from 0 with no final XOR. The table is built once, on
// the first call.
std::uint32_t ogg_crc(const std::uint8_t* data, std::size_t size) {
    static const auto table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t r = i << 24;
            for (int k = 0; k < 8; ++k) {
                r = (r & 0x80000000u) ? (r << 1) ^ 0x04c11db7u : r << 1;
            }
            t[i] = r;
        }
        return t;
    }();
    std::uint32_t crc = 0;
    for (std::size_t i = 0; i < size; ++i) {
        crc = (crc << 8) ^ table[((crc >> 24) ^ data[i]) & 0xff];
    }
    return crc;
}

// Bitwise MSB-first CRC-16 that continues from `crc`. flac_with_undecodable_frames starts it at 0
// and runs it over a whole frame except its last two bytes.
std::uint16_t crc16(const std::uint8_t* data, std::size_t size, std::uint16_t crc) {
    for (std::size_t i = 0; i < size; ++i) {
        crc ^= static_cast<std::uint16_t>(data[i] << 8);
        for (int k = 0; k < 8; ++k) {
            crc = static_cast<std::uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x8005 : crc << 1);
        }
    }
    return crc;
}

// Bitwise MSB-first CRC-8 starting from 0; it is compared with the byte that ends a FLAC frame
// header.
std::uint8_t crc8(const std::uint8_t* data, std::size_t size) {
    std::uint8_t crc = 0;
    for (std::size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int k = 0; k < 8; ++k) {
            crc = static_cast<std::uint8_t>((crc & 0x80) ? (crc << 1) ^ 0x07 : crc << 1);
        }
    }
    return crc;
}

// Length of the FLAC frame header at `at` (CRC-8 included) when one is there.
std::optional<std::size_t> flac_header(const Bytes& b, std::size_t at) {
    // Needs six bytes and the sync pattern: 0xff followed by 0xf8 or 0xf9, since the low bit is
    // masked off.
    if (at + 6 > b.size() || b[at] != 0xff || (b[at + 1] & 0xfe) != 0xf8) {
        return std::nullopt;
    }
    // The block-size code is the high nibble of byte 2 and the rate code its low nibble. Codes 6/7
    // and 12 to 14 add bytes after the coded number.
    const unsigned block_code = b[at + 2] >> 4;
    const unsigned rate_code = b[at + 2] & 15;
    std::size_t length = 4;
    // The frame or sample number, UTF-8 coded: its first byte tells the length.
    const std::uint8_t lead = b[at + 4];
    std::size_t coded = 1;
    // Counts the leading one bits of the lead byte, up to 7. For example, 0xE2 (1110 0010) gives a
    // 3-byte number.
    while (coded < 7 && (lead & (0x80 >> coded)) != 0) {
        ++coded;
    }
    length += lead < 0x80 ? 1 : coded;
    length += block_code == 6 ? 1 : block_code == 7 ? 2 : 0;
    length += rate_code == 12 ? 1 : (rate_code == 13 || rate_code == 14) ? 2 : 0;
    if (at + length + 1 > b.size() || crc8(b.data() + at, length) != b[at + length]) {
        return std::nullopt;
    }
    // Example: lead 0x05, block code 6 and rate code 9 give 4 + 1 + 1 = 6 header bytes. Byte 6
    // must be their CRC-8, and 7 is returned.
    return length + 1;
}

}  // namespace

void fix_ogg_checksums(Bytes& bytes) {
    // Every byte offset is tried, so pages are found again after damaged or shifted bytes between
    // them.
    for (std::size_t at = 0; at + 27 <= bytes.size(); ++at) {
        const std::size_t size = ogg_page_size(bytes, at);
        if (size == 0 || at + size > bytes.size()) {
            continue;
        }
        // The checksum is computed with its own field zeroed, so the field is cleared first.
        put_be32(bytes, at + 22, 0);
        const std::uint32_t crc = ogg_crc(bytes.data() + at, size);
        // Ogg stores its checksum little-endian.
        for (int i = 0; i < 4; ++i) {
            bytes[at + 22 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(crc >> (8 * i));
        }
        // Together with the loop's ++at, this moves to the first byte after the page.
        at += size - 1;
    }
}

Damaged damaged_copy(std::span<const std::uint8_t> file, Container container, std::uint64_t seed) {
    Random random(seed);
    Damaged out{Bytes(file.begin(), file.end()), {}};
    Bytes& b = out.bytes;
    // The seed both picks the kind of damage and seeds the generator, so the same file and seed
    // always give the same copy.
    switch (seed % 5) {
    case 0: {
        // Flips one to four bytes. Positions may repeat, and each XOR mask is 1 to 255, so a
        // single flip always changes its byte.
        const std::size_t count = random.in(1, 5);
        out.what = "bytes flipped at";
        for (std::size_t i = 0; i < count; ++i) {
            const std::size_t at = random.in(0, b.size());
            b[at] ^= static_cast<std::uint8_t>(random.in(1, 256));
            out.what += " " + std::to_string(at);
        }
        break;
    }
    case 1: {
        // The new length is in [size / 8, size): a 1000-byte file becomes 125 to 999 bytes long.
        const std::size_t size = random.in(b.size() / 8, b.size());
        b.resize(size);
        out.what = "cut to " + std::to_string(size) + " bytes";
        break;
    }
    case 2: out.what = break_size_field(b, container, random); break;
    case 3:
    case 4: {
        const auto found = units(b, container, random);
        if (found.empty()) {
            out.what = "no frame found";
            break;
        }
        // The first unit is the stream's header more often than not: damage after it.
        const Span unit = found[random.in(found.size() > 1 ? 1 : 0, found.size())];
        const auto first = b.begin() + static_cast<std::ptrdiff_t>(unit.offset);
        // Case 3 removes the unit; case 4 repeats it directly after itself.
        if (seed % 5 == 3) {
            b.erase(first, first + static_cast<std::ptrdiff_t>(unit.size));
            out.what = "removed " + std::to_string(unit.size) + " bytes at " + std::to_string(unit.offset);
        } else {
            // The unit is copied first, because vector::insert may not take iterators into the
            // vector it inserts into.
            const Bytes copy(first, first + static_cast<std::ptrdiff_t>(unit.size));
            b.insert(first + static_cast<std::ptrdiff_t>(unit.size), copy.begin(), copy.end());
            out.what = "doubled " + std::to_string(unit.size) + " bytes at " + std::to_string(unit.offset);
        }
        break;
    }
    }
    // This runs after every kind of damage, so an Ogg copy's page CRCs always match its damaged
    // bytes.
    if (container == Container::ogg) {
        fix_ogg_checksums(b);
    }
    return out;
}

Bytes flac_with_undecodable_frames(std::span<const std::uint8_t> file) {
    Bytes b(file.begin(), file.end());
    std::vector<std::pair<std::size_t, std::size_t>> frames;  // start, header length
    // Each header that is found is skipped whole; all other bytes are tested one at a time.
    for (std::size_t at = 0; at + 1 < b.size(); ++at) {
        if (const auto header = flac_header(b, at)) {
            frames.emplace_back(at, *header);
            at += *header;
        }
    }
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const auto [start, header] = frames[i];
        // A frame ends where the next header starts, or at the end of the file for the last frame.
        const std::size_t end = i + 1 < frames.size() ? frames[i + 1].first : b.size();
        // At least three bytes must follow the header: the 2-byte CRC-16 and at least one byte of
        // body.
        if (end < start + header + 3) {
            continue;
        }
        // A sample size other than the stream's: the decoder refuses to switch
        // mid-stream, while the frame still splits and passes both checksums.
        const std::uint8_t size_code = (b[start + 3] >> 1) & 7;
        // Bits 1 to 3 of byte 3 hold the sample-size code. Code 1 becomes 4 and any other code
        // becomes 1, so the new code always differs; the 0xf1 mask keeps the other bits.
        b[start + 3] = static_cast<std::uint8_t>((b[start + 3] & 0xf1) | ((size_code == 1 ? 4 : 1) << 1));
        // The header's CRC-8 is redone first, because the frame's CRC-16 covers the header
        // including that byte.
        b[start + header - 1] = crc8(b.data() + start, header - 1);
        const std::uint16_t crc = crc16(b.data() + start, end - 2 - start, 0);
        // The CRC-16 is stored big-endian in the frame's last two bytes.
        b[end - 2] = static_cast<std::uint8_t>(crc >> 8);
        b[end - 1] = static_cast<std::uint8_t>(crc);
    }
    return b;
}

Bytes read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // Throws when the file cannot be opened; otherwise every byte is read in binary mode.
    if (!in) {
        throw std::runtime_error("cannot read " + path);
    }
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const std::string& path, std::span<const std::uint8_t> bytes) {
    // Truncates any existing file. A failed open also leaves the stream failed, so the single
    // check after the write catches it.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        throw std::runtime_error("cannot write " + path);
    }
}

}  // namespace tarnelle::damage
