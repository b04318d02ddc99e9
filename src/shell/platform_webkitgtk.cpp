// GTK 3 windows with WebKitGTK 4.1 web views. The app's pages are served from
// the embedded files through the "app" URI scheme.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <thread>
#include <fmt/format.h>

#include "build_settings.h"
#include "base/log.h"
#include "shell/bridge.h"
#include "shell/caret_blink_gtk.h"
#include "shell/downloads.h"
#include "shell/page_host.h"
#include "shell/platform.h"
#include "shell/window_edges.h"

namespace shell {

namespace {

// Must equal the name the relay reads, window.webkit.messageHandlers.velkaro, and the "::velkaro"
// detail of the signal connected in build.
constexpr const char* MESSAGE_HANDLER = "velkaro";
// The message handler lives in a script world of its own, where only the
// relay below runs, and only in the top frame of an app page: a subframe's
// scripts never see it, whatever its origin. The page posts to the relay
// with a "velkaro-post" event on its document.
constexpr const char* BRIDGE_WORLD = "velkaro-bridge";
// Runs at document start in the bridge world and forwards only string details. An event with any
// other detail never reaches native code.
constexpr const char* RELAY_SCRIPT = R"JS((() => {
  const handler = window.webkit.messageHandlers.velkaro;
  document.addEventListener('velkaro-post', (event) => {
    if (typeof event.detail === 'string') handler.postMessage(event.detail);
  });
})();)JS";
// The label of the window a web view belongs to, kept on the view.
constexpr const char* VIEW_LABEL_KEY = "velkaro-window-label";
// Binds document and CustomEvent when the prelude runs, so a page that later replaces the global
// CustomEvent does not change how messages are posted. The event reaches the relay because both
// worlds share the document.
constexpr std::string_view POST_EXPRESSION =
    "((target, Event) => (text) => target.dispatchEvent(new Event('velkaro-post', { detail: text })))(document, CustomEvent)";

// One top-level GTK window holding one web view, owned and destroyed with this object. It keeps
// all four size limits so that changing one pair can reapply both.
class GtkWebWindow final : public Window {
public:
    GtkWebWindow(App& app, const WindowConfig& config) : app_(app), label_(config.label) {}

    // Destroying the toplevel also destroys the web view it contains.
    ~GtkWebWindow() override {
        if (window_) gtk_widget_destroy(window_);
    }

