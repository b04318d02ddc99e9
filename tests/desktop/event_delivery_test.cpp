/*
 * Tests how events reach pages. The event plugin's listen and unlisten commands, sent through
 * handle_core_command as a window would send them, decide which windows receive an emitted event.
 * fake::App records each delivered event in its journal as "label.event name payload", and
 * events_seen keeps only those entries. Emits from a thread other than the one that built the app
 * are posted and run by drain, so the journal shows whether they were batched and kept in order.
 */
#include <gtest/gtest.h>

#include <thread>

#include "fake_app.h"
#include "shell/core_commands.h"

namespace {

using base::Json;

// A page's "plugin:event|listen" or "unlisten".
void page_says(fake::App& app, const std::string& label, std::string_view command, const std::string& event) {
    shell::Invocation invocation;
    invocation.command = "plugin:event|" + std::string(command);
    invocation.body = Json{{"event", event}};
    invocation.window_label = label;
    bool answered = false;
    // The responder records whether the command succeeded. It is checked right after the call
    // returns, so the answer has to come before then.
    invocation.responder = shell::Responder([&answered](bool ok, const Json&) { answered = ok; });
    shell::handle_core_command(*app.app, "event", command, invocation);
    EXPECT_TRUE(answered) << command;
}

std::vector<std::string> events_seen(fake::App& app) {
    std::vector<std::string> out;
    // Only event entries count, so other journal entries such as show or hide are ignored.
    for (const auto& entry : app.journal.entries) {
        if (entry.find(".event ") != std::string::npos) out.push_back(entry);
    }
    return out;
}

TEST(EventDelivery, PagesGetOnlyTheEventsTheyListenTo) {
    const struct {
        const char* name;
        std::vector<std::pair<std::string, std::string>> says;  // window, listen / unlisten
        std::vector<std::string> seen;
    } cases[] = {
        {"nobody listens", {}, {}},
        {"one page listens", {{"main", "listen"}}, {"main.event mic-interim \"hi\""}},
        {"both listen", {{"snipper", "listen"}, {"main", "listen"}},
         {"main.event mic-interim \"hi\"", "snipper.event mic-interim \"hi\""}},
        {"it stopped listening", {{"main", "listen"}, {"main", "unlisten"}}, {}},
        {"it listens again", {{"main", "listen"}, {"main", "unlisten"}, {"main", "listen"}},
         {"main.event mic-interim \"hi\""}},
        {"unlisten without listen", {{"main", "unlisten"}}, {}},
    };
    for (const auto& c : cases) {
        fake::App app;
        // Each case starts from a fresh app, so listens from one case never carry into another.
        for (const auto& [label, command] : c.says) page_says(app, label, command, "mic-interim");
        app.app->emit("mic-interim", Json("hi"));
        // In "both listen", main comes before snipper even though snipper listened first.
        // "unlisten without listen" must still be answered successfully.
        EXPECT_EQ(events_seen(app), c.seen) << c.name;
    }
}

// Events from a session thread that wait for the UI thread together reach
// each page as one script; work posted between them keeps its place.
TEST(EventDelivery, EventsFromAnotherThreadAreBatchedInOrder) {
    fake::App app;
    for (const char* event : {"speech-started", "deepgram-interim", "speech-final"}) {
        page_says(app, "main", "listen", event);
    }
    // The fake platform treats only the constructing thread as the UI thread, so this thread's
    // emits and its post are queued rather than run.
    std::thread session([&] {
        app.app->emit("speech-started", Json(nullptr));
        app.app->emit("deepgram-interim", Json("Tell me"));
        app.app->post([&] { app.journal.add("posted work"); });
        app.app->emit("speech-final", Json{{"confidence", 0.9}, {"speaker", 0}});
    });
    session.join();
    // drain runs the queued work on the test thread.
    app.platform->drain();

    EXPECT_EQ(app.journal.entries, (std::vector<std::string>{
                                       "main.event speech-started null",
                                       "main.event deepgram-interim \"Tell me\"",
                                       "posted work",
                                       "main.event speech-final {\"confidence\":0.9,\"speaker\":0}",
                                   }));
    // Two scripts: the first two events in one, then the last event after the posted work. snipper
    // never listened, so it runs none.
    EXPECT_EQ(app.window("main").scripts_run, 2);
    EXPECT_EQ(app.window("snipper").scripts_run, 0);
}

}  // namespace
