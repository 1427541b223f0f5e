#include "cmd/ferrylog/shell/window.h"

#include <fmt/format.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>

#include "cmd/ferrylog/bridge.h"
#include "cmd/ferrylog/context.h"
#include "cmd/ferrylog/shell/embedded.h"
#include "cmd/ferrylog/shell/native_dialogs.h"
#include "cmd/ferrylog/theme.h"
#include "core/base/words.h"

namespace ferrylog {

namespace {

// The one page the view may show. Any other address is refused, so no other page can post
// calls to App.
constexpr const char* kScheme = "ferrylog";
constexpr const char* kPageUri = "ferrylog://app/index.html";
constexpr const char* kChannel = "ferrylog";
// The icon the packaging installs into the icon theme.
constexpr const char* kIconName = "org.ferrylog.ferrylog";

// Runs fn on the GTK main thread, after what is already queued there.
void onMain(std::function<void()> fn) {
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        (*static_cast<std::function<void()>*>(p))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(fn)),
      [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

std::string withoutFragment(const char* uri) {
  std::string s = uri ? uri : "";
  return s.substr(0, s.find('#'));
}

// The page's background in the desktop's theme, for what shows before the page draws.
GdkRGBA backgroundColour() {
  gchar* themeName = nullptr;
  gboolean preferDark = FALSE;
  g_object_get(gtk_settings_get_default(), "gtk-theme-name", &themeName, "gtk-application-prefer-dark-theme",
               &preferDark, nullptr);
  const char* variable = std::getenv("GTK_THEME");
  const std::uint32_t rgb = pageBackground(darkTheme(themeName ? themeName : "", preferDark, variable ? variable : ""));
  g_free(themeName);
  return GdkRGBA{((rgb >> 16) & 0xff) / 255.0, ((rgb >> 8) & 0xff) / 255.0, (rgb & 0xff) / 255.0, 1.0};
}

// The window's icon: the one carried inside the program, else the installed one by name.
void setIcon(GtkWindow* window) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  const std::string_view svg = iconSvg();
  const bool written =
      gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(svg.data()), svg.size(), nullptr);
  // Closed even after a failed write, as the loader requires.
  const bool closed = gdk_pixbuf_loader_close(loader, nullptr);
  GdkPixbuf* icon = written && closed ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  if (icon) gtk_window_set_icon(window, icon);
  else gtk_window_set_icon_name(window, kIconName);
  g_object_unref(loader);
}

std::string displayName() {
  for (const char* var : {"WAYLAND_DISPLAY", "DISPLAY"}) {
    if (const char* v = std::getenv(var); v && *v) return v;
  }
  return "none set";
}

class Window final : public ShellContext {
 public:
  Window(App& app, const Methods& methods, WindowOptions options)
      : app_(app),
        options_(std::move(options)),
        bridge_(methods, [this](std::int64_t id, bool ok, const std::string& json) {
          runScript(fmt::format("window.ferrylogHost._settle({},{},{})", id, ok, json));
        }) {}

  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  void build();
  void run();

  core::Result<std::string> showDialog(DialogKind kind, const DialogOptions& options) override;
  void emit(const std::string& event, const core::Json& args) override;
  void closeWindow() override;

 private:
  static void onScheme(WebKitURISchemeRequest* request, gpointer data);
  static gboolean onDecidePolicy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                 WebKitPolicyDecisionType type, gpointer data);
  static void onMessage(WebKitUserContentManager* manager, WebKitJavascriptResult* result, gpointer data);
  static void onLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer data);
  static void onSelfTestDone(GObject* source, GAsyncResult* result, gpointer data);
  static gboolean onDelete(GtkWidget* widget, GdkEvent* event, gpointer data);
  static gboolean onSignal(gpointer data);
  static gboolean onCloseTick(gpointer data);

  // Any thread: queues the script for the page.
  void runScript(std::string script);
  // Main thread: the window was asked to close.
  void beginClose();

  App& app_;
  WindowOptions options_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  NativeDialogs dialogs_;
  bool selfTestStarted_ = false;
  bool closing_ = false;                  // main thread
  gint64 asked_ = 0;                      // main thread: when the page was last asked to confirm
  std::atomic<bool> closingSeen_{false};  // the same, for call threads
  Bridge bridge_;                         // last: its calls use everything above
};

