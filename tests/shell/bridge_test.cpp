/*
 * Tests the command bridge that carries JSON calls from a page to the program's handler or to
 * plugins, and carries replies and events back. A fixture builds the bridge with a recording page,
 * an echo plugin, an authorize callback that grants a fixed list of plugin commands to local pages
 * only, and a scope lookup. Every message must carry the bridge's own call key before anything is
 * dispatched. App commands go to the handler without a permission check, while plugin commands are
 * first passed to authorize. Further tests cover exactly one reply per call, ASCII-only reply
 * text, byte payloads, event listeners and call key format.
 */
#include <gtest/gtest.h>

#include "fakes.hpp"
#include "command_args.hpp"
#include "command_bridge.hpp"

namespace tarnelle::shell {
namespace {

using testing::FakeDesktop;
using testing::RecordingPage;

// Callback and error ids put in every message; a reply delivered with OK signals success and one
// with ERR signals failure.
constexpr std::uint64_t OK = 11;
constexpr std::uint64_t ERR = 12;

// Builds a well-formed call text. Tests vary only the key, the command name and the payload.
std::string message(const std::string& key, const std::string& cmd, const Json& payload = Json::object()) {
    return Json{{"key", key}, {"cmd", cmd}, {"callback", OK}, {"error", ERR}, {"payload", payload}}.dump();
}

class EchoPlugin final : public Plugin {
public:
    std::vector<PluginCall> calls;
    std::string_view name() const override { return "demo"; }
    // Throws std::runtime_error on "fail" and a non-exception int on "fault". It returns false,
    // meaning not taken, for any command other than "ping". For "ping" it sends the reply before
    // moving the call into calls, so the reply is sent while the call still holds it.
    bool handle(PluginCall call) override {
        if (call.command == "fail") throw std::runtime_error("boom");
        if (call.command == "fault") throw 42;
        if (call.command != "ping") return false;
        call.reply.send(CommandReply::success(Json{{"pong", true}}));
        calls.push_back(std::move(call));
        return true;
    }
};

struct BridgeFixture : ::testing::Test {
    // Overwritten in make with the key of the bridge actually built, so messages always carry the
    // current bridge's key.
    CallKey key = CallKey::generate();
    std::vector<std::string> authorized;
    // Records, one entry per authorize call, whether the bridge judged the caller's page local.
    // This lets a test check how each page URL was classified.
    std::vector<bool> authorized_local;
    std::vector<std::string> handled;
    EchoPlugin* plugin = nullptr;
    FakeDesktop desktop;
    std::shared_ptr<RecordingPage> page = std::make_shared<RecordingPage>();
    CallContext context{"main", std::nullopt, "tarnelle://localhost/index.html"};
    std::unique_ptr<CommandBridge> bridge;

    // Which plugin commands the stand-in authority admits.
    std::vector<std::string> allowed{"plugin:demo|ping",   "plugin:demo|nope",    "plugin:demo|fail",
                                     "plugin:demo|fault",  "plugin:event|listen", "plugin:event|unlisten",
                                     "plugin:window|title"};

    // Rebuilds the whole bridge, plugin and key included. A test that installs its own handler
    // must send its messages after calling make.
    void make(CommandHandler handler) {
        auto echo = std::make_unique<EchoPlugin>();
        plugin = echo.get();
        PluginList plugins;
        plugins.push_back(std::move(echo));
        BridgeSettings settings{
            "tarnelle://localhost/",
            [this](const std::string& k, const CallContext&, bool local) -> std::optional<std::vector<Json>> {
                authorized.push_back(k);
                authorized_local.push_back(local);
                // Refuses a call from a non-local page even if its command is listed, so the page
                // URL alone can deny a command.
                if (!local || std::ranges::find(allowed, k) == allowed.end()) return std::nullopt;
                return std::vector<Json>{};
            },
            [](std::string_view) { return ScopeLists{{Json{{"url", "https://*"}}}, {}}; }};
        bridge = std::make_unique<CommandBridge>(CallKey::generate(), std::move(settings), std::move(plugins),
                                                 std::move(handler), &desktop);
        key = bridge->key();
    }

    void SetUp() override {
        make([this](CommandCall call) {
            handled.push_back(call.name);
            if (call.name != "greet") return false;
            call.reply.send(CommandReply::success("hi"));
            return true;
        });
    }

    // Every call goes through the shared context and the current page; tests swap page for a fresh
    // one to count only the replies to the next call.
    void send(const std::string& text) { bridge->receive(text, context, page); }

    std::vector<testing::Delivery> replies() const { return page->deliveries(); }

    // Sends one call on a fresh page and expects exactly one error reply.
    void expect_one_error(const std::string& name, const Json& error) {
        page = std::make_shared<RecordingPage>();
        send(message(key.text(), name));
        const auto got = replies();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].id, ERR);
        EXPECT_EQ(got[0].value, error);
    }
};

