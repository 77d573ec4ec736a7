/*
 * Tests three plugin handlers (a link opener, file system commands and system dialogs) by building
 * a PluginCall, passing it to handle and reading the one reply caught through an Answer. handle
 * returns false for a command its handler does not take, and true for one it answers, even when
 * that answer is an error. Scope lists decide which paths are admitted, with an empty scope
 * admitting none, while the link opener asks a check function it is given. Work for the platform
 * goes to FakeDesktop, whose records show what got that far.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <unistd.h>

#include "fakes.hpp"
#include "page_scripts.hpp"
#include "plugins.hpp"

namespace tarnelle::shell {
namespace {

using testing::FakeDesktop;

// Holds the single reply a handler sends; value() throws bad_optional_access when no reply came,
// which fails the test.
struct Answer {
    std::optional<CommandReply> reply;
    ReplyChannel channel() {
        // The lambda captures this, so the Answer must outlive any handler still holding the
        // channel.
        return ReplyChannel([this](CommandReply r) { reply = std::move(r); }, "test");
    }
    Json value() const { return Json::parse(reply.value().json); }
};

// The full name has the form "plugin:x|<command>", e.g. "plugin:x|open_url"; the unnamed member is
// left default-constructed.
PluginCall call_of(std::string command, Json args, ReplyChannel reply, ScopeLists scope, DesktopServices* desktop) {
    return PluginCall{
        command, "plugin:x|" + command, CommandArgs(std::move(args)), std::move(reply), std::move(scope), {}, desktop};
}

// A stand-in for the definition's URL scope check: allows https URLs without a program.
std::expected<void, std::string> https_only(const ScopeLists&, std::string_view url,
                                            std::optional<std::string_view> with) {
    // Admits only https URLs given with no program: any URL paired with a program is refused, and
    // the message then names the program as well as the URL.
    if (url.starts_with("https://") && !with) return {};
    std::string text = "Not allowed to open url " + std::string(url);
    if (with) text += " with " + std::string(*with);
    return std::unexpected(text);
}

TEST(LinkOpenerTest, OpensOnlyWhatTheScopeAdmits) {
    FakeDesktop desktop;
    // The first argument switches the click script on, as the next test shows; the second is the
    // scope check used for every URL.
    LinkOpener opener(true, &https_only);
    struct Case {
        const char* label;
        Json args;
        bool ok;
        Json value;
    };
    // Refused and malformed calls still reply, with ok false and the message as the value;
    // argument errors name the key and the command.
    const std::vector<Case> cases{
        {"an admitted address", {{"url", "https://example.com/a"}}, true, nullptr},
        {"a refused scheme", {{"url", "file:///etc/passwd"}}, false, "Not allowed to open url file:///etc/passwd"},
        {"a named program",
         {{"url", "https://example.com"}, {"with", "firefox"}},
         false,
         "Not allowed to open url https://example.com with firefox"},
        {"no url", Json::object(), false,
         "invalid args `url` for command `open_url`: command open_url missing required key url"},
        {"url not a string",
         {{"url", 5}},
         false,
         "invalid args `url` for command `open_url`: invalid type: found an integer, expected a string"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Answer answer;
        EXPECT_TRUE(opener.handle(call_of("open_url", c.args, answer.channel(), {}, &desktop)));
        ASSERT_TRUE(answer.reply);
        EXPECT_EQ(answer.reply->ok, c.ok);
        EXPECT_EQ(answer.value(), c.value);
    }
    // Only the admitted address reached the desktop: refused and malformed calls stop before
    // launch_uri.
    EXPECT_EQ(desktop.launched, (std::vector<std::string>{"https://example.com/a"}));

    Answer missing;
    // A path that does not exist fails without reveal_path being called.
    opener.handle(call_of("reveal_item_in_dir", {{"paths", {"/no/such/file"}}}, missing.channel(), {}, &desktop));
    EXPECT_FALSE(missing.reply->ok);
    EXPECT_TRUE(desktop.revealed.empty());
    // open_path is not taken by this handler, so handle returns false and no reply is looked at.
    EXPECT_FALSE(opener.handle(call_of("open_path", {{"path", "/"}}, Answer().channel(), {}, &desktop)));
}

TEST(LinkOpenerTest, TheClickScriptComesWithTheSwitch) {
    EXPECT_EQ(LinkOpener(true, &https_only).page_script(), page_scripts::link_click_interceptor);
    EXPECT_FALSE(LinkOpener(false, &https_only).page_script().has_value());
    EXPECT_EQ(SystemDialogs().page_script(), page_scripts::dialog_override);
    EXPECT_FALSE(FileSystemCommands().page_script().has_value());
}

TEST(FileSystemCommandsTest, AnEmptyScopeForbidsEveryPath) {
    FileSystemCommands fs;
    FakeDesktop desktop;
    // Each reading command refuses each path, absolute or relative, with "forbidden path: "
    // followed by the path exactly as given.
    for (const std::string command :
         {"exists", "mkdir", "read_dir", "read_file", "read_text_file", "read_text_file_lines"}) {
        for (const std::string path : {"/", "/etc/passwd", "/tmp", "relative/path"}) {
            SCOPED_TRACE(command + " " + path);
            Answer answer;
            EXPECT_TRUE(fs.handle(call_of(command, {{"path", path}}, answer.channel(), {}, &desktop)));
            ASSERT_TRUE(answer.reply);
            EXPECT_FALSE(answer.reply->ok);
            EXPECT_EQ(answer.value(), "forbidden path: " + path);
        }
    }
    // These commands are not handled by FileSystemCommands at all, so handle returns false.
    for (const std::string command : {"watch", "unwatch", "write_file", "remove"}) {
        SCOPED_TRACE(command);
        EXPECT_FALSE(fs.handle(call_of(command, {{"path", "/tmp/x"}}, Answer().channel(), {}, &desktop)));
    }
}

TEST(FileSystemCommandsTest, AdmittedPathsAreServed) {
    namespace fsys = std::filesystem;
    char pattern[] = "/tmp/tarnelle-fs-XXXXXX";
    // canonical resolves symlinks and dot parts, so every path built from root is the same text
    // the scope patterns are written with.
    const fsys::path root = fsys::canonical(mkdtemp(pattern));
    // Writes nine bytes: "one\r\n" is five and "two\n" four, the size the read_file reply is
    // checked against below.
    std::ofstream(root / "a.txt") << "one\r\ntwo\n";
    // The first list admits everything below root, and the second forbids everything below
    // root/hidden, even though the first also covers it.
    const ScopeLists scope{{Json{{"path", root.string() + "/**"}}}, {Json{{"path", root.string() + "/hidden/**"}}}};
    FileSystemCommands fs;
    auto run = [&](const std::string& command, Json args) {
        Answer answer;
        // No desktop is passed: none of these commands needs one.
        fs.handle(call_of(command, std::move(args), answer.channel(), scope, nullptr));
        return answer;
    };
    EXPECT_EQ(run("exists", {{"path", (root / "a.txt").string()}}).value(), true);
    EXPECT_EQ(run("read_text_file", {{"path", (root / "a.txt").string()}}).value(), "one\r\ntwo\n");
    EXPECT_EQ(run("read_file", {{"path", (root / "a.txt").string()}}).value().size(), 9u);
    // With recursive set, one mkdir creates both d and d/e.
    EXPECT_TRUE(run("mkdir", {{"path", (root / "d" / "e").string()}, {"options", {{"recursive", true}}}}).reply->ok);
    EXPECT_TRUE(fsys::is_directory(root / "d" / "e"));
    EXPECT_EQ(run("read_dir", {{"path", (root / "d").string()}}).value(),
              (Json{{{"name", "e"}, {"isDirectory", true}, {"isFile", false}, {"isSymlink", false}}}));
    EXPECT_EQ(run("read_dir", {{"path", root.string()}}).value(), "forbidden path: " + root.string())
        << "the folder a pattern ends in is not below it";
    EXPECT_EQ(run("exists", {{"path", (root / "hidden" / "x").string()}}).value(),
              "forbidden path: " + (root / "hidden" / "x").string());
    // root/../etc resolves outside root and is refused, and the message repeats the path as it was
    // sent, unresolved.
    EXPECT_EQ(run("exists", {{"path", (root / ".." / "etc").string()}}).value(),
              "forbidden path: " + (root / ".." / "etc").string());

    // read_text_file_lines answers with a resource id; each _next call yields one line with its
    // ending stripped, "\r\n" included, then null at the end, after which the id is unknown.
    const auto rid = run("read_text_file_lines", {{"path", (root / "a.txt").string()}}).value();
    EXPECT_EQ(run("read_text_file_lines_next", {{"rid", rid}}).value(), "one");
    EXPECT_EQ(run("read_text_file_lines_next", {{"rid", rid}}).value(), "two");
    EXPECT_EQ(run("read_text_file_lines_next", {{"rid", rid}}).value(), nullptr);
    EXPECT_FALSE(run("read_text_file_lines_next", {{"rid", rid}}).reply->ok) << "the reader is gone after its end";
    fsys::remove_all(root);
}

TEST(SystemDialogsTest, DialogsAnswerWithTheUsersChoice) {
    SystemDialogs dialogs;
    FakeDesktop desktop;
    // One filter with a name and two extensions; the first file request is checked below to carry
    // it unchanged.
    const Json audio{
        {"options", {{"multiple", false}, {"filters", {{{"name", "Audio"}, {"extensions", {"mp3", "wav"}}}}}}}};
    struct Case {
        const char* label;
        std::string command;
        Json args;
        std::optional<std::vector<std::string>> chosen;
        bool accept;
        Json value;
    };
    // open answers with a string for a single choice, an array when multiple is true and null when
    // cancelled; confirm and ask answer with the user's boolean, and message answers true.
    const std::vector<Case> cases{
        {"open, a file chosen", "open", audio, std::vector<std::string>{"/m/a.mp3"}, true, "/m/a.mp3"},
        {"open, cancelled", "open", audio, std::nullopt, true, nullptr},
        {"open several",
         "open",
         {{"options", {{"multiple", true}}}},
         std::vector<std::string>{"/a", "/b"},
         true,
         Json{"/a", "/b"}},
        {"open without options", "open", Json::object(), std::vector<std::string>{"/a"}, true, "/a"},
        {"save", "save", Json::object(), std::vector<std::string>{"/s.txt"}, true, "/s.txt"},
        {"confirm accepted", "confirm", {{"message", "Sure?"}}, std::nullopt, true, true},
        {"ask declined", "ask", {{"message", "Sure?"}}, std::nullopt, false, false},
        {"message", "message", {{"message", "Hi"}, {"kind", "warning"}}, std::nullopt, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // The fake answers synchronously, so its choice and acceptance are set for each case just
        // before the call.
        desktop.chosen = c.chosen;
        desktop.accept_message = c.accept;
        Answer answer;
        EXPECT_TRUE(dialogs.handle(call_of(c.command, c.args, answer.channel(), {}, &desktop)));
        ASSERT_TRUE(answer.reply);
        EXPECT_TRUE(answer.reply->ok);
        EXPECT_EQ(answer.value(), c.value);
    }
    ASSERT_FALSE(desktop.file_requests.empty());
    // The first file request comes from the first case, the one with the audio filter.
    const auto& first = desktop.file_requests.front();
    ASSERT_EQ(first.filters.size(), 1u);
    EXPECT_EQ(first.filters[0].name, "Audio");
    EXPECT_EQ(first.filters[0].extensions, (std::vector<std::string>{"mp3", "wav"}));
    // The last message recorded is from the "message" case, whose kind was "warning".
    EXPECT_EQ(desktop.messages.back().kind, MessageKind::warning);

    Answer refused;
    // A message call without its text is still answered, with the argument error as the value.
    dialogs.handle(call_of("message", Json::object(), refused.channel(), {}, &desktop));
    EXPECT_EQ(refused.value(),
              "invalid args `message` for command `message`: command message missing required key message");
    EXPECT_FALSE(dialogs.handle(call_of("open_path", Json::object(), Answer().channel(), {}, &desktop)));
}

}  // namespace
}  // namespace tarnelle::shell
