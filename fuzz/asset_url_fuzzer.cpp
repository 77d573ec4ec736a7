// The local-file scheme on arbitrary requests: the first line of the input is
// the URL's path after "asset://files.localhost/", the second the Range header.
// The scope admits one scratch folder and denies its "private" subfolder; the
// folder holds a file, a link out of the scope and a link into the private
// part. Whatever the text, a file is served only when its canonical path lies
// inside the admitted part, and a served slice lies inside the file.
#include "asset_scheme.hpp"
#include "url_text.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;
using tarnelle::shell::AssetRequest;
using tarnelle::shell::FileSlice;
using tarnelle::shell::PathScope;

// Fixed, so that the seeds can name it.
const std::string SCOPE_DIR = "/tmp/tarnelle-fuzz-scope";
const std::string PAGE_ORIGIN = "tarnelle://localhost";

[[noreturn]] void fail(const char* what, const std::string& detail) {
    std::fprintf(stderr, "%s: %s\n", what, detail.c_str());
    std::abort();
}

const PathScope& scope() {
    static const PathScope instance({SCOPE_DIR + "/**"}, {SCOPE_DIR + "/private/**"});
    return instance;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::error_code ignored;
    fs::remove_all(SCOPE_DIR, ignored);
    fs::create_directories(SCOPE_DIR + "/music");
    fs::create_directories(SCOPE_DIR + "/private");
    std::ofstream(SCOPE_DIR + "/music/song.mp3") << std::string(1000, 'x');
    std::ofstream(SCOPE_DIR + "/private/secret.wav") << "secret";
    std::ofstream(SCOPE_DIR + "/empty.wav");
    fs::create_symlink("/etc/hostname", SCOPE_DIR + "/music/outside.mp3");
    fs::create_symlink(SCOPE_DIR + "/private/secret.wav", SCOPE_DIR + "/music/inside.wav");
    fs::create_directory_symlink("/etc", SCOPE_DIR + "/etc");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const auto newline = input.find('\n');
    AssetRequest request;
    request.url = "asset://files.localhost/" + input.substr(0, newline);
    if (newline != std::string::npos) {
        request.range = input.substr(newline + 1);
    }
    request.origin = PAGE_ORIGIN;

    // Encoding a path component and decoding it again gives it back, byte for byte.
    const std::string component = input.substr(0, newline);
    if (tarnelle::shell::percent_decode(tarnelle::shell::percent_encode_component(component)) != component) {
        fail("percent-encoding does not round-trip", component);
    }

    const auto response = tarnelle::shell::serve_local_file(request, scope(), PAGE_ORIGIN);
    if (response.status != 200 && response.status != 206) {
        return 0;
    }
    const auto* slice = std::get_if<FileSlice>(&response.body);
    if (slice == nullptr) {
        fail("served without a file", request.url);
    }
    std::error_code error;
    const fs::path real = fs::canonical(slice->path, error);
    if (error) {
        fail("served a path that does not resolve", slice->path);
    }
    const std::string text = real.string();
    if (!text.starts_with(SCOPE_DIR + "/") || text.starts_with(SCOPE_DIR + "/private/")) {
        fail("served a file outside the scope", text + " for " + request.url);
    }
    const auto file_size = fs::file_size(real, error);
    if (error || slice->offset > file_size || slice->length > file_size - slice->offset) {
        fail("served a slice outside the file", request.url + " / " + request.range.value_or(""));
    }

    return 0;
}
