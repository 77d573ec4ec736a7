// Build step: decodes the 32-pixel PNG icon into straight-alpha RGBA and writes
// it out as a C++ constant, so the window icon needs no decoding at start-up.
// Usage: window_icon_gen <icon.png> <out.cpp>

#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr png_uint_32 SIZE = 32;

struct FileClose {
    void operator()(std::FILE* f) const noexcept { std::fclose(f); }
};

std::vector<unsigned char> decode(const char* path) {
    std::unique_ptr<std::FILE, FileClose> file(std::fopen(path, "rb"));
    if (!file) throw std::runtime_error(std::string("cannot open ") + path);
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (png == nullptr) throw std::runtime_error("png_create_read_struct failed");
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        throw std::runtime_error("png_create_info_struct failed");
    }
    std::vector<unsigned char> rgba(SIZE * SIZE * 4);
    std::vector<png_bytep> rows(SIZE);
    // libpng reports errors by longjmp; nothing with a destructor is created below.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        throw std::runtime_error(std::string("cannot decode ") + path);
    }
    png_init_io(png, file.get());
    png_read_info(png, info);
    const png_uint_32 width = png_get_image_width(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    if (width != SIZE || height != SIZE) {
        png_destroy_read_struct(&png, &info, nullptr);
        throw std::runtime_error(std::string(path) + " is not 32 by 32 pixels");
    }
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    png_set_add_alpha(png, 0xff, PNG_FILLER_AFTER);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    if (png_get_rowbytes(png, info) != SIZE * 4) {
        png_destroy_read_struct(&png, &info, nullptr);
        throw std::runtime_error(std::string(path) + ": unexpected row size");
    }
    for (png_uint_32 y = 0; y < SIZE; ++y) rows[y] = rgba.data() + y * SIZE * 4;
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return rgba;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <icon.png> <out.cpp>\n", argv[0]);
        return 2;
    }
    try {
        const auto rgba = decode(argv[1]);
        std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
        out << "// Generated from " << argv[1] << " by window_icon_gen; do not edit.\n"
            << "#include \"tarnelle/config/settings.hpp\"\n\n"
            << "namespace tarnelle {\n\n"
            << "const std::array<std::uint8_t, DEFAULT_WINDOW_ICON_SIZE> DEFAULT_WINDOW_ICON_RGBA = {";
        for (std::size_t i = 0; i < rgba.size(); ++i) {
            if (i % 16 == 0) out << "\n   ";
            out << ' ' << static_cast<unsigned>(rgba[i]) << ',';
        }
        out << "\n};\n\n}  // namespace tarnelle\n";
        out.close();
        if (!out) throw std::runtime_error(std::string("cannot write ") + argv[2]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "window_icon_gen: %s\n", e.what());
        return 1;
    }
    return 0;
}
