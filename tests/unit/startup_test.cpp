/*
 * Tests startup. build_context_on_thread runs the given builder on a thread of its own and hands
 * back an optional context, which is empty when the builder throws. generate_app_context is
 * checked for its product fields, its two windows and its plug-in settings, and parse_semver is
 * checked against good and bad version strings.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "app_context.h"
#include "run.h"

#if defined(__linux__)
#include <pthread.h>
#endif

namespace {

TEST(Startup, ContextIsBuiltOnItsOwnThreadWithAnEightMebibyteStack) {
    std::size_t stack = 0;
    // The builder gets the assets and returns the context; stack is captured by reference so the
    // measured size comes back to the test.
    auto context = build_context_on_thread({}, [&](shell::EmbeddedAssets assets) {
#if defined(__linux__)
        pthread_attr_t attr;
        // On Linux this reads the real size of the thread the builder runs on; elsewhere the
        // configured constant is used, so the size is only measured on Linux.
        pthread_getattr_np(pthread_self(), &attr);
        pthread_attr_getstacksize(&attr, &stack);
        pthread_attr_destroy(&attr);
#else
        stack = CONTEXT_THREAD_STACK_SIZE;
#endif
        return generate_app_context(assets);
    });
    ASSERT_TRUE(context.has_value());
    // 8 * 1024 * 1024 is 8388608 bytes.
    EXPECT_GE(stack, 8u * 1024 * 1024);
}

TEST(Startup, FailedConstructionIsReportedToTheCaller) {
    // An exception from the builder reaches the caller as an empty optional, not as a throw.
    auto context = build_context_on_thread({}, [](shell::EmbeddedAssets) -> shell::AppContext {
        throw std::logic_error("invalid URL in the application context: ::");
    });
    EXPECT_FALSE(context.has_value());
}

TEST(Startup, ContextDescribesTheTwoWindows) {
    const auto ctx = generate_app_context({});
    EXPECT_EQ(ctx.product_name, "Velkaro");
    EXPECT_EQ(shell::to_string(ctx.version), "0.2.20");
    EXPECT_EQ(ctx.identifier, "com.velkaro.app");
    ASSERT_EQ(ctx.windows.size(), 2u);
    const auto& main = ctx.windows[0];
    const auto& snipper = ctx.windows[1];
    EXPECT_EQ(main.label, "main");
    EXPECT_EQ(main.title, "Velkaro");
    EXPECT_EQ(main.width, 580);
    EXPECT_EQ(main.height, 460);
    EXPECT_EQ(main.min_width, 480);
    EXPECT_EQ(main.min_height, 340);
    EXPECT_TRUE(main.center && main.visible && !main.always_on_top);
    EXPECT_EQ(snipper.label, "snipper");
    EXPECT_EQ(snipper.title, "Snipper");
    EXPECT_EQ(snipper.width, 800);
    EXPECT_EQ(snipper.height, 600);
    EXPECT_FALSE(snipper.min_width.has_value());
    EXPECT_TRUE(!snipper.visible && snipper.always_on_top && !snipper.center);
    for (const auto& w : ctx.windows) {
        EXPECT_EQ(w.url, "index.html");
        EXPECT_TRUE(!w.decorations && w.transparent && w.skip_taskbar && w.shadow && w.resizable) << w.label;
    }
    EXPECT_EQ(ctx.plugins["deep-link"]["desktop"]["schemes"], base::Json::array({"velkaro"}));
    EXPECT_EQ(ctx.plugins["updater"]["windows"]["installMode"], "passive");
    // Only the key's length is checked, not its content.
    EXPECT_EQ(ctx.plugins["updater"]["pubkey"].get<std::string>().size(), 152u);
}

TEST(Startup, SemanticVersionParsing) {
    // The rejected cases are a leading zero, two or four parts, a non-digit, empty text and an
    // empty part.
    const std::pair<const char*, bool> cases[] = {{"0.2.20", true}, {"1.0.0", true},   {"01.2.3", false},
                                                  {"1.2", false},   {"1.2.3.4", false}, {"1.x.3", false},
                                                  {"", false},      {"1..3", false}};
    for (const auto& [text, ok] : cases) EXPECT_EQ(shell::parse_semver(text).has_value(), ok) << text;
}

}  // namespace