// Each malformed or foreign key gets the single error "invalid call key". This includes one
// character too short and a number in place of text. Neither the handler, the authorizer nor the
// plugin sees any of them.
TEST_F(BridgeFixture, CallsWithoutTheRunsKeyAreRefusedAndNeverDispatched) {
    const CallKey other = CallKey::generate();
    struct Case {
        const char* label;
        std::string text;
    };
    const std::vector<Case> cases{
        {"no key", Json{{"cmd", "greet"}, {"callback", OK}, {"error", ERR}, {"payload", {{"name", "a"}}}}.dump()},
        {"another run's key", message(other.text(), "greet", {{"name", "a"}})},
        {"a shorter key", message(key.text().substr(1), "greet", {{"name", "a"}})},
        {"key as a number", Json{{"key", 7}, {"cmd", "greet"}, {"callback", OK}, {"error", ERR}}.dump()},
        {"plugin command, wrong key", message(other.text(), "plugin:demo|ping")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        page = std::make_shared<RecordingPage>();
        send(c.text);
        const auto got = replies();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].id, ERR);
        EXPECT_EQ(got[0].value, "invalid call key");
    }
    EXPECT_TRUE(handled.empty());
    EXPECT_TRUE(authorized.empty());
    EXPECT_TRUE(plugin->calls.empty());
}

TEST_F(BridgeFixture, UnknownAppCommandsAreRefusedWithTheirNameAsSent) {
    // Names that differ from "greet" by case, a trailing space or a suffix must not match, and the
    // error quotes each name byte for byte.
    for (const std::string name : {"Greet", "greet ", "greetx", "GET_WAVEFORM", "analyze-track", "x"}) {
        SCOPED_TRACE(name);
        expect_one_error(name, "Command " + name + " not found");
    }
    send(message(key.text(), "greet", {{"name", "a"}}));
    const auto got = replies();
    // The earlier error replies went to pages that were replaced, so this page holds two
    // deliveries and index 1 is the greet reply.
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1].id, OK);
    EXPECT_EQ(got[1].value, "hi");
    EXPECT_TRUE(authorized.empty()) << "app commands are not permission-checked";
}

TEST_F(BridgeFixture, EveryCallIsAnsweredExactlyOnce) {
    struct Case {
        const char* label;
        CommandHandler handler;
        std::uint64_t id;
        Json value;
    };
    // A second send after the first reply is dropped, and returning false after replying adds no
    // "not found" error. A handler that keeps the call but never replies still produces an error,
    // as does one that throws, whose error carries the exception's message.
    const std::vector<Case> cases{
        {"handler replies twice",
         [](CommandCall call) {
             call.reply.send(CommandReply::success(1));
             call.reply.send(CommandReply::success(2));
             return true;
         },
         OK, 1},
        {"handler replies, then says it did not take the call",
         [](CommandCall call) {
             call.reply.send(CommandReply::success(1));
             return false;
         },
         OK, 1},
        {"handler takes the call and drops it", [](CommandCall) { return true; }, ERR,
         "command work ended without a reply"},
        {"handler throws", [](CommandCall) -> bool { throw std::runtime_error("boom"); }, ERR,
         "command work faulted: boom"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        make(c.handler);
        page = std::make_shared<RecordingPage>();
        send(message(key.text(), "work"));
        const auto got = replies();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].id, c.id);
        EXPECT_EQ(got[0].value, c.value);
    }
}

TEST_F(BridgeFixture, RepliesReachThePageAsDataWhateverTheyHold) {
    // The string mixes quotes, script tags, line and paragraph separators, a backtick template and
    // a trailing 0xff byte.
    const std::string hostile = "a\"b'c</script><script>alert(1)</script>\u2028\u2029\\n`${x}`\xff";
    make([&](CommandCall call) {
        call.reply.send(CommandReply::failure(hostile));
        return true;
    });
    std::string seen;
    // Captures the raw JSON text the bridge hands to the page, where RecordingPage would give it
    // back already parsed.
    class RawPage final : public PageSink {
    public:
        explicit RawPage(std::string& out) : out_(out) {}
        void deliver(std::uint64_t, std::string json) override { out_ = std::move(json); }

    private:
        std::string& out_;
    };
    bridge->receive(message(key.text(), "x"), context, std::make_shared<RawPage>(seen));
    // Every byte must be below 0x80, so any non-ASCII character in the reply has to be escaped in
    // the JSON text.
    for (const unsigned char c : seen) EXPECT_LT(c, 0x80) << "reply text must be plain ASCII JSON";
    const auto back = Json::parse(seen).get<std::string>();
    // The trailing 0xff byte is left out of the comparison, so only the part before it must come
    // back unchanged.
    EXPECT_TRUE(back.starts_with("a\"b'c</script><script>alert(1)</script>\u2028\u2029\\n`${x}`"));
}

