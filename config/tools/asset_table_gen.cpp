// Build step: turns a built page folder into an embedded AssetTable.
//
// Every regular file below the page folder becomes a row keyed by its page path
// ("/" + the path relative to the folder, with "/" between parts). Each
// distinct file content is brotli-compressed once and stored once in one data
// pack, so identical files share their bytes. Writes, into the output folder:
//   <name>.pack   the compressed data, embedded with .incbin
//   <name>.gperf  the keys, for gperf to make the perfect hash <name>_lookup.inc
//   <name>.cpp    the rows, the script hashes and tarnelle::<name>()
//
// Usage: asset_table_gen --dist DIR --out DIR --name IDENTIFIER [--scripts FILE...]

#include <brotli/encode.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "glib_handles.hpp"

namespace fs = std::filesystem;

namespace {

struct Row {
    std::string key;
    std::size_t blob;  // index into the distinct contents
};

struct Blob {
    std::size_t offset = 0;
    std::vector<std::uint8_t> compressed;
};

std::vector<std::uint8_t> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open " + path.string());
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw std::runtime_error("cannot read " + path.string());
    return bytes;
}

// Leaves a file that already holds the text alone, so that a page rebuilt with
// the same bytes does not recompile the table and relink everything after it.
void write_file(const fs::path& path, const std::string& text) {
    if (std::error_code error; fs::file_size(path, error) == text.size() && !error) {
        const std::vector<std::uint8_t> old = read_file(path);
        if (std::equal(old.begin(), old.end(), text.begin(), text.end(),
                       [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); }))
            return;
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

BrotliEncoderMode mode_for(const std::string& key) {
    const auto ext = fs::path(key).extension().string();
    if (ext == ".woff" || ext == ".woff2" || ext == ".ttf" || ext == ".otf") return BROTLI_MODE_FONT;
    if (ext == ".html" || ext == ".js" || ext == ".css" || ext == ".svg" || ext == ".json" || ext == ".txt")
        return BROTLI_MODE_TEXT;
    return BROTLI_MODE_GENERIC;
}

std::vector<std::uint8_t> compress(const std::vector<std::uint8_t>& data, BrotliEncoderMode mode) {
    std::size_t size = BrotliEncoderMaxCompressedSize(data.size());
    if (size == 0) size = data.size() + 1024;
    std::vector<std::uint8_t> out(size);
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, mode, data.size(), data.data(), &size,
                               out.data()))
        throw std::runtime_error("brotli compression failed");
    out.resize(size);
    return out;
}

// "'sha256-<base64>'", the form a content-security policy takes.
std::string csp_sha256(const std::vector<std::uint8_t>& data) {
    const tarnelle::glib::Checksum sum(g_checksum_new(G_CHECKSUM_SHA256));
    g_checksum_update(sum.get(), data.data(), static_cast<gssize>(data.size()));
    guint8 digest[32];
    gsize length = sizeof digest;
    g_checksum_get_digest(sum.get(), digest, &length);
    const tarnelle::glib::GText b64(g_base64_encode(digest, length));
    return "'sha256-" + std::string(b64.get()) + "'";
}

// A C string literal of arbitrary bytes; also valid as a gperf keyword.
std::string c_literal(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7f) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\%03o", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// The .incbin operand: an assembler string.
std::string asm_quoted(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out;
}

bool is_identifier(const std::string& s) {
    if (s.empty() || (s[0] >= '0' && s[0] <= '9')) return false;
    return std::all_of(s.begin(), s.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    });
}

struct Options {
    fs::path dist;
    fs::path out;
    std::string name;
    std::vector<fs::path> scripts;
};

Options parse_options(int argc, char** argv) {
    Options o;
    std::vector<fs::path>* list = nullptr;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) throw std::runtime_error(arg + " needs a value");
            return argv[++i];
        };
        if (arg == "--dist") {
            o.dist = value();
            list = nullptr;
        } else if (arg == "--out") {
            o.out = value();
            list = nullptr;
        } else if (arg == "--name") {
            o.name = value();
            list = nullptr;
        } else if (arg == "--scripts") {
            list = &o.scripts;
        } else if (list != nullptr) {
            list->emplace_back(arg);
        } else {
            throw std::runtime_error("unexpected argument " + arg);
        }
    }
    if (o.dist.empty() || o.out.empty() || o.name.empty())
        throw std::runtime_error("usage: asset_table_gen --dist DIR --out DIR --name IDENTIFIER [--scripts FILE...]");
    if (!is_identifier(o.name)) throw std::runtime_error("--name must be a C++ identifier: " + o.name);
    return o;
}

