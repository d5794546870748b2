// The window on Linux: GTK 3 with a WebKitGTK 4.1 web view.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <fstream>
#include <list>
#include <mutex>
#include <optional>
#include <sstream>

#include "base/log.h"
#include "shell/embedded_files.h"
#include "shell/window/page_bridge.h"
#include "shell/window/page_zoom.h"
#include "shell/window/system_browser.h"
#include "shell/window/webview_folder.h"
#include "shell/window/window_shell.h"

namespace velmor::shell {

namespace {

// One open-file dialog that a call thread is waiting for.
struct DialogWait {
  std::mutex mutex;
  std::condition_variable done;
  bool finished = false;
  base::Result<std::string> result = std::string();

  void finish(base::Result<std::string> r) {
    std::lock_guard lock(mutex);
    if (finished) return;
    result = std::move(r);
    finished = true;
    done.notify_all();
  }
};

// Sets an environment variable until the end of the scope, then puts back what was there.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = g_getenv(name)) previous_ = old;
    g_setenv(name, value, TRUE);
  }
  ~ScopedEnv() {
    if (previous_) {
      g_setenv(name_, previous_->c_str(), TRUE);
    } else {
      g_unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> previous_;
};

std::string mimeOnly(std::string_view contentType) {
  return std::string(contentType.substr(0, contentType.find(';')));
}

class GtkWindowShell final : public WindowShell {
 public:
  explicit GtkWindowShell(WindowOptions options) : options_(std::move(options)) {}

  base::Status run(const bridge::Registry& registry, StartupCallback startup) override;
  int callsInFlight() const override { return dispatcher_ ? dispatcher_->inFlight() : 0; }

  void emit(const std::string& name, const base::Json& payload) override {
    postScript(eventScript(name, payload));
  }
  base::Result<std::string> openFileDialog(const backend::OpenFileOptions& options) override;
  void quit() override;
  bool bringToFront() override;

 private:
  // Runs `task` on the main loop; dropped once the loop has ended. Any thread.
  void invokeOnMain(std::function<void()> task);
  void postScript(std::string script);
  void runScript(const std::string& script);

  base::Status buildWindow();
  void handleMessage(std::string text);
  void showFileDialog(const backend::OpenFileOptions& options, std::shared_ptr<DialogWait> wait);

  static void onSchemeRequest(WebKitURISchemeRequest* request, gpointer self);
  static void onScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* result,
                              gpointer self);
  static gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                                 WebKitPolicyDecisionType type, gpointer self);
  static GtkWidget* onCreate(WebKitWebView*, WebKitNavigationAction* action, gpointer);
  static void onLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
  static void onWebProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                     gpointer);
  static void onDragDataReceived(GtkWidget*, GdkDragContext* context, gint, gint,
                                 GtkSelectionData* data, guint, guint, gpointer self);
  static gboolean onDragDrop(GtkWidget*, GdkDragContext* context, gint x, gint y, guint,
                             gpointer self);
  static void onDestroy(GtkWidget*, gpointer self);
  static gboolean onKeyPress(GtkWidget*, GdkEventKey* event, gpointer self);

  WindowOptions options_;
  StartupCallback startup_;
  std::unique_ptr<CallDispatcher> dispatcher_;

  // Main loop only.
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  bool started_ = false;
  std::vector<std::string> early_;  // messages that came before start-up ran
  GdkDragContext* dragContext_ = nullptr;
  std::vector<std::string> dragPaths_;

  // Any thread.
  std::mutex mutex_;
  bool loopEnded_ = false;
  std::list<std::weak_ptr<DialogWait>> dialogs_;
  // Set by quit() and the window's end: a later start must then wait for our lock instead.
  std::atomic<bool> closing_{false};
};