TEST_F(BridgeFixture, PluginCommandsGoThroughThePermissionCheck) {
    struct Case {
        const char* label;
        std::string name;
        std::string page_url;
        std::uint64_t id;
        Json value;
    };
    // An allowed command that the plugin declines, or whose plugin is not registered, is reported
    // as "not found". That is only after it has passed the ACL check.
    const std::vector<Case> cases{
        {"allowed", "plugin:demo|ping", "tarnelle://localhost/index.html", OK, Json{{"pong", true}}},
        {"not in the table", "plugin:fs|write_file", "tarnelle://localhost/index.html", ERR,
         "Command plugin:fs|write_file not allowed by ACL"},
        {"from an outside page", "plugin:demo|ping", "https://example.com/", ERR,
         "Command plugin:demo|ping not allowed by ACL"},
        {"a look-alike of the local origin", "plugin:demo|ping", "tarnelle://localhost.evil/", ERR,
         "Command plugin:demo|ping not allowed by ACL"},
        {"allowed, but the plugin has no such command", "plugin:demo|nope", "tarnelle://localhost/", ERR,
         "Command plugin:demo|nope not found"},
        {"allowed, but no such plugin", "plugin:window|title", "tarnelle://localhost/", ERR,
         "Command plugin:window|title not found"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        page = std::make_shared<RecordingPage>();
        context.page_url = c.page_url;
        send(message(key.text(), c.name));
        const auto got = replies();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].id, c.id);
        EXPECT_EQ(got[0].value, c.value);
    }
    ASSERT_EQ(plugin->calls.size(), 1u);
    EXPECT_EQ(plugin->calls[0].command, "ping");
    ASSERT_EQ(plugin->calls[0].scope.allow.size(), 1u) << "the plugin gets its global scope";
    // All six calls reach authorize. Only the outside page and the look-alike origin are judged
    // non-local, so both are refused.
    EXPECT_EQ(authorized_local, (std::vector<bool>{true, true, false, false, true, true}));
    EXPECT_TRUE(handled.empty()) << "plugin commands never reach the program's handler";
}

// A std::exception contributes its own message, while a thrown non-exception value yields a
// generic "faulted" message that names the command.
TEST_F(BridgeFixture, APluginThatThrowsAnythingGetsOneErrorReply) {
    const std::vector<std::pair<std::string, Json>> cases{
        {"plugin:demo|fail", "boom"},
        {"plugin:demo|fault", "command plugin:demo|fault faulted"},
    };
    for (const auto& [name, error] : cases) {
        SCOPED_TRACE(name);
        expect_one_error(name, error);
    }
}

// Each text either is not a JSON object or lacks valid non-negative callback and error ids. The
// test expects no delivery and no handler call for any of them.
TEST_F(BridgeFixture, MalformedMessagesReachNobody) {
    for (const std::string& text :
         {std::string("not json"), std::string("[1,2]"), std::string("\"text\""),
          Json{{"key", key.text()}, {"cmd", "greet"}}.dump(),
          Json{{"key", key.text()}, {"cmd", "greet"}, {"callback", -1}, {"error", 2}}.dump()}) {
        SCOPED_TRACE(text);
        send(text);
    }
    EXPECT_TRUE(replies().empty());
    EXPECT_TRUE(handled.empty());
}

TEST_F(BridgeFixture, ByteArgumentsArriveAsABytesPayload) {
    std::optional<CommandArgs> seen;
    make([&](CommandCall call) {
        seen = call.args;
        call.reply.send(CommandReply::success(nullptr));
        return true;
    });
    // A top-level "bytes" array takes the place of "payload" and reaches the handler as a
    // BytesPayload holding those byte values.
    send(Json{{"key", key.text()}, {"cmd", "raw"}, {"callback", OK}, {"error", ERR}, {"bytes", {1, 2, 255}}}.dump());
    ASSERT_TRUE(seen && std::holds_alternative<BytesPayload>(*seen));
    EXPECT_EQ(std::get<BytesPayload>(*seen).bytes, (std::vector<std::uint8_t>{1, 2, 255}));

    page = std::make_shared<RecordingPage>();
    // 256 does not fit in a byte, so the call is answered with an error instead of being
    // dispatched.
    send(Json{{"key", key.text()}, {"cmd", "raw"}, {"callback", OK}, {"error", ERR}, {"bytes", {1, 256}}}.dump());
    ASSERT_EQ(replies().size(), 1u);
    EXPECT_EQ(replies()[0].id, ERR);
}