void Window::build() {
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), std::string(core::say("渡帆")).c_str());
  gtk_window_set_default_size(GTK_WINDOW(window_), 900, 620);
  setIcon(GTK_WINDOW(window_));
  GdkGeometry minimum{};
  minimum.min_width = 760;
  minimum.min_height = 560;
  gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &minimum, GDK_HINT_MIN_SIZE);
  const GdkRGBA background = backgroundColour();
  gchar* colour = gdk_rgba_to_string(&background);
  const std::string rule = fmt::format("window {{ background-color: {}; }}", colour);
  g_free(colour);
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window_), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);

  // Ephemeral: the page keeps nothing on disk.
  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  webkit_web_context_register_uri_scheme(context, kScheme, onScheme, this, nullptr);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, (std::string("script-message-received::") + kChannel).c_str(),
                   G_CALLBACK(onMessage), this);
  webkit_user_content_manager_register_script_message_handler(content, kChannel);
  const std::string bridgeJs(bridgeScript());
  WebKitUserScript* script =
      webkit_user_script_new(bridgeJs.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);

  view_ = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
  g_object_unref(content);
  g_object_unref(context);
  // Composited through OpenGL, the view stops updating what the X server shows where there
  // is no GPU (Xvfb, remote desktops): the window keeps an old frame of the page. The page
  // is light enough to draw in software everywhere.
  webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view_),
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_web_view_set_background_color(view_, &background);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(onDecidePolicy), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(onLoadChanged), this);
  // The menu offers reloading and opening links elsewhere; the page needs none of it.
  g_signal_connect(view_, "context-menu",
                   G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                                  gpointer) -> gboolean { return TRUE; }),
                   nullptr);

  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  g_signal_connect(window_, "delete-event", G_CALLBACK(onDelete), this);
}

void Window::run() {
  const guint term = g_unix_signal_add(SIGTERM, onSignal, this);
  const guint intr = g_unix_signal_add(SIGINT, onSignal, this);
  webkit_web_view_load_uri(view_, kPageUri);
  gtk_widget_show_all(window_);
  gtk_main();
  g_source_remove(term);
  g_source_remove(intr);
  bridge_.close();
  // Answers and events queued by the last calls, while the view still exists.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  gtk_widget_destroy(window_);
  window_ = nullptr;
  view_ = nullptr;
}

core::Result<std::string> Window::showDialog(DialogKind kind, const DialogOptions& options) {
  if (closingSeen_.load()) return std::string();
  auto answer = std::make_shared<std::promise<core::Result<std::string>>>();
  std::future<core::Result<std::string>> future = answer->get_future();
  onMain([this, kind, options, answer] {
    if (closing_) {
      answer->set_value(std::string());
      return;
    }
    dialogs_.show(GTK_WINDOW(window_), kind, options,
                  [answer](core::Result<std::string> chosen) { answer->set_value(std::move(chosen)); });
  });
  return future.get();
}

void Window::emit(const std::string& event, const core::Json& args) {
  const core::Json list = args.is_array() ? args : core::Json::array({args});
  runScript(fmt::format("window.ferrylogHost._emit({},{})", core::writeJson(core::Json(event)),
                        core::writeJson(list)));
}

void Window::runScript(std::string script) {
  onMain([this, script = std::move(script)] {
    if (view_)
      webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()), nullptr,
                                          nullptr, nullptr, nullptr, nullptr);
  });
}