void GtkWindowShell::invokeOnMain(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    if (loopEnded_) return;
  }
  struct Task {
    GtkWindowShell* self;
    std::function<void()> fn;
  };
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* task = static_cast<Task*>(data);
        bool ended;
        {
          std::lock_guard lock(task->self->mutex_);
          ended = task->self->loopEnded_;
        }
        if (!ended) task->fn();
        return G_SOURCE_REMOVE;
      },
      new Task{this, std::move(task)}, [](gpointer data) { delete static_cast<Task*>(data); });
}

void GtkWindowShell::postScript(std::string script) {
  invokeOnMain([this, script = std::move(script)] { runScript(script); });
}

void GtkWindowShell::runScript(const std::string& script) {
  if (view_ == nullptr) return;
  webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

base::Status GtkWindowShell::run(const bridge::Registry& registry, StartupCallback startup) {
  {
    // The window itself draws nothing with OpenGL: without this, opening the display loads
    // the GL driver (tens of MB, with Mesa's LLVM) only to pick GL-capable visuals. The
    // variable is only read here, so programs started later (the browser) keep their GL.
    std::optional<ScopedEnv> noGl;
    if (g_getenv("GDK_GL") == nullptr) noGl.emplace("GDK_GL", "disable");
    if (!gtk_init_check(nullptr, nullptr)) {
      closing_ = true;
      return base::Error("cannot open the display (is DISPLAY set?)");
    }
  }
  startup_ = std::move(startup);
  dispatcher_ = std::make_unique<CallDispatcher>(
      registry, [this](std::string script) { postScript(std::move(script)); });
  if (base::Status st = buildWindow(); !st) {
    closing_ = true;
    return st;
  }

  gtk_main();
  closing_ = true;

  std::list<std::weak_ptr<DialogWait>> dialogs;
  {
    std::lock_guard lock(mutex_);
    loopEnded_ = true;
    dialogs.swap(dialogs_);
  }
  for (auto& weak : dialogs) {
    if (auto wait = weak.lock()) wait->finish(base::Error("the window was closed"));
  }
  return {};
}

base::Status GtkWindowShell::buildWindow() {
  if (base::Status st = makeWebViewDataDir(options_.webViewDataDir); !st) {
    VLOG("Cannot create the web view's data folder:", st.error());
  }
  const std::string dataDir = (options_.webViewDataDir / "data").string();
  const std::string cacheDir = (options_.webViewDataDir / "cache").string();
  // The web view asks EGL for a display in this process, which loads the GL driver for good,
  // although the page is drawn in the web process and reaches this one as plain pixels when
  // this side has no GL. With no EGL vendor listed while the view is made, this process
  // stays without GL; the list is read once, and the web process started afterwards still
  // gets the normal one. The page is then painted on the CPU: it looks the same, and its
  // process needs far less memory than with software GL.
  std::optional<ScopedEnv> noEgl(std::in_place, "__EGL_VENDOR_LIBRARY_FILENAMES", "/dev/null");
  // The page is a few small scripts that run in the interpreter as fast as the eye sees, and
  // the engine's compilers with their code memory cost several MB in the web process. The
  // variable is read by the web process this window starts; the programs started later (the
  // game, the browser) never see it.
  std::optional<ScopedEnv> noJit;
  if (g_getenv("JSC_useJIT") == nullptr) noJit.emplace("JSC_useJIT", "false");
  WebKitWebsiteDataManager* dataManager = webkit_website_data_manager_new(
      "base-data-directory", dataDir.c_str(), "base-cache-directory", cacheDir.c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(dataManager);
  g_object_unref(dataManager);
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

  const std::string scheme(kAppScheme);
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), &onSchemeRequest, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // Module scripts of the page are fetched in CORS mode.
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const std::string handler(kMessageHandlerName);
  g_signal_connect(content, ("script-message-received::" + handler).c_str(),
                   G_CALLBACK(&onScriptMessage), this);
  webkit_user_content_manager_register_script_message_handler(content, handler.c_str());

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                       "user-content-manager", content, nullptr));
  g_object_unref(context);
  g_object_unref(content);
  noEgl.reset();

  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_enable_developer_extras(settings, options_.developerTools);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, options_.developerTools);
  // New windows never open (decide-policy sends web addresses to the browser), so the
  // page's window.open needs no user gesture to get there.
  webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);

  GdkRGBA background{options_.red / 255.0, options_.green / 255.0, options_.blue / 255.0,
                     options_.alpha};
  webkit_web_view_set_background_color(view_, &background);

  g_signal_connect(view_, "decide-policy", G_CALLBACK(&onDecidePolicy), this);
  g_signal_connect(view_, "create", G_CALLBACK(&onCreate), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(&onLoadChanged), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(&onWebProcessTerminated), nullptr);
  if (options_.fileDrop) {
    g_signal_connect(view_, "drag-data-received", G_CALLBACK(&onDragDataReceived), this);
    g_signal_connect(view_, "drag-drop", G_CALLBACK(&onDragDrop), this);
  } else {
    gtk_drag_dest_unset(GTK_WIDGET(view_));
  }

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), options_.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window_), options_.width, options_.height);
  GdkGeometry minimum{};
  minimum.min_width = options_.minWidth;
  minimum.min_height = options_.minHeight;
  gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &minimum, GDK_HINT_MIN_SIZE);
  if (!options_.zoomFile.empty()) {
    webkit_web_view_set_zoom_level(view_, loadZoom(options_.zoomFile));
  }
  // Before the web view sees the keys, so the page cannot swallow the zoom shortcuts.
  g_signal_connect(window_, "key-press-event", G_CALLBACK(&onKeyPress), this);
  gtk_window_set_icon_name(GTK_WINDOW(window_), "velmorlauncher");
  GtkCssProvider* css = gtk_css_provider_new();
  const std::string rule = fmt::format("window {{ background-color: rgba({},{},{},{}); }}",
                                       options_.red, options_.green, options_.blue, options_.alpha);
  gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window_), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
  g_signal_connect(window_, "destroy", G_CALLBACK(&onDestroy), this);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  gtk_widget_show_all(window_);

  const std::string start =
      options_.startUrlOverride.empty() ? std::string(kAppStartUrl) : options_.startUrlOverride;
  webkit_web_view_load_uri(view_, start.c_str());
  noJit.reset();
  return {};
}

