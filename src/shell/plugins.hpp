// The shell's three plugins.
//
// LinkOpener ("opener"): open_url hands an address to the system's default
// handler when the opener's URL scope admits it ("Not allowed to open url
// <url>", plus " with <program>" when the call names one); reveal_item_in_dir
// shows a file in the file manager. With its click switch on it adds the page
// script that sends outside links to open_url.
// SystemDialogs ("dialog"): open, save, message, ask and confirm through the
// system's dialogs; adds the page script that routes alert and confirm.
// FileSystemCommands ("fs"): exists, mkdir, read_dir, read_file,
// read_text_file, read_text_file_lines and read_text_file_lines_next, each
// path first checked against the fs scope ("forbidden path: <path>").
#pragma once

#include <cstdint>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "plugin.hpp"

namespace tarnelle::shell {

// The opener's URL scope check: nothing when the URL may be opened (with the
// named program, if any), else the refusal text.
using UrlScopeCheck = std::function<std::expected<void, std::string>(const ScopeLists& scope, std::string_view url,
                                                                     std::optional<std::string_view> with)>;

class LinkOpener final : public Plugin {
public:
    LinkOpener(bool open_links_on_click, UrlScopeCheck check)
        : open_links_on_click_(open_links_on_click), check_(std::move(check)) {}
    [[nodiscard]] std::string_view name() const override { return "opener"; }
    [[nodiscard]] std::optional<std::string_view> page_script() const override;
    bool handle(PluginCall call) override;

private:
    bool open_links_on_click_;
    UrlScopeCheck check_;
};

class SystemDialogs final : public Plugin {
public:
    [[nodiscard]] std::string_view name() const override { return "dialog"; }
    [[nodiscard]] std::optional<std::string_view> page_script() const override;
    bool handle(PluginCall call) override;
};

class FileSystemCommands final : public Plugin {
public:
    [[nodiscard]] std::string_view name() const override { return "fs"; }
    bool handle(PluginCall call) override;

private:
    std::map<std::uint64_t, std::unique_ptr<std::ifstream>> open_line_readers_;
    std::uint64_t next_resource_ = 1;
};

}  // namespace tarnelle::shell