    // `related`: the view whose web process this one shares, or null.
    base::Result<void> build(WebKitWebContext* context, WebKitWebView* related, const WindowConfig& config,
                             const std::string& url, bool automation) {
        // build runs once, before any other member; the other members use window_ and view_
        // without checking them.
        window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        if (!window_) return base::fail("gtk_window_new failed");
        GtkWindow* win = GTK_WINDOW(window_);
        gtk_window_set_title(win, config.title.c_str());
        gtk_window_set_default_size(win, static_cast<int>(config.width), static_cast<int>(config.height));
        gtk_window_set_decorated(win, config.decorations);
        gtk_window_set_skip_taskbar_hint(win, config.skip_taskbar);
        gtk_window_set_skip_pager_hint(win, config.skip_taskbar);
        gtk_window_set_keep_above(win, config.always_on_top);
        gtk_window_set_resizable(win, config.resizable);
        gtk_window_set_accept_focus(win, config.focus);
        if (config.center) gtk_window_set_position(win, GTK_WIN_POS_CENTER);
        // A position is applied only when both x and y are given; a lone coordinate is ignored.
        if (config.x && config.y) gtk_window_move(win, static_cast<int>(*config.x), static_cast<int>(*config.y));
        min_width_ = config.min_width;
        min_height_ = config.min_height;
        max_width_ = config.max_width;
        max_height_ = config.max_height;
        apply_size_hints();
        // Uses the screen's RGBA visual when it has one. App-paintable stops GTK from painting its
        // own background under the see-through parts.
        if (config.transparent) {
            GdkScreen* screen = gtk_widget_get_screen(window_);
            if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(window_, visual);
            gtk_widget_set_app_paintable(window_, TRUE);
        }

        WebKitUserContentManager* content = webkit_user_content_manager_new();
        const std::string prelude = page_start_script(app_, label_, POST_EXPRESSION);
        // Only the app's own top-level pages get the bridge.
        const char* allow[] = {"app://localhost/*", nullptr, nullptr};
        // allow[1] points into this string's buffer, so it must stay alive and unchanged until
        // both scripts below are created.
        std::string dev_pattern;
        if (!app_.context().dev_url.empty()) {
            dev_pattern = page_match_pattern(app_.context().dev_url);
            allow[1] = dev_pattern.c_str();
        }
        // The relay goes only into the bridge world, top frame only, at document start, and only
        // for URLs in the allow list.
        WebKitUserScript* relay = webkit_user_script_new_for_world(RELAY_SCRIPT, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                                                                   BRIDGE_WORLD, allow, nullptr);
        webkit_user_content_manager_add_script(content, relay);
        webkit_user_script_unref(relay);
        // The prelude goes into the page's own world, with the same frames, timing and URL limits
        // as the relay.
        WebKitUserScript* script = webkit_user_script_new(prelude.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                          WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
        webkit_user_content_manager_add_script(content, script);
        webkit_user_script_unref(script);
        g_signal_connect(content, "script-message-received::velkaro", G_CALLBACK(&GtkWebWindow::on_message), this);
        // Registered only in BRIDGE_WORLD, so the handler object does not exist in the page's own
        // world.
        webkit_user_content_manager_register_script_message_handler_in_world(content, MESSAGE_HANDLER, BRIDGE_WORLD);

        // A view related to the first one shares its web process (both
        // windows load the same page of the same origin) and takes its
        // context and automation from it.
        view_ = related ? WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related,
                                                       "user-content-manager", content, nullptr))
                        : WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                                       "user-content-manager", content, "is-controlled-by-automation",
                                                       automation ? TRUE : FALSE, nullptr));
        // The view holds its own reference to the content manager, so this one can be dropped.
        g_object_unref(content);
        // The label is freed with the view. Download callbacks read it back to address their event
        // to this window.
        g_object_set_data_full(G_OBJECT(view_), VIEW_LABEL_KEY, g_strdup(label_.c_str()), g_free);
        if (config.transparent) {
            const GdkRGBA clear{0, 0, 0, 0};
            // A clear page background lets the RGBA visual show through.
            webkit_web_view_set_background_color(view_, &clear);
        }
        // Every navigation and new-window request passes through decide_navigation.
        g_signal_connect(view_, "decide-policy", G_CALLBACK(&GtkWebWindow::on_decide_policy), this);
        // Its Back, Reload and Inspect items would act behind the page's back.
        g_signal_connect(view_, "context-menu", G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*,
                                                               WebKitHitTestResult*, gpointer) { return TRUE; }),
                         nullptr);
        // A dead web process would leave the window blank, so on_web_process_terminated reloads
        // it.
        g_signal_connect(view_, "web-process-terminated", G_CALLBACK(&GtkWebWindow::on_web_process_terminated), this);
        if (!config.decorations && config.resizable && config.resize_from_edges) {
            // Without a frame the window manager offers no edges to drag, so
            // a press near an edge resizes the window before the page sees it.
            g_signal_connect(view_, "button-press-event", G_CALLBACK(&GtkWebWindow::on_edge_press), this);
        }
        gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
        // Closing a window from the window manager hides it; the app ends only by quit.
        g_signal_connect(window_, "delete-event", G_CALLBACK(gtk_widget_hide_on_delete), nullptr);
        // Loading starts after every handler is connected, so the first navigation also passes
        // policy.
        webkit_web_view_load_uri(view_, url.c_str());
        gtk_widget_show(GTK_WIDGET(view_));
        // A window that starts hidden still loads its page and can be shown later without waiting.
        if (config.visible) gtk_widget_show(window_);
        return {};
    }

    // Raw pointers still owned by this window; callers must not free them.
    WebKitWebView* view() const { return view_; }
    GtkWidget* widget() const { return window_; }

    const std::string& label() const override { return label_; }

    base::Result<void> show() override {
        gtk_widget_show(window_);
        return {};
    }
    base::Result<void> hide() override {
        gtk_widget_hide(window_);
        // Sent now rather than at the next loop turn: a screen grab may
        // follow before the loop runs again.
        gdk_display_flush(gtk_widget_get_display(window_));
        return {};
    }
    base::Result<void> set_focus() override {
        // Presenting raises the window as well as asking for focus.
        gtk_window_present(GTK_WINDOW(window_));
        return {};
    }
    bool is_visible() const override { return gtk_widget_get_visible(window_); }
    bool is_focused() const override { return gtk_window_is_active(GTK_WINDOW(window_)); }

    base::Result<void> set_size(double width, double height) override {
        // Sizes are cut to whole logical pixels.
        gtk_window_resize(GTK_WINDOW(window_), static_cast<int>(width), static_cast<int>(height));
        return {};
    }
    base::Result<void> set_min_size(std::optional<double> width, std::optional<double> height) override {
        min_width_ = width;
        min_height_ = height;
        apply_size_hints();
        return {};
    }
    base::Result<void> set_max_size(std::optional<double> width, std::optional<double> height) override {
        max_width_ = width;
        max_height_ = height;
        apply_size_hints();
        return {};
    }
    // Positions arrive in physical pixels and are divided by the integer scale, so 3001 at scale 2
    // moves to 1500.
    base::Result<void> set_position(int x, int y) override {
        const int scale = gtk_widget_get_scale_factor(window_);
        gtk_window_move(GTK_WINDOW(window_), x / scale, y / scale);
        return {};
    }
    base::Result<void> set_always_on_top(bool on_top) override {
        gtk_window_set_keep_above(GTK_WINDOW(window_), on_top);
        return {};
    }
    // The move drag starts with button 1 at the pointer's current position. It fails only when the
    // display has no seat or pointer.
    base::Result<void> start_dragging() override {
        GdkDisplay* display = gtk_widget_get_display(window_);
        GdkSeat* seat = gdk_display_get_default_seat(display);
        GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
        if (!pointer) return base::fail("no pointer device");
        int x = 0, y = 0;
        gdk_device_get_position(pointer, nullptr, &x, &y);
        gtk_window_begin_move_drag(GTK_WINDOW(window_), 1, x, y, GDK_CURRENT_TIME);
        return {};
    }
    // Logical size times the integer scale: 400x300 at scale 2 reports 800x600.
    PhysicalSize inner_size() const override {
        int w = 0, h = 0;
        gtk_window_get_size(GTK_WINDOW(window_), &w, &h);
        const int scale = gtk_widget_get_scale_factor(window_);
        return {w * scale, h * scale};
    }
    // Frame extents include the decorations. Before the window is realised there is no GdkWindow,
    // and the inner size is returned instead.
    PhysicalSize outer_size() const override {
        GdkWindow* gdk = gtk_widget_get_window(window_);
        if (!gdk) return inner_size();
        GdkRectangle frame{};
        gdk_window_get_frame_extents(gdk, &frame);
        const int scale = gtk_widget_get_scale_factor(window_);
        return {frame.width * scale, frame.height * scale};
    }
    // Screen origin of the client area; it stays 0,0 until the window is realised.
    PhysicalPosition inner_position() const override {
        GdkWindow* gdk = gtk_widget_get_window(window_);
        int x = 0, y = 0;
        if (gdk) gdk_window_get_origin(gdk, &x, &y);
        const int scale = gtk_widget_get_scale_factor(window_);
        return {x * scale, y * scale};
    }
    // The position the window manager reports for the window, scaled to physical pixels like the
    // other getters.
    PhysicalPosition outer_position() const override {
        int x = 0, y = 0;
        gtk_window_get_position(GTK_WINDOW(window_), &x, &y);
        const int scale = gtk_widget_get_scale_factor(window_);
        return {x * scale, y * scale};
    }
    // GTK scales only by whole numbers, so this is always 1.0, 2.0 and so on.
    double scale_factor() const override { return gtk_widget_get_scale_factor(window_); }
    std::optional<Monitor> current_monitor() const override {
        GdkDisplay* display = gtk_widget_get_display(window_);
        GdkWindow* gdk = gtk_widget_get_window(window_);
        // The monitor under the window. Before it is realised, the primary monitor is used, and if
        // there is none, the first.
        GdkMonitor* monitor = gdk ? gdk_display_get_monitor_at_window(display, gdk) : gdk_display_get_primary_monitor(display);
        if (!monitor) monitor = gdk_display_get_monitor(display, 0);
        if (!monitor) return std::nullopt;
        GdkRectangle area{};
        gdk_monitor_get_geometry(monitor, &area);
        // Geometry is scaled by the monitor's own factor, which can differ from the window's.
        const int scale = gdk_monitor_get_scale_factor(monitor);
        const char* model = gdk_monitor_get_model(monitor);
        return Monitor{model ? model : "", {area.x * scale, area.y * scale}, {area.width * scale, area.height * scale},
                       static_cast<double>(scale)};
    }
    std::string title() const override {
        const char* text = gtk_window_get_title(GTK_WINDOW(window_));
        return text ? text : "";
    }
    void* native_handle() const override { return window_; }

    // No callback is given, so the script's result and any error are dropped.
    void evaluate_script(const std::string& script) override {
        webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                            nullptr, nullptr, nullptr);
    }