gboolean GtkWindowShell::onKeyPress(GtkWidget*, GdkEventKey* event, gpointer data) {
  auto* self = static_cast<GtkWindowShell*>(data);
  if ((event->state & GDK_CONTROL_MASK) == 0) return FALSE;
  int direction;
  switch (event->keyval) {
    case GDK_KEY_plus:
    case GDK_KEY_equal:
    case GDK_KEY_KP_Add:
      direction = 1;
      break;
    case GDK_KEY_minus:
    case GDK_KEY_KP_Subtract:
      direction = -1;
      break;
    case GDK_KEY_0:
    case GDK_KEY_KP_0:
      direction = 0;
      break;
    default:
      return FALSE;
  }
  const double zoom = stepZoom(webkit_web_view_get_zoom_level(self->view_), direction);
  webkit_web_view_set_zoom_level(self->view_, zoom);
  if (!self->options_.zoomFile.empty()) saveZoom(self->options_.zoomFile, zoom);
  return TRUE;
}

void GtkWindowShell::onSchemeRequest(WebKitURISchemeRequest* request, gpointer data) {
  auto* self = static_cast<GtkWindowShell*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  std::optional<std::string> path;
  if (uri != nullptr && isAppUri(uri)) {
    path = embeddedPathFor(webkit_uri_scheme_request_get_path(request));
  }
  GBytes* bytes = nullptr;
  if (path && !self->options_.pageDirOverride.empty()) {
    std::ifstream in(self->options_.pageDirOverride / *path, std::ios::binary);
    if (in) {
      std::ostringstream text;
      text << in.rdbuf();
      const std::string content = text.str();
      bytes = g_bytes_new(content.data(), content.size());
    }
  } else if (path) {
    if (const EmbeddedFile* file = findEmbeddedFile(*path)) {
      bytes = g_bytes_new_static(file->data.data(), file->data.size());
    }
  }
  if (bytes == nullptr) {
    GError* error =
        g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s", uri != nullptr ? uri : "");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_content_type(response, mimeOnly(contentTypeFor(*path)).c_str());
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void GtkWindowShell::onScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* result,
                                     gpointer data) {
  auto* self = static_cast<GtkWindowShell*>(data);
  // The handler is visible to whatever the view shows; only the app's own page may call.
  const char* uri = self->view_ != nullptr ? webkit_web_view_get_uri(self->view_) : nullptr;
  if (uri == nullptr || !isAppUri(uri)) {
    VLOG("Refused a bridge call from a page outside the app");
    return;
  }
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  char* json = jsc_value_to_json(value, 0);
  std::string text = json != nullptr ? json : "";
  g_free(json);
  self->handleMessage(std::move(text));
}

void GtkWindowShell::handleMessage(std::string text) {
  if (!started_) {
    early_.push_back(std::move(text));
    return;
  }
  dispatcher_->handle(text);
}

gboolean GtkWindowShell::onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                                        WebKitPolicyDecisionType type, gpointer data) {
  auto* self = static_cast<GtkWindowShell*>(data);
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string target = uri != nullptr ? uri : "";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && !target.empty() &&
      target == self->options_.startUrlOverride) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  switch (classifyNavigation(target)) {
    case Navigation::kAllow:
      // The app never opens a second window of its own.
      if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        webkit_policy_decision_use(decision);
      } else {
        webkit_policy_decision_ignore(decision);
      }
      return TRUE;
    case Navigation::kOpenInBrowser:
      webkit_policy_decision_ignore(decision);
      if (base::Status st = openInSystemBrowser(target); !st) {
        VLOG("Failed to open the browser:", st.error().message());
      }
      return TRUE;
    case Navigation::kRefuse:
      webkit_policy_decision_ignore(decision);
      VLOG("Refused to show an address outside the app");
      return TRUE;
  }
  return FALSE;
}