TEST_F(BridgeFixture, ListenersGetTheirEventsUntilTheyUnlisten) {
    // Each listen uses a fresh page and returns the event id from the listen reply. That id is
    // later needed to unlisten.
    auto listen = [&](const std::string& event, std::uint64_t handler) {
        page = std::make_shared<RecordingPage>();
        send(message(key.text(), "plugin:event|listen",
                     {{"event", event}, {"target", {{"kind", "Any"}}}, {"handler", handler}}));
        const auto got = replies();
        EXPECT_EQ(got.size(), 1u);
        return got.at(0).value.get<std::uint64_t>();
    };
    const auto first = listen("file-drop", 100);
    auto first_page = page;
    const auto second = listen("file-drop", 101);
    auto second_page = page;
    listen("other", 102);
    EXPECT_NE(first, second);

    // Both file-drop listeners receive the event under their own handler id, while the "other"
    // listener does not.
    bridge->emit("file-drop", Json{{"paths", {"/a.mp3"}}});
    ASSERT_EQ(first_page->deliveries().size(), 2u);  // the listen reply, then the event
    EXPECT_EQ(first_page->deliveries()[1].id, 100u);
    EXPECT_EQ(first_page->deliveries()[1].value,
              (Json{{"event", "file-drop"}, {"id", first}, {"payload", {{"paths", {"/a.mp3"}}}}}));
    EXPECT_EQ(second_page->deliveries().size(), 2u);

    page = std::make_shared<RecordingPage>();
    send(message(key.text(), "plugin:event|unlisten", {{"event", "file-drop"}, {"eventId", first}}));
    ASSERT_EQ(replies().size(), 1u);
    EXPECT_EQ(replies()[0].value, nullptr);
    bridge->emit("file-drop", Json::object());
    EXPECT_EQ(first_page->deliveries().size(), 2u) << "no event after unlisten";
    EXPECT_EQ(second_page->deliveries().size(), 3u);

    page = std::make_shared<RecordingPage>();
    // Omitting "handler" fails argument reading, and the error names the missing key and the
    // command.
    send(message(key.text(), "plugin:event|listen", {{"event", "file-drop"}}));
    ASSERT_EQ(replies().size(), 1u);
    EXPECT_EQ(replies()[0].value,
              "invalid args `handler` for command `listen`: command listen missing required key handler");
}

// forget_listeners_of removes every listener registered from the given page. Here that is both of
// first's, leaving second's single listener.
TEST_F(BridgeFixture, AReplacedDocumentLosesItsListeners) {
    auto listen_on = [&](const std::shared_ptr<RecordingPage>& on) {
        bridge->receive(message(key.text(), "plugin:event|listen", {{"event", "file-drop"}, {"handler", 5}}), context,
                        on);
    };
    auto first = std::make_shared<RecordingPage>();
    auto second = std::make_shared<RecordingPage>();
    listen_on(first);
    listen_on(first);
    listen_on(second);
    ASSERT_EQ(bridge->listener_count(), 3u);
    bridge->forget_listeners_of(first);
    EXPECT_EQ(bridge->listener_count(), 1u);
    bridge->emit("file-drop", Json::object());
    EXPECT_EQ(first->deliveries().size(), 2u) << "only the two listen replies";
    EXPECT_EQ(second->deliveries().size(), 2u) << "the listen reply and the event";
}

// A key is 32 lowercase hex characters, and matches accepts only the identical text: no extra
// characters, no shorter text and no empty string.
TEST(CallKeyTest, KeysAreFreshHexAndCompareExactly) {
    const auto a = CallKey::generate();
    const auto b = CallKey::generate();
    EXPECT_EQ(a.text().size(), 32u);
    EXPECT_EQ(a.text().find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(a.text(), b.text());
    EXPECT_TRUE(a.matches(a.text()));
    EXPECT_FALSE(a.matches(b.text()));
    EXPECT_FALSE(a.matches(a.text() + "0"));
    EXPECT_FALSE(a.matches(""));
}

// json_kind names integers apart from numbers with a fraction or exponent, as the parsed form of
// "2.5" and "1e3" shows.
TEST(ArgReaderTest, KindsOfJsonAreNamed) {
    const std::vector<std::pair<Json, std::string_view>> cases{
        {nullptr, "null"},
        {true, "a boolean"},
        {Json::parse("5"), "an integer"},
        {Json::parse("-5"), "an integer"},
        {Json::parse("2.5"), "a number with a fraction or exponent"},
        {Json::parse("1e3"), "a number with a fraction or exponent"},
        {"x", "a string"},
        {Json::array(), "an array"},
        {Json::object(), "an object"},
    };
    for (const auto& [value, kind] : cases) {
        SCOPED_TRACE(value.dump());
        EXPECT_EQ(json_kind(value), kind);
    }
}

}  // namespace
}  // namespace tarnelle::shell
