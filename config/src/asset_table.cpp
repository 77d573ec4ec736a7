// Lookups in the embedded page files.

#include "tarnelle/config/asset_table.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <memory>

namespace tarnelle {
namespace {

// Staging size for both sides of the decoder: compressed bytes are copied into one buffer of this
// size, and each decode round writes at most this many bytes before they are appended to the
// result.
constexpr std::size_t CHUNK = 4096;

// Deleter for the decoder handle, so the instance is destroyed on every return path, including a
// `std::bad_alloc` thrown while the result vector grows.
struct DecoderFree {
    void operator()(BrotliDecoderState* s) const noexcept { BrotliDecoderDestroyInstance(s); }
};

// Reads and writes through 4096-byte buffers, appending to a buffer whose
// initial capacity is the stored size. A decoder error or truncated data gives nothing.
std::optional<std::vector<std::uint8_t>> brotli_decompress(std::span<const std::uint8_t> compressed) {
    // The three null arguments select the library's default allocator; a null instance can only
    // mean allocation failed, hence `bad_alloc`.
    std::unique_ptr<BrotliDecoderState, DecoderFree> decoder(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
    if (!decoder) throw std::bad_alloc();
    std::vector<std::uint8_t> out;
    out.reserve(compressed.size());

    std::array<std::uint8_t, CHUNK> in_buf;
    std::array<std::uint8_t, CHUNK> out_buf;
    std::size_t consumed = 0;
    std::size_t avail_in = 0;
    const std::uint8_t* next_in = in_buf.data();
    while (true) {
        // Refills only after the decoder has taken every byte of the previous chunk, so no input
        // is skipped or copied twice. Empty input never refills: the decoder asks for more input
        // and the truncation check returns nothing.
        if (avail_in == 0 && consumed < compressed.size()) {
            const std::size_t n = std::min(CHUNK, compressed.size() - consumed);
            std::copy_n(compressed.data() + consumed, n, in_buf.data());
            consumed += n;
            avail_in = n;
            next_in = in_buf.data();
        }
        std::size_t avail_out = out_buf.size();
        std::uint8_t* next_out = out_buf.data();
        const auto result =
            BrotliDecoderDecompressStream(decoder.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
        // Appends whatever this round produced before the result is inspected; on an error the
        // partial output is simply dropped.
        out.insert(out.end(), out_buf.data(), next_out);
        switch (result) {
        case BROTLI_DECODER_RESULT_SUCCESS:
            // Bytes after the end of the stream mean the data is not one brotli stream.
            if (avail_in != 0 || consumed != compressed.size()) return std::nullopt;
            return out;
        // The output buffer was full: the next round reuses it with the input position kept.
        case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT: break;
        case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
            if (consumed == compressed.size()) return std::nullopt;  // truncated
            break;
        case BROTLI_DECODER_RESULT_ERROR:
        default: return std::nullopt;
        }
    }
}

}  // namespace

// The row found must carry exactly this key, otherwise there is no asset; every call decompresses
// afresh and returns its own copy.
std::optional<std::vector<std::uint8_t>> AssetTable::lookup_asset(std::string_view key) const {
    const AssetEntry* row = data_->find(key);
    if (row == nullptr || row->key != key) return std::nullopt;
    return brotli_decompress(row->data);
}

// Shared hashes come first, then those of the first page entry equal to `page_key`; an unknown
// page gets only the shared ones.
std::vector<CspHash> AssetTable::script_hashes_for(std::string_view page_key) const {
    std::vector<CspHash> hashes(data_->scriptHashes.begin(), data_->scriptHashes.end());
    for (const auto& page : data_->pageScriptHashes) {
        if (page.page == page_key) {
            hashes.insert(hashes.end(), page.hashes.begin(), page.hashes.end());
            break;
        }
    }
    return hashes;
}

}  // namespace tarnelle