private:
    // A missing half of a pair becomes 1 for a minimum and G_MAXSHORT for a maximum: min_width 300
    // alone gives a 300x1 minimum. With both halves unset the flag stays off, so clearing a pair
    // removes that hint.
    void apply_size_hints() {
        GdkGeometry geometry{};
        int mask = 0;
        if (min_width_ || min_height_) {
            geometry.min_width = static_cast<int>(min_width_.value_or(1));
            geometry.min_height = static_cast<int>(min_height_.value_or(1));
            mask |= GDK_HINT_MIN_SIZE;
        }
        if (max_width_ || max_height_) {
            geometry.max_width = static_cast<int>(max_width_.value_or(G_MAXSHORT));
            geometry.max_height = static_cast<int>(max_height_.value_or(G_MAXSHORT));
            mask |= GDK_HINT_MAX_SIZE;
        }
        gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &geometry, static_cast<GdkWindowHints>(mask));
    }

    static GdkWindowEdge gdk_edge(WindowEdge edge) {
        switch (edge) {
        case WindowEdge::north: return GDK_WINDOW_EDGE_NORTH;
        case WindowEdge::south: return GDK_WINDOW_EDGE_SOUTH;
        case WindowEdge::east: return GDK_WINDOW_EDGE_EAST;
        case WindowEdge::west: return GDK_WINDOW_EDGE_WEST;
        case WindowEdge::north_east: return GDK_WINDOW_EDGE_NORTH_EAST;
        case WindowEdge::north_west: return GDK_WINDOW_EDGE_NORTH_WEST;
        case WindowEdge::south_east: return GDK_WINDOW_EDGE_SOUTH_EAST;
        case WindowEdge::south_west: return GDK_WINDOW_EDGE_SOUTH_WEST;
        }
        // Reached only for a value outside the eight listed edges.
        return GDK_WINDOW_EDGE_SOUTH_EAST;
    }

    static gboolean on_edge_press(GtkWidget* widget, GdkEventButton* event, gpointer data) {
        auto* self = static_cast<GtkWebWindow*>(data);
        // Only a single press of the primary button can start a resize; double clicks and other
        // buttons go to the page.
        if (event->type != GDK_BUTTON_PRESS || event->button != 1) return FALSE;
        // When held_at_one_size holds for the four limits, the press is left to the page.
        if (held_at_one_size(self->min_width_, self->min_height_, self->max_width_, self->max_height_)) return FALSE;
        // Returning TRUE after starting the resize keeps the press from reaching the page.
        const auto edge = edge_at(gtk_widget_get_allocated_width(widget), gtk_widget_get_allocated_height(widget),
                                  event->x, event->y, RESIZE_BORDER);
        if (!edge) return FALSE;
        gtk_window_begin_resize_drag(GTK_WINDOW(self->window_), gdk_edge(*edge), static_cast<gint>(event->button),
                                     static_cast<gint>(event->x_root), static_cast<gint>(event->y_root), event->time);
        return TRUE;
    }

    static void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
        auto* self = static_cast<GtkWebWindow*>(data);
        JSCValue* value = webkit_javascript_result_get_js_value(result);
        // Only string messages are passed on; anything else is dropped silently.
        if (!jsc_value_is_string(value)) return;
        gchar* text = jsc_value_to_string(value);
        const gchar* uri = webkit_web_view_get_uri(self->view_);
        // The view's current URI goes with the text, so the app can judge where the message came
        // from; it is empty when the view has none.
        self->app_.on_page_message(*self, uri ? uri : "", text ? text : "");
        g_free(text);
    }

    // The window's only controls were in the page that died: load it afresh.
    static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
        auto* self = static_cast<GtkWebWindow*>(data);
        // Only the memory-limit reason is named; every other reason is logged as a crash.
        const char* why = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "ran out of memory" : "crashed";
        base::log_line(fmt::format("[window:{}] the page's web process {}; reloading the page", self->label_, why));
        // Reloads the same view, keeping its scripts and handlers.
        webkit_web_view_reload(view);
    }

    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer data) {
        auto* self = static_cast<GtkWebWindow*>(data);
        // Response decisions fall through to WebKit's default handling by returning FALSE.
        if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
        // The remaining decision types are navigation and new-window actions, both of which carry
        // a navigation action.
        auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
        WebKitURIRequest* request = webkit_navigation_action_get_request(action);
        const std::string uri = webkit_uri_request_get_uri(request);
        const auto kind = type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION ? NavigationKind::Navigation
                                                                                : NavigationKind::NewWindow;
        const auto verdict =
            decide_navigation(kind, self->app_.is_local_url(uri), webkit_navigation_action_is_user_gesture(action), uri);
        // use, download and ignore each settle the decision; the handler then returns TRUE so
        // WebKit applies nothing else.
        if (verdict == NavigationAction::Load) {
            webkit_policy_decision_use(decision);
            return TRUE;
        }
        if (verdict == NavigationAction::Download) {
            // The resulting download goes through on_download_started like any other.
            webkit_policy_decision_download(decision);
            return TRUE;
        }
        // The request is refused first; only then is the URL handed to the system or the block
        // logged.
        webkit_policy_decision_ignore(decision);
        if (verdict == NavigationAction::OpenExternally) {
            self->app_.open_external(uri);
        } else {
            base::log_line(blocked_navigation_text(self->label_));
        }
        return TRUE;
    }

    App& app_;
    std::string label_;
    GtkWidget* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    std::optional<double> min_width_, min_height_, max_width_, max_height_;
};

