/*
 * Serves a custom URI scheme for WebKit. register_scheme gives the context a heap copy of the
 * server function. on_scheme_request builds a SchemeRequest from each request and calls that
 * function, and finish_request turns the resulting SchemeResponse into a WebKit response whose
 * body is a stream. Byte bodies become memory streams. File slices are opened, seeked, and then
 * either streamed from the file or read into memory, and a slice that cannot be opened or read is
 * answered with a 404 or 403 error response instead.
 */
#include "webkitgtk/scheme_serving.hpp"

#include <exception>
#include <optional>
#include <utility>

#include <gio/gio.h>
#include <libsoup/soup.h>

#include "glib_handles.hpp"
#include "webkitgtk/report_fault.hpp"

namespace tarnelle::shell::gtk {

using glib::Bytes;
using glib::ErrorBox;
using glib::ObjectRef;
using glib::Owned;

namespace {

// Null headers and an absent header both give nullopt, so the server then sees no Range or Origin.
std::optional<std::string> header_value(SoupMessageHeaders* headers, const char* name) {
    if (!headers) return std::nullopt;
    const char* value = soup_message_headers_get_one(headers, name);
    if (!value) return std::nullopt;
    return std::string(value);
}

ObjectRef<GInputStream> memory_stream(std::vector<std::uint8_t> bytes) {
    // The bytes move into the GBytes, which frees them.
    auto owned = std::make_unique<std::vector<std::uint8_t>>(std::move(bytes));
    // The vector's buffer stays put after release, so the pointer given to the GBytes stays valid
    // until the free function deletes the vector.
    const auto* view = owned.get();
    const Bytes data(g_bytes_new_with_free_func(
        view->data(), view->size(), [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); },
        owned.release()));
    // The memory stream keeps its own reference to the bytes, so dropping ours at return does not
    // free them.
    return ObjectRef<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(data.get()));
}

// The slice's bytes as a stream: a slice that runs to the end of the file is
// streamed from the file, a shorter one read into memory.
std::expected<ObjectRef<GInputStream>, int> slice_stream(const FileSlice& slice) {
    // An empty slice never touches the file, so it succeeds even when the path does not exist.
    if (slice.length == 0) return memory_stream({});
    auto file = ObjectRef<GFile>::adopt(g_file_new_for_path(slice.path.c_str()));
    ErrorBox error;
    auto stream = ObjectRef<GFileInputStream>::adopt(g_file_read(file.get(), nullptr, error.out()));
    // Only a missing file gives 404; any other failure to open gives 403.
    if (!stream) return std::unexpected(g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_NOT_FOUND) ? 404 : 403);
    ErrorBox size_error;
    auto info = ObjectRef<GFileInfo>::adopt(
        g_file_input_stream_query_info(stream.get(), G_FILE_ATTRIBUTE_STANDARD_SIZE, nullptr, size_error.out()));
    // If the size cannot be queried, info is null, the shortcut below is skipped, and the slice is
    // read into memory.
    const auto size = info ? static_cast<std::uint64_t>(g_file_info_get_size(info.get())) : 0;
    if (slice.offset > 0 &&
        !g_seekable_seek(G_SEEKABLE(stream.get()), static_cast<goffset>(slice.offset), G_SEEK_SET, nullptr, nullptr))
        return std::unexpected(403);
    // Take a 1000-byte file with offset 200: length 800 is streamed from the file, already seeked,
    // while length 300 reads 300 bytes into memory. ref() is needed because the stream handle
    // drops its own reference at return.
    if (info && slice.offset + slice.length == size) return ObjectRef<GInputStream>::ref(G_INPUT_STREAM(stream.get()));
    std::vector<std::uint8_t> bytes(slice.length);
    gsize read = 0;
    if (!g_input_stream_read_all(G_INPUT_STREAM(stream.get()), bytes.data(), bytes.size(), &read, nullptr, nullptr))
        return std::unexpected(403);
    // A short read shrinks the body to the bytes that were actually read.
    bytes.resize(read);
    return memory_stream(std::move(bytes));
}

void finish_request(WebKitURISchemeRequest* request, SchemeResponse response) {
    ObjectRef<GInputStream> stream;
    if (auto* bytes = std::get_if<std::vector<std::uint8_t>>(&response.body)) {
        stream = memory_stream(std::move(*bytes));
    } else {
        auto opened = slice_stream(std::get<FileSlice>(response.body));
        if (!opened) {
            // The error response replaces the whole response, so the status, reason, headers and
            // length below are the error's.
            response = error_response(opened.error(), opened.error() == 404 ? "Not Found" : "Forbidden");
            stream = memory_stream(std::get<std::vector<std::uint8_t>>(response.body));
        } else {
            stream = std::move(*opened);
        }
    }
    const auto length = static_cast<gint64>(response.body_length());
    auto answer = ObjectRef<WebKitURISchemeResponse>::adopt(webkit_uri_scheme_response_new(stream.get(), length));
    webkit_uri_scheme_response_set_status(answer.get(), static_cast<guint>(response.status), response.reason.c_str());
    webkit_uri_scheme_response_set_content_type(answer.get(), response.content_type.c_str());
    Owned<SoupMessageHeaders, soup_message_headers_unref> headers(
        soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE));
    for (const auto& [name, value] : response.headers)
        soup_message_headers_append(headers.get(), name.c_str(), value.c_str());
    webkit_uri_scheme_response_set_http_headers(answer.get(), headers.release());  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, answer.get());
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    // Every request is finished, also when serving it faulted.
    try {
        const auto& server = *static_cast<SchemeServer*>(data);
        SchemeRequest info;
        info.url = webkit_uri_scheme_request_get_uri(request);
        const char* method = webkit_uri_scheme_request_get_http_method(request);
        // A request that reports no method is treated as GET.
        info.method = method ? method : "GET";
        SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
        info.range = header_value(headers, "Range");
        info.origin = header_value(headers, "Origin");
        finish_request(request, server(info));
        return;
    } catch (...) {
        report_fault("serving a page request");
    }
    // This is reached only when serving faulted, and it answers with a 500.
    try {
        finish_request(request, error_response(500, "Internal Server Error"));
    } catch (...) {
        // Not even the error response could be made: finish with an error of WebKit's own.
        ErrorBox error;
        g_set_error_literal(error.out(), G_IO_ERROR, G_IO_ERROR_FAILED, "Internal Server Error");
        webkit_uri_scheme_request_finish_error(request, *error.out());
    }
}

}  // namespace

void register_scheme(WebKitWebContext* context, const std::string& scheme, SchemeServer server) {
    // The context owns this heap copy of the server and deletes it through the destroy notify.
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), on_scheme_request,
                                           new SchemeServer(std::move(server)),
                                           [](gpointer p) { delete static_cast<SchemeServer*>(p); });
}

}  // namespace tarnelle::shell::gtk
