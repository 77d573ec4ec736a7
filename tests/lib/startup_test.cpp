/*
 * Tests program start-up through StartupSeam, whose replaceable hooks let a test make thread
 * creation fail, make the definition builder throw, or hand over a definition with no window.
 * guarded_main turns these faults into exit code 101 and a report on stderr, which death tests
 * match by regular expression. Other tests check the definition thread's stack and name, the
 * embedded asset table carried into the definition, and the schemes and opener scope given to the
 * shell.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>

#include <pthread.h>

#include "shell_definition.hpp"
#include "startup.hpp"

namespace tarnelle {
namespace {

// Runs start-up in the death-test child and exits with guarded_main's code, so EXPECT_EXIT sees 0
// or 101.
void start_up(const StartupSeam& seam) {
    std::exit(guarded_main([&] { run_with(seam); }));
}

TEST(StartupDeathTest, NoThreadForTheDefinition) {
    // The threadsafe style re-runs the test binary for the child rather than forking a process
    // that may already have threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    StartupSeam seam;
    // 8'388'608 bytes is 8 MiB, the size named in the report. EAGAIN gives the system text and os
    // error 11 that the expected output quotes.
    seam.start_thread = [](const ThreadSpec& spec, std::function<void()>) -> std::expected<OsThread, std::error_code> {
        EXPECT_EQ(spec.stack_bytes, 8'388'608u);
        return std::unexpected(std::error_code(EAGAIN, std::system_category()));
    };
    EXPECT_EXIT(start_up(seam), ::testing::ExitedWithCode(101),
                "thread 'main' faulted at .*\nunable to create thread with 8MiB stack: Resource temporarily "
                "unavailable \\(os error 11\\)\n$");
}

TEST(StartupDeathTest, TheDefinitionFaults) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    StartupSeam seam;
    // The throw happens on the definition thread, so the report names that thread and adds a line
    // saying the definition faulted.
    seam.build_definition = [](AssetTable) -> AppDefinition {
        throw std::runtime_error("a window pattern did not compile");
    };
    EXPECT_EXIT(start_up(seam), ::testing::ExitedWithCode(101),
                "^thread 'building tarnelle app definition' faulted at [^\n]*:\na window pattern did not compile\n"
                "the desktop shell's application definition faulted while it was being built\n$");
}

TEST(StartupDeathTest, TheShellCannotBuildTheApplication) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    StartupSeam seam;
    // Builds the real definition and clears its windows, so the shell refuses it with "the
    // definition has no window".
    seam.build_definition = [](AssetTable assets) {
        auto definition = definition_thread_body(std::move(assets));
        definition.settings.windows.clear();
        return definition;
    };
    EXPECT_EXIT(start_up(seam), ::testing::ExitedWithCode(101),
                "thread 'main' faulted at .*\nerror while running the desktop shell application: the definition has no "
                "window\n$");
    // The variables are unset inside the death-test statement, so only the child loses its
    // display. The unmodified start-up must then fail with a message that mentions the display.
    EXPECT_EXIT(
        {
            unsetenv("DISPLAY");
            unsetenv("WAYLAND_DISPLAY");
            start_up(StartupSeam{});
        },
        ::testing::ExitedWithCode(101), "\nerror while running the desktop shell application: .*display");
}

TEST(StartupTest, TheDefinitionThreadHasItsStackAndName) {
    std::size_t stack = 0;
    char name[16] = {};
    // The thread body reads its own stack size and name through pthread, to compare with the spec
    // it was started with.
    auto thread = start_os_thread(ThreadSpec{DEFINITION_THREAD_NAME, DEFINITION_THREAD_STACK_BYTES}, [&] {
        pthread_attr_t attributes;
        ASSERT_EQ(pthread_getattr_np(pthread_self(), &attributes), 0);
        pthread_attr_getstacksize(&attributes, &stack);
        pthread_attr_destroy(&attributes);
        pthread_getname_np(pthread_self(), name, sizeof name);
    });
    ASSERT_TRUE(thread);
    thread->join();
    EXPECT_EQ(stack, 8'388'608u);
    // The name is 32 characters long, but a Linux thread name holds only 15 plus the terminator.
    // Reading back gives its first 15 characters, which is why the buffer is 16 bytes.
    EXPECT_EQ(std::string(DEFINITION_THREAD_NAME).size(), 32u);
    EXPECT_EQ(std::string(name), std::string(DEFINITION_THREAD_NAME).substr(0, 15));
}

TEST(StartupTest, TheDefinitionCarriesTheTableItWasGiven) {
    // The embedded table must supply /index.html with the root div and three script hashes for
    // that page.
    const auto definition = definition_thread_body(embedded_asset_table());
    ASSERT_TRUE(definition.assets);
    const auto page = definition.assets->lookup_asset("/index.html");
    ASSERT_TRUE(page);
    EXPECT_NE(std::string(page->begin(), page->end()).find("<div id=\"root\">"), std::string::npos);
    EXPECT_EQ(definition.assets->script_hashes_for("/index.html").size(), 3u);
}

TEST(StartupTest, GuardedMainGivesTheExitCodes) {
    EXPECT_EQ(guarded_main([] {}), 0);
    // A StartupFault thrown from the body becomes exit code 101 instead of escaping.
    EXPECT_EQ(guarded_main([] { throw StartupFault("reported"); }), 101);
}

// What the program hands the shell: the page's schemes, and the opener's scope
// carried over into the shell's own type and back into the permissions' check.
TEST(ShellDefinitionTest, CarriesTheSchemesAndTheGrantedScopes) {
    const auto definition = to_shell_definition(definition_thread_body(embedded_asset_table()));
    EXPECT_EQ(definition.schemes.app, "tarnelle");
    EXPECT_EQ(definition.schemes.app_origin, "tarnelle://localhost");
    EXPECT_EQ(definition.schemes.asset, "asset");

    const shell::ScopeLists opener = definition.scope_of("opener");
    EXPECT_FALSE(opener.allow.empty());
    EXPECT_TRUE(definition.scope_of("no such plugin").allow.empty());
    // The check reports either success or a refusal message: https is allowed by the opener scope,
    // a file URL is refused with its text, and an empty scope refuses everything.
    const auto check = opener_url_check();
    EXPECT_TRUE(check(opener, "https://example.org/", std::nullopt));
    const auto refused = check(opener, "file:///etc/passwd", std::nullopt);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Not allowed to open url file:///etc/passwd");
    EXPECT_FALSE(check(shell::ScopeLists{}, "https://example.org/", std::nullopt)) << "an empty scope admits nothing";
}

}  // namespace
}  // namespace tarnelle