// One WebKit context serves every window, answers the "app" scheme from the embedded files, and
// saves downloads. The first window's view is also the one an automation session drives.
class GtkPlatform final : public Platform {
public:
    explicit GtkPlatform(const PlatformOptions& options) : options_(options) {}

    base::Result<void> init(App& app) override {
        // Recorded before anything else, so on_ui_thread answers correctly from init onward.
        ui_thread_ = std::this_thread::get_id();
        if (!gtk_init_check(nullptr, nullptr)) return base::fail("cannot open the display");
        // Set only once the display opened, so a failed init leaves app_ null.
        app_ = &app;
        // WebKit's monitor of the system's memory reads /proc a byte at a
        // time every few seconds for as long as the app runs, its only work
        // while nothing happens; each web process still holds its own
        // footprint to WebKit's memory limit. A value set outside is kept.
        g_setenv("WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR", "1", FALSE);
        // Composited, as WebKit draws by default: drawn without compositing, a
        // transparent page keeps what it drew before under its see-through
        // parts, so a view that changes shows through the next. The layers
        // are painted on the CPU: the windows are small, and painting them
        // with GL holds about 60 MiB more in the web process.
        g_setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", FALSE);
        context_ = webkit_web_context_new();
        // The pages are the app's own and never navigate: no page or
        // resource cache is worth its memory.
        webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
        // Watches GTK's settings; each window's widget is added in create_window.
        caret_blink_ = std::make_unique<CaretBlinkTimeout>(gtk_settings_get_default());
        webkit_web_context_register_uri_scheme(context_, "app", &GtkPlatform::on_app_request, this, nullptr);
        WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
        // Pages on app: are treated as secure origins, and requests to the scheme may use CORS.
        webkit_security_manager_register_uri_scheme_as_secure(security, "app");
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "app");
        // VELKARO_DEV_BUILD is fixed at build time, so release builds never read the certificate
        // variables.
        if (VELKARO_DEV_BUILD) trust_development_certificate();
        g_signal_connect(context_, "download-started", G_CALLBACK(&GtkPlatform::on_download_started), this);
        if (options_.automation) {
            webkit_web_context_set_automation_allowed(context_, TRUE);
            g_signal_connect(context_, "automation-started", G_CALLBACK(&GtkPlatform::on_automation_started), this);
        }
        return {};
    }

    base::Result<std::unique_ptr<Window>> create_window(App& app, const WindowConfig& config,
                                                  const std::string& page_url) override {
        auto window = std::make_unique<GtkWebWindow>(app, config);
        // For the first window first_view_ is null, so that view takes the context and the
        // automation flag; later views relate to it and share its web process.
        if (auto built = window->build(context_, first_view_, config, page_url, options_.automation); !built) {
            return base::fail(built.error());
        }
        caret_blink_->watch(window->widget());
        // Only the first window that builds successfully is remembered.
        if (!first_view_) first_view_ = window->view();
        return std::unique_ptr<Window>(std::move(window));
    }

    int run_loop() override {
        // Blocks until quit_loop, which sets the status this returns.
        gtk_main();
        return status_;
    }

    void quit_loop(int status) override {
        status_ = status;
        gtk_main_quit();
    }

    // The work is moved to the heap and owned by the idle source. The destroy function deletes it
    // after its single run, or when the source is removed without running. The source is added to
    // the default main context, so any thread may post and the work runs on the UI thread.
    void post(std::function<void()> work) override {
        auto* job = new std::function<void()>(std::move(work));
        g_idle_add_full(
            G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
                (*static_cast<std::function<void()>*>(data))();
                return G_SOURCE_REMOVE;
            },
            job, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    }

    bool on_ui_thread() const override { return std::this_thread::get_id() == ui_thread_; }