GtkWidget* GtkWindowShell::onCreate(WebKitWebView*, WebKitNavigationAction* action, gpointer) {
  // window.open: the app has one window; web addresses go to the browser instead.
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (uri != nullptr && classifyNavigation(uri) == Navigation::kOpenInBrowser) {
    if (base::Status st = openInSystemBrowser(uri); !st) {
      VLOG("Failed to open the browser:", st.error().message());
    }
  }
  return nullptr;
}

void GtkWindowShell::onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* self = static_cast<GtkWindowShell*>(data);
  if (event != WEBKIT_LOAD_COMMITTED || self->started_) return;
  // The page is about to run its scripts: the backend gets its context first, so that no
  // call of the page reaches it before.
  self->started_ = true;
  if (self->startup_) self->startup_(self->context());
  std::vector<std::string> early;
  early.swap(self->early_);
  for (auto& text : early) self->dispatcher_->handle(text);
}

void GtkWindowShell::onWebProcessTerminated(WebKitWebView*,
                                            WebKitWebProcessTerminationReason reason, gpointer) {
  VLOG("The web view's page process ended unexpectedly, reason", static_cast<int>(reason));
}

void GtkWindowShell::onDragDataReceived(GtkWidget*, GdkDragContext* context, gint, gint,
                                        GtkSelectionData* data, guint, guint, gpointer self_) {
  // The web view asks for the dragged data while the pointer moves; the paths are kept for
  // the drop itself.
  auto* self = static_cast<GtkWindowShell*>(self_);
  gchar** uris = gtk_selection_data_get_uris(data);
  if (uris == nullptr) return;
  std::vector<std::string> paths;
  for (gchar** u = uris; *u != nullptr; ++u) {
    gchar* path = g_filename_from_uri(*u, nullptr, nullptr);
    if (path != nullptr) {
      paths.emplace_back(path);
      g_free(path);
    }
  }
  g_strfreev(uris);
  self->dragContext_ = context;
  self->dragPaths_ = std::move(paths);
}