void generate(const Options& o) {
    if (!fs::is_directory(o.dist)) throw std::runtime_error("page folder not found: " + o.dist.string());

    std::vector<std::pair<std::string, fs::path>> files;
    for (const auto& entry : fs::recursive_directory_iterator(o.dist)) {
        if (!entry.is_regular_file()) continue;
        std::string key = "/" + entry.path().lexically_relative(o.dist).generic_string();
        files.emplace_back(std::move(key), entry.path());
    }
    if (files.empty()) throw std::runtime_error("page folder is empty: " + o.dist.string());
    std::sort(files.begin(), files.end());

    std::vector<Row> rows;
    std::vector<Blob> blobs;
    // A file stored once for every path with the same bytes. A handful of
    // files: a linear search (ordering them in a map had GCC 12 at -O3 warn of a
    // memcmp beyond any object's size, -Wstringop-overread, a false positive).
    std::vector<std::vector<std::uint8_t>> contents;
    for (const auto& [key, path] : files) {
        auto bytes = read_file(path);
        const auto blob = static_cast<std::size_t>(std::ranges::find(contents, bytes) - contents.begin());
        if (blob == contents.size()) {
            blobs.push_back({0, compress(bytes, mode_for(key))});
            contents.push_back(std::move(bytes));
        }
        rows.push_back({key, blob});
    }

    std::string pack;
    for (auto& blob : blobs) {
        blob.offset = pack.size();
        pack.append(blob.compressed.begin(), blob.compressed.end());
    }

    std::vector<std::string> hashes;
    for (const auto& script : o.scripts) hashes.push_back(csp_sha256(read_file(script)));

    fs::create_directories(o.out);
    const fs::path pack_path = fs::absolute(o.out / (o.name + ".pack"));
    write_file(pack_path, pack);

    std::string gperf =
        "%language=C++\n"
        "%define class-name AssetKeys\n"
        "%define lookup-function-name find\n"
        "%define initializer-suffix ,-1\n"
        "%struct-type\n"
        "%readonly-tables\n"
        "%compare-lengths\n"
        "%{\n%}\n"
        "struct AssetSlot { const char* name; int row; };\n"
        "%%\n";
    for (std::size_t i = 0; i < rows.size(); ++i) gperf += c_literal(rows[i].key) + ", " + std::to_string(i) + "\n";
    gperf += "%%\n";
    write_file(o.out / (o.name + ".gperf"), gperf);

    const std::string symbol = "tarnelle_asset_pack_" + o.name;
    const std::string size = std::to_string(std::max<std::size_t>(pack.size(), 1));
    std::string cpp;
    cpp += "// Generated by asset_table_gen from " + o.dist.generic_string() + "; do not edit.\n";
    cpp += "#include <cstddef>\n#include <cstring>\n\n#include \"tarnelle/config/asset_table.hpp\"\n\n";
    cpp += "__asm__(\n";
    cpp += "    \".section .rodata\\n\"\n";
    cpp += "    \".balign 16\\n\"\n";
    cpp += "    \".globl " + symbol + "\\n\"\n";
    cpp += "    \".hidden " + symbol + "\\n\"\n";
    cpp += "    \".type " + symbol + ", @object\\n\"\n";
    cpp += "    \"" + symbol + ":\\n\"\n";
    cpp += "    \".incbin \\\"" + asm_quoted(asm_quoted(pack_path.string())) + "\\\"\\n\"\n";
    if (pack.empty()) cpp += "    \".byte 0\\n\"\n";
    cpp += "    \".size " + symbol + ", " + size + "\\n\"\n";
    cpp += "    \".previous\\n\");\n\n";
    cpp += "extern \"C\" const std::uint8_t " + symbol + "[" + size + "];\n\n";
    cpp += "namespace tarnelle {\nnamespace {\n\n";
    cpp += "#pragma GCC diagnostic push\n#pragma GCC diagnostic ignored \"-Wunused-parameter\"\n";
    cpp += "#include \"" + o.name + "_lookup.inc\"\n";
    cpp += "#pragma GCC diagnostic pop\n\n";
    cpp += "constinit const AssetEntry ROWS[] = {\n";
    for (const auto& row : rows) {
        const auto& blob = blobs[row.blob];
        cpp += "    {std::string_view(" + c_literal(row.key) + ", " + std::to_string(row.key.size()) +
               "), std::span<const std::uint8_t>(" + symbol + " + " + std::to_string(blob.offset) + ", " +
               std::to_string(blob.compressed.size()) + ")},\n";
    }
    cpp += "};\n\n";
    if (!hashes.empty()) {
        cpp += "constinit const CspHash SCRIPT_HASHES[] = {\n";
        for (const auto& h : hashes) cpp += "    {CspHashKind::Script, " + c_literal(h) + "},\n";
        cpp += "};\n\n";
    }
    // Every HTML page has an entry of its own; none of them adds a hash.
    std::vector<std::string> pages;
    for (const auto& row : rows) {
        if (fs::path(row.key).extension() == ".html") pages.push_back(row.key);
    }
    if (!pages.empty()) {
        cpp += "constinit const PageScriptHashes PAGE_SCRIPT_HASHES[] = {\n";
        for (const auto& p : pages) cpp += "    {" + c_literal(p) + ", {}},\n";
        cpp += "};\n\n";
    }
    cpp += "const AssetEntry* find_row(std::string_view key) {\n";
    cpp += "  const AssetSlot* slot = AssetKeys::find(key.data(), key.size());\n";
    cpp += "  return slot == nullptr ? nullptr : &ROWS[slot->row];\n}\n\n";
    cpp += "constinit const AssetTableData DATA{ROWS, &find_row, ";
    cpp += hashes.empty() ? "{}" : "SCRIPT_HASHES";
    cpp += ", ";
    cpp += pages.empty() ? "{}" : "PAGE_SCRIPT_HASHES";
    cpp += "};\n\n}  // namespace\n\n";
    cpp += "AssetTable " + o.name + "() { return AssetTable(DATA); }\n\n}  // namespace tarnelle\n";
    write_file(o.out / (o.name + ".cpp"), cpp);
}

}  // namespace

int main(int argc, char** argv) {
    try {
        generate(parse_options(argc, argv));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "asset_table_gen: %s\n", e.what());
        return 1;
    }
    return 0;
}