private:
    // Development builds trust the stand-in service's self-signed
    // certificate, named by VELKARO_EXTRA_CA_FILE, for its host alone.
    void trust_development_certificate() {
        const char* file = g_getenv("VELKARO_EXTRA_CA_FILE");
        // An unset or empty variable leaves the context trusting only its usual certificates.
        if (!file || !*file) return;
        GError* error = nullptr;
        GTlsCertificate* certificate = g_tls_certificate_new_from_file(file, &error);
        if (!certificate) {
            base::log_line(fmt::format("[shell] cannot read VELKARO_EXTRA_CA_FILE: {}", error->message));
            g_error_free(error);
            return;
        }
        const char* api_host = g_getenv("VELKARO_API_HOST");
        std::string host = api_host && *api_host ? api_host : VELKARO_API_HOST_DEFAULT;
        // A trailing ":port" is dropped unless the host contains ']', so "localhost:8443" becomes
        // "localhost" while "[::1]:8443" stays whole.
        if (const auto colon = host.rfind(':'); colon != std::string::npos && host.find(']') == std::string::npos) {
            host.resize(colon);
        }
        // The certificate is accepted for this host alone, not for any other.
        webkit_web_context_allow_tls_certificate_for_host(context_, certificate, host.c_str());
        g_object_unref(certificate);
    }

    static void on_app_request(WebKitURISchemeRequest* request, gpointer data) {
        auto* self = static_cast<GtkPlatform*>(data);
        ServedFile served = serve_app_url(self->app_->context().assets.table, webkit_uri_scheme_request_get_uri(request));
        if (served.status != 200) {
            // Every failure is reported as not found, with the reason text as the error message.
            GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "%s", served.body.c_str());
            webkit_uri_scheme_request_finish_error(request, error);
            g_error_free(error);
            return;
        }
        // The body moves to the heap and GBytes frees it when its last reference goes, so the
        // stream may outlive this call.
        auto* body = new std::string(std::move(served.body));
        GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                                   [](gpointer p) { delete static_cast<std::string*>(p); }, body);
        GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
        WebKitURISchemeResponse* response =
            webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
        webkit_uri_scheme_response_set_content_type(response, served.content_type.c_str());
        webkit_uri_scheme_response_set_status(response, 200, nullptr);
        webkit_uri_scheme_request_finish_with_response(request, response);
        // The response and stream hold their own references, so the local ones are dropped here.
        g_object_unref(response);
        g_object_unref(stream);
        g_bytes_unref(bytes);
    }

    // One download's state, kept on the WebKitDownload.
    struct DownloadState {
        // The platform, the suggested name, the reserved path, and the first error, which is empty
        // while the download goes well.
        GtkPlatform* platform = nullptr;
        std::string requested;
        std::filesystem::path path;
        std::string error;
    };

    static void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
        auto* state = new DownloadState{static_cast<GtkPlatform*>(data), {}, {}, {}};
        g_object_set_data_full(G_OBJECT(download), "velkaro-download", state,
                               [](gpointer p) { delete static_cast<DownloadState*>(p); });
        g_signal_connect(download, "decide-destination", G_CALLBACK(&GtkPlatform::on_decide_destination), state);
        g_signal_connect(download, "failed", G_CALLBACK(&GtkPlatform::on_download_failed), state);
        g_signal_connect(download, "finished", G_CALLBACK(&GtkPlatform::on_download_finished), state);
    }

    static gboolean on_decide_destination(WebKitDownload* download, const gchar* suggested, gpointer data) {
        auto* state = static_cast<DownloadState*>(data);
        state->requested = suggested ? suggested : "";
        const char* system_folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
        auto folder = choose_download_folder(system_folder ? system_folder : "", g_get_home_dir());
        // A folder failure is carried into the same path as a reservation failure.
        auto reserved = folder ? reserve_download_file(folder.value(), state->requested)
                               : base::Result<std::filesystem::path>(base::fail(folder.error()));
        if (!reserved) {
            state->error = reserved.error();
            // Cancelling with the error already recorded makes "failed" and then "finished" report
            // this text rather than WebKit's cancel message.
            webkit_download_cancel(download);
            return TRUE;
        }
        state->path = reserved.value();
        gchar* uri = g_filename_to_uri(state->path.c_str(), nullptr, nullptr);
        // The reservation is ours and empty: the download goes into it.
        webkit_download_set_allow_overwrite(download, TRUE);
        webkit_download_set_destination(download, uri);
        g_free(uri);
        return TRUE;
    }

    static void on_download_failed(WebKitDownload*, GError* error, gpointer data) {
        auto* state = static_cast<DownloadState*>(data);
        // The first error recorded wins, so a reservation failure is not overwritten by the cancel
        // that follows it.
        if (state->error.empty()) state->error = error && error->message ? error->message : "Download failed";
        // Only a file that was reserved is removed; a failure before reservation leaves path
        // empty.
        if (!state->path.empty()) discard_download_file(state->path);
    }

    // Also runs after "failed": the page hears once, either way.
    static void on_download_finished(WebKitDownload* download, gpointer data) {
        auto* state = static_cast<DownloadState*>(data);
        // Success exactly when no error was recorded.
        const auto saved = state->error.empty() ? base::Result<std::filesystem::path>(state->path)
                                                : base::Result<std::filesystem::path>(base::fail(state->error));
        base::log_line(fmt::format("[download] {}: {}", state->requested,
                                   saved ? state->path.string() : state->error));
        const base::Json payload = download_finished_payload(state->requested, saved);
        WebKitWebView* view = webkit_download_get_web_view(download);
        // The label that build stored on the view. Without a view or a label, the event goes to
        // every window instead.
        const auto* label = view ? static_cast<const char*>(g_object_get_data(G_OBJECT(view), VIEW_LABEL_KEY)) : nullptr;
        if (label) {
            state->platform->app_->emit_to(label, DOWNLOAD_FINISHED_EVENT, payload);
        } else {
            state->platform->app_->emit(DOWNLOAD_FINISHED_EVENT, payload);
        }
    }

    static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
        auto* self = static_cast<GtkPlatform*>(data);
        WebKitApplicationInfo* info = webkit_application_info_new();
        // Tells the WebDriver session the app's product name and version.
        webkit_application_info_set_name(info, self->app_->context().product_name.c_str());
        const auto& v = self->app_->context().version;
        webkit_application_info_set_version(info, v.major, v.minor, v.patch);
        webkit_automation_session_set_application_info(session, info);
        webkit_application_info_unref(info);
        // Always returns the first window's view, so the session drives that window and never gets
        // a new one; it is null before any window exists.
        g_signal_connect(session, "create-web-view",
                         G_CALLBACK(+[](WebKitAutomationSession*, gpointer user) -> WebKitWebView* {
                             return static_cast<GtkPlatform*>(user)->first_view_;
                         }),
                         self);
    }

    PlatformOptions options_;
    App* app_ = nullptr;
    WebKitWebContext* context_ = nullptr;
    std::unique_ptr<CaretBlinkTimeout> caret_blink_;
    WebKitWebView* first_view_ = nullptr;
    std::thread::id ui_thread_;
    int status_ = 0;
};

}  // namespace

// The only platform this file provides; create_window needs init to have succeeded first.
std::unique_ptr<Platform> Platform::create(const PlatformOptions& options) {
    return std::make_unique<GtkPlatform>(options);
}

}  // namespace shell