gboolean GtkWindowShell::onDragDrop(GtkWidget*, GdkDragContext* context, gint x, gint y, guint,
                                    gpointer self_) {
  auto* self = static_cast<GtkWindowShell*>(self_);
  if (context == self->dragContext_ && !self->dragPaths_.empty()) {
    self->runScript(fileDropScript(x, y, self->dragPaths_));
  }
  self->dragContext_ = nullptr;
  self->dragPaths_.clear();
  return FALSE;  // the page still sees its own drop events
}

void GtkWindowShell::onDestroy(GtkWidget*, gpointer data) {
  auto* self = static_cast<GtkWindowShell*>(data);
  self->closing_ = true;
  self->window_ = nullptr;
  self->view_ = nullptr;
  gtk_main_quit();
}

void GtkWindowShell::quit() {
  closing_ = true;
  invokeOnMain([this] {
    if (window_ != nullptr) {
      gtk_widget_destroy(window_);
    } else {
      gtk_main_quit();
    }
  });
}

bool GtkWindowShell::bringToFront() {
  if (closing_) return false;
  // Always as a source of the main loop: invokeOnMain would run it on the calling thread
  // while no loop runs yet, and only the main thread may touch the window.
  g_idle_add(
      [](gpointer data) -> gboolean {
        auto* self = static_cast<GtkWindowShell*>(data);
        bool ended;
        {
          std::lock_guard lock(self->mutex_);
          ended = self->loopEnded_;
        }
        if (!ended && self->window_ != nullptr) gtk_window_present(GTK_WINDOW(self->window_));
        return G_SOURCE_REMOVE;
      },
      this);
  return true;
}

base::Result<std::string> GtkWindowShell::openFileDialog(const backend::OpenFileOptions& options) {
  auto wait = std::make_shared<DialogWait>();
  {
    std::lock_guard lock(mutex_);
    if (loopEnded_) return base::Error("the window was closed");
    dialogs_.push_back(wait);
  }
  invokeOnMain([this, options, wait] { showFileDialog(options, wait); });
  std::unique_lock lock(wait->mutex);
  wait->done.wait(lock, [&] { return wait->finished; });
  return wait->result;
}

void GtkWindowShell::showFileDialog(const backend::OpenFileOptions& options,
                                    std::shared_ptr<DialogWait> wait) {
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      options.title.c_str(), window_ != nullptr ? GTK_WINDOW(window_) : nullptr,
      GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
  for (const auto& f : options.filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.displayName.c_str());
    for (size_t start = 0; start <= f.pattern.size();) {
      size_t end = std::min(f.pattern.find(';', start), f.pattern.size());
      if (end > start) {
        gtk_file_filter_add_pattern(filter, f.pattern.substr(start, end - start).c_str());
      }
      start = end + 1;
    }
    gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog), filter);
  }
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  auto* held = new std::shared_ptr<DialogWait>(std::move(wait));
  g_signal_connect_data(
      dialog, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer data) {
        auto& w = *static_cast<std::shared_ptr<DialogWait>*>(data);
        std::string path;
        if (response == GTK_RESPONSE_ACCEPT) {
          if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d))) {
            path = name;
            g_free(name);
          }
        }
        w->finish(path);  // "" when cancelled
        g_object_unref(d);
      }),
      held,
      [](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<DialogWait>*>(data); },
      GConnectFlags(0));
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace

std::unique_ptr<WindowShell> createWindowShell(WindowOptions options) {
  return std::make_unique<GtkWindowShell>(std::move(options));
}

}  // namespace velmor::shell
