// A custom scheme on a web view's context, served on the main thread: every
// request is finished, with the server's response or, when serving it
// faulted, a 500. File slices are streamed; bodies in memory are handed over.
#pragma once

#include <string>

#include <webkit2/webkit2.h>

#include "web_platform.hpp"

namespace tarnelle::shell::gtk {

// The context keeps the server until it goes itself.
void register_scheme(WebKitWebContext* context, const std::string& scheme, SchemeServer server);

}  // namespace tarnelle::shell::gtk