void Window::onScheme(WebKitURISchemeRequest* request, gpointer) {
  if (withoutFragment(webkit_uri_scheme_request_get_uri(request)) != kPageUri) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  const std::string_view html = indexHtml();
  GInputStream* stream =
      g_memory_input_stream_new_from_data(html.data(), static_cast<gssize>(html.size()), nullptr);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(html.size()));
  webkit_uri_scheme_response_set_content_type(response, "text/html; charset=utf-8");
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

// A file dropped on the view arrives as a navigation to its file:// address, which the page
// never gets to see otherwise (the view keeps a dropped file's path from the page): it goes to
// the page as "packDropped" instead, to be opened as a pack.
gboolean Window::onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                gpointer data) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const std::string uri =
      withoutFragment(webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)));
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri == kPageUri) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  webkit_policy_decision_ignore(decision);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri.rfind("file://", 0) == 0)
    static_cast<Window*>(data)->emit("packDropped", core::Json::array({uri}));
  return TRUE;
}

void Window::onMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* self = static_cast<Window*>(data);
  if (self->closing_) return;
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) return;
  gchar* text = jsc_value_to_string(value);
  self->bridge_.receive(text);
  g_free(text);
}

void Window::onLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* self = static_cast<Window*>(data);
  if (event != WEBKIT_LOAD_FINISHED || self->options_.selfTestScript.empty() || self->selfTestStarted_)
    return;
  self->selfTestStarted_ = true;
  const std::string& body = self->options_.selfTestScript;
  webkit_web_view_call_async_javascript_function(view, body.data(), static_cast<gssize>(body.size()), nullptr,
                                                 nullptr, nullptr, nullptr, onSelfTestDone, nullptr);
}

void Window::onSelfTestDone(GObject* source, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  JSCValue* value =
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
  std::string line;
  if (!value) {
    line = core::writeJson(core::Json{{"selfTestError", error ? error->message : "unknown"}});
    g_clear_error(&error);
  } else {
    gchar* json = jsc_value_to_json(value, 0);
    line = json ? json : "null";
    g_free(json);
    g_object_unref(value);
  }
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

// While a job runs the page asks first ("closeAsked") and closes through CloseWindow. A second
// click soon after the question closes at once, so a page that cannot answer never keeps the
// window open.
gboolean Window::onDelete(GtkWidget*, GdkEvent*, gpointer data) {
  constexpr gint64 kSecondClickMicros = 10 * G_USEC_PER_SEC;
  auto* self = static_cast<Window*>(data);
  const gint64 now = g_get_monotonic_time();
  if (self->app_.busy.load() && (self->asked_ == 0 || now - self->asked_ > kSecondClickMicros)) {
    self->asked_ = now;
    self->emit("closeAsked", core::Json::array());
    return TRUE;
  }
  self->beginClose();
  return TRUE;  // the window goes away once every call has ended
}

void Window::closeWindow() {
  onMain([this] { beginClose(); });
}

gboolean Window::onSignal(gpointer data) {
  // Not through a delete event: GTK drops that while a modal dialog is open.
  static_cast<Window*>(data)->beginClose();
  return G_SOURCE_CONTINUE;
}

void Window::beginClose() {
  if (closing_) return;
  closing_ = true;
  closingSeen_.store(true);
  app_.closing();
  dialogs_.cancelAll();
  gtk_widget_hide(window_);
  g_timeout_add(20, onCloseTick, this);
}

gboolean Window::onCloseTick(gpointer data) {
  auto* self = static_cast<Window*>(data);
  if (self->bridge_.running() > 0) return G_SOURCE_CONTINUE;
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

}  // namespace

core::Status runWindow(App& app, const Methods& methods, const WindowOptions& options) {
  if (!gtk_init_check(nullptr, nullptr)) {
    return core::unexpected(core::Error("cannot open display: " + displayName()));
  }
  Window window(app, methods, options);
  window.build();
  app.startup(&window);
  window.run();
  app.startup(nullptr);
  return {};
}

}  // namespace ferrylog
