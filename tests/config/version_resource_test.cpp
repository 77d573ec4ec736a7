// Reads the compiled resource file (.res) back and checks the version block,
// the icon group and the manifest.

#include <gtest/gtest.h>
#include <png.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "tarnelle/config/settings.hpp"

namespace tarnelle {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Reads a little-endian 16-bit value and throws instead of reading past the buffer; u32 is built
// from it, so every u16 and u32 read here is bounds-checked.
std::uint16_t u16(const Bytes& b, std::size_t at) {
    if (at + 2 > b.size()) throw std::out_of_range("u16 past end");
    return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}
// Low half first: bytes 01 02 03 04 give 0x04030201.
std::uint32_t u32(const Bytes& b, std::size_t at) {
    return static_cast<std::uint32_t>(u16(b, at)) | (static_cast<std::uint32_t>(u16(b, at + 2)) << 16);
}
// Rounds up to a multiple of 4, e.g. 5 becomes 8 and 8 stays 8; resource entries and version nodes
// are padded to 4-byte boundaries.
std::size_t align4(std::size_t n) { return (n + 3) & ~std::size_t{3}; }

// UTF-16LE text up to its NUL; `at` moves past the NUL. ASCII is all these resources use.
std::string utf16(const Bytes& b, std::size_t& at) {
    std::string out;
    while (true) {
        const auto c = u16(b, at);
        at += 2;
        if (c == 0) return out;
        // Each non-ASCII 16-bit unit becomes one '?'.
        out += c < 0x80 ? static_cast<char>(c) : '?';
    }
}

using ResourceId = std::variant<std::uint16_t, std::string>;

// A type or name is either 0xFFFF followed by a 16-bit number, four bytes in all, or a
// NUL-terminated UTF-16 string; `at` is moved past whichever form is found.
ResourceId read_id(const Bytes& b, std::size_t& at) {
    if (u16(b, at) == 0xffff) {
        const auto id = u16(b, at + 2);
        at += 4;
        return id;
    }
    return utf16(b, at);
}

// One entry of the .res file, with its data copied out of the file buffer.
struct Resource {
    ResourceId type;
    ResourceId name;
    std::uint16_t language;
    Bytes data;
};

std::vector<Resource> read_res(const Bytes& file) {
    std::vector<Resource> out;
    std::size_t at = 0;
    // Each entry begins with its data size and its header size. The data is located at header_size
    // past the entry start, not where identifier parsing stopped.
    while (at + 8 <= file.size()) {
        const std::uint32_t data_size = u32(file, at);
        const std::uint32_t header_size = u32(file, at + 4);
        std::size_t p = at + 8;
        Resource r;
        r.type = read_id(file, p);
        r.name = read_id(file, p);
        p = align4(p);
        // After the aligned names come a 4-byte data version and 2-byte memory flags, so the
        // language id sits 6 bytes further on.
        r.language = u16(file, p + 6);
        const std::size_t data_at = at + header_size;
        if (data_at + data_size > file.size()) throw std::out_of_range("resource data past end");
        r.data.assign(file.begin() + static_cast<std::ptrdiff_t>(data_at),
                      file.begin() + static_cast<std::ptrdiff_t>(data_at + data_size));
        // The file opens with an empty entry (type 0, name 0) that marks it as 32-bit.
        if (data_size != 0) out.push_back(std::move(r));
        // The next entry starts at the 4-byte boundary after this one's data.
        at = align4(data_at + data_size);
    }
    return out;
}

// One node of a version block: key, value (text or bytes) and children.
struct VersionNode {
    std::string key;
    // A type of 1 marks a text value, read into text; any other type keeps the value as raw bytes
    // in value.
    std::uint16_t type = 0;
    std::string text;
    Bytes value;
    std::vector<VersionNode> children;
};

// The node's first three 16-bit words are total length, value length and type. Then come the key,
// padding, the value and more padding, and child nodes fill the rest up to the total length.
VersionNode read_node(const Bytes& b, std::size_t at) {
    VersionNode n;
    const std::size_t length = u16(b, at);
    const std::size_t value_length = u16(b, at + 2);
    n.type = u16(b, at + 4);
    std::size_t p = at + 6;
    n.key = utf16(b, p);
    p = align4(p);
    if (n.type == 1) {
        std::size_t q = p;
        if (value_length > 0) n.text = utf16(b, q);
        // For text, the value length counts 16-bit units, so twice as many bytes are skipped; for
        // binary it counts bytes.
        p += value_length * 2;
    } else {
        n.value.assign(b.begin() + static_cast<std::ptrdiff_t>(p),
                       b.begin() + static_cast<std::ptrdiff_t>(p + value_length));
        p += value_length;
    }
    p = align4(p);
    // Each child's first word is its own length, which is how the loop steps to the next sibling.
    while (p < at + length) {
        n.children.push_back(read_node(b, p));
        p = align4(p + u16(b, p));
    }
    return n;
}

Bytes read_file(const char* path) {
    std::ifstream in(path, std::ios::binary);
    // EXPECT is used because gtest's ASSERT cannot appear in a function that returns a value; a
    // file that fails to open yields an empty buffer.
    EXPECT_TRUE(in.good()) << path;
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class VersionResource : public ::testing::Test {
protected:
    // Each test re-reads and parses the resource file, so the tests do not depend on one another.
    void SetUp() override { resources = read_res(read_file(VERSION_RESOURCE_PATH)); }

    // The type is matched as a number. The name may be numeric or text, and the variant comparison
    // matches only the same alternative with the same value. Throwing when nothing matches fails
    // the calling test.
    const Resource& find(std::uint16_t type, ResourceId name) {
        for (const auto& r : resources) {
            if (r.type == ResourceId(type) && r.name == name) return r;
        }
        throw std::runtime_error("resource not found");
    }

    std::vector<Resource> resources;
};

constexpr std::uint16_t RT_ICON = 3;
constexpr std::uint16_t RT_GROUP_ICON = 14;
constexpr std::uint16_t RT_VERSION = 16;
constexpr std::uint16_t RT_MANIFEST = 24;

TEST_F(VersionResource, HoldsExactlyTheVersionIconsAndManifestInUsEnglish) {
    std::map<std::uint16_t, int> by_type;
    for (const auto& r : resources) {
        // Every type must be numeric before it can be counted. The counts pin six icon images, one
        // group, one version block and one manifest, each in language 1033 (US English).
        ASSERT_TRUE(std::holds_alternative<std::uint16_t>(r.type));
        ++by_type[std::get<std::uint16_t>(r.type)];
        EXPECT_EQ(r.language, 1033);
    }
    EXPECT_EQ(by_type,
              (std::map<std::uint16_t, int>{{RT_ICON, 6}, {RT_GROUP_ICON, 1}, {RT_VERSION, 1}, {RT_MANIFEST, 1}}));
}

TEST_F(VersionResource, VersionBlock) {
    const auto& r = find(RT_VERSION, std::uint16_t{1});
    // The root's value is the 52-byte fixed file info, thirteen 32-bit fields; the table below
    // leaves out offset 4.
    const VersionNode root = read_node(r.data, 0);
    EXPECT_EQ(root.key, "VS_VERSION_INFO");
    ASSERT_EQ(root.value.size(), 52u);
    struct Field {
        const char* name;
        std::size_t offset;
        std::uint32_t value;
    };
    // Each version is split into a high and a low 32-bit word. For 0.1.0, MS is major << 16 |
    // minor = 0x00000001 and LS is patch << 16 | build = 0.
    const Field fields[] = {
        {"signature", 0, 0xFEEF04BD},
        {"file version MS", 8, 0x00000001},
        {"file version LS", 12, 0x00000000},
        {"product version MS", 16, 1},
        {"product version LS", 20, 0},
        {"flags mask", 24, 0x3F},
        {"flags", 28, 0},
        {"operating system", 32, 0x40004},
        {"file type", 36, 1},
        {"file subtype", 40, 0},
        {"date MS", 44, 0},
        {"date LS", 48, 0},
    };
    for (const auto& f : fields) {
        SCOPED_TRACE(f.name);
        EXPECT_EQ(u32(root.value, f.offset), f.value);
    }

    ASSERT_EQ(root.children.size(), 2u);
    const auto& strings = root.children[0];
    EXPECT_EQ(strings.key, "StringFileInfo");
    ASSERT_EQ(strings.children.size(), 1u);
    const auto& table = strings.children[0];
    // The table key 000004b0 matches the Translation pair checked at the end: language 0x0000 and
    // code page 0x04B0.
    EXPECT_EQ(table.key, "000004b0");
    std::vector<std::pair<std::string, std::string>> values;
    // The table's children are string nodes, each keyed by field name with its text as the value,
    // kept in file order.
    for (const auto& s : table.children) values.emplace_back(s.key, s.text);
    EXPECT_EQ(values, (std::vector<std::pair<std::string, std::string>>{{"CompanyName", "velmor"},
                                                                        {"FileDescription", "Tarnelle"},
                                                                        {"FileVersion", "0.1.0"},
                                                                        {"ProductName", "Tarnelle"},
                                                                        {"ProductVersion", "0.1.0"}}));
    // The version strings match the program's settings.
    EXPECT_EQ(values[2].second, make_app_settings().version);

    const auto& vars = root.children[1];
    EXPECT_EQ(vars.key, "VarFileInfo");
    ASSERT_EQ(vars.children.size(), 1u);
    EXPECT_EQ(vars.children[0].key, "Translation");
    ASSERT_EQ(vars.children[0].value.size(), 4u);
    EXPECT_EQ(u16(vars.children[0].value, 0), 0x0000);
    EXPECT_EQ(u16(vars.children[0].value, 2), 0x04B0);
}

struct Png {
    std::uint32_t width;
    std::uint32_t height;
    std::uint8_t bitDepth;
    std::uint8_t colorType;
};

Png png_header(const Bytes& data) {
    static const std::uint8_t signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    // Needs 33 bytes: the 8-byte signature plus a first chunk, read as IHDR, of 25 bytes (length,
    // type, 13 data bytes, CRC). Width and height are big-endian at offsets 16 and 20, and bit
    // depth and colour type are at 24 and 25.
    if (data.size() < 33 || std::memcmp(data.data(), signature, 8) != 0) throw std::runtime_error("not a PNG");
    auto be32 = [&](std::size_t at) {
        return (std::uint32_t{data[at]} << 24) | (std::uint32_t{data[at + 1]} << 16) |
               (std::uint32_t{data[at + 2]} << 8) | data[at + 3];
    };
    return {be32(16), be32(20), data[24], data[25]};
}

TEST_F(VersionResource, IconGroupOfSixPngImages) {
    const auto& group = find(RT_GROUP_ICON, std::uint16_t{32512}).data;
    EXPECT_EQ(u16(group, 0), 0);
    EXPECT_EQ(u16(group, 2), 1);  // icon, not cursor
    ASSERT_EQ(u16(group, 4), 6);
    const std::uint32_t sizes[] = {32, 16, 24, 48, 64, 256};
    for (std::size_t i = 0; i < 6; ++i) {
        SCOPED_TRACE("image " + std::to_string(i + 1));
        // After a 6-byte header (reserved, type, count), each group entry takes 14 bytes. They
        // hold width, height, colour count, reserved, a 2-byte plane count, the 2-byte bit count
        // at +6, the 4-byte image size at +8 and the 2-byte icon id at +12.
        const std::size_t e = 6 + i * 14;
        const std::uint32_t size = sizes[i];
        EXPECT_EQ(group[e], size == 256 ? 0 : size);  // 256 is written as 0
        EXPECT_EQ(group[e + 1], size == 256 ? 0 : size);
        EXPECT_EQ(u16(group, e + 6), 32);  // bits per pixel
        const auto id = u16(group, e + 12);
        // Ids run 1 to 6 in the group's order, so icon 1 is the 32-pixel image.
        EXPECT_EQ(id, i + 1);
        const auto& image = find(RT_ICON, id).data;
        // The size recorded in the group must match the byte length of the image it points to.
        EXPECT_EQ(u32(group, e + 8), image.size());
        const Png png = png_header(image);
        EXPECT_EQ(png.width, size);
        EXPECT_EQ(png.height, size);
        EXPECT_EQ(png.bitDepth, 8);
        EXPECT_EQ(png.colorType, 6);  // RGBA: 32 bits a pixel
    }
}

TEST_F(VersionResource, WindowIconIsTheGroupsThirtyTwoPixelImageDecoded) {
    const auto& image = find(RT_ICON, std::uint16_t{1}).data;
    // This uses libpng's simplified API. The begin call reads the header, then format is set to
    // RGBA so PNG_IMAGE_SIZE gives width × height × 4, which must equal DEFAULT_WINDOW_ICON_SIZE.
    // The finish call then decodes into the buffer, and a row stride of 0 lets libpng compute the
    // stride itself.
    png_image decoded{};
    decoded.version = PNG_IMAGE_VERSION;
    ASSERT_NE(png_image_begin_read_from_memory(&decoded, image.data(), image.size()), 0);
    decoded.format = PNG_FORMAT_RGBA;
    ASSERT_EQ(PNG_IMAGE_SIZE(decoded), DEFAULT_WINDOW_ICON_SIZE);
    Bytes pixels(PNG_IMAGE_SIZE(decoded));
    ASSERT_NE(png_image_finish_read(&decoded, nullptr, pixels.data(), 0, nullptr), 0);
    EXPECT_TRUE(std::equal(pixels.begin(), pixels.end(), DEFAULT_WINDOW_ICON_RGBA.begin()));
    // And the bundle's 32-pixel file is that same image.
    EXPECT_EQ(read_file(ICON_32_PNG), image);
}

TEST_F(VersionResource, ManifestAsksForCommonControlsSixOnly) {
    const auto& data = find(RT_MANIFEST, std::uint16_t{1}).data;
    const std::string xml(data.begin(), data.end());
    // Counts occurrences, including overlapping ones, since each search restarts one character
    // after the previous hit.
    auto count = [&](const std::string& needle) {
        std::size_t n = 0;
        for (auto p = xml.find(needle); p != std::string::npos; p = xml.find(needle, p + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count("<dependency>"), 1u);
    EXPECT_EQ(count("<assemblyIdentity"), 1u);
    // Each attribute must appear exactly once, so a second element carrying the same attribute
    // would fail the check.
    for (const char* attribute :
         {"type=\"win32\"", "name=\"Microsoft.Windows.Common-Controls\"", "version=\"6.0.0.0\"",
          "processorArchitecture=\"*\"", "publicKeyToken=\"6595b64144ccf1df\"", "language=\"*\""}) {
        SCOPED_TRACE(attribute);
        EXPECT_EQ(count(attribute), 1u);
    }
    // These elements must not appear at all, leaving the common-controls dependency as the
    // manifest's only request.
    for (const char* absent : {"<trustInfo", "<compatibility", "<application", "<file"}) {
        SCOPED_TRACE(absent);
        EXPECT_EQ(count(absent), 0u);
    }
}

}  // namespace
}  // namespace tarnelle
