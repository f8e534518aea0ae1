#include "host/gtk/browser_view.hpp"

#include <utility>

#include "host/gtk/frame_memory.hpp"
#include "host/gtk/shortcut_guard.hpp"

namespace tessaly::host::gtk {
namespace {

constexpr const char* owner_key = "tessaly-browser-view";

// The overlay over `view`, with the view as its main child.
GtkOverlay* new_overlay_over(WebKitWebView* view) {
  GtkOverlay* overlay = GTK_OVERLAY(gtk_overlay_new());
  gtk_overlay_set_child(overlay, GTK_WIDGET(view));
  return overlay;
}

void delete_owner(gpointer owner) { delete static_cast<BrowserView*>(owner); }

void on_notification_clicked(WebKitNotification* /*notification*/, gpointer window) {
  if (BrowserView* owner = BrowserView::of(GTK_WINDOW(window))) {
    owner->notification_clicked();
  } else {
    gtk_window_present(GTK_WINDOW(window));  // the view has gone; the window is still up
  }
}

// Removing the view inside its own "close" emission would pull it from under the engine;
// the window drops it, and its owner, once the emission is over.
gboolean remove_window_content(gpointer window) {
  if (BrowserView::of(GTK_WINDOW(window)) == nullptr) return G_SOURCE_REMOVE;  // gone already
  gtk_window_set_child(GTK_WINDOW(window), nullptr);
  g_object_set_data(G_OBJECT(window), owner_key, nullptr);
  return G_SOURCE_REMOVE;
}

}  // namespace

BrowserView::BrowserView(Description description)
    : window_(description.window),
      view_(GObjectRef<WebKitWebView>::adopt(description.view)),
      overlay_(GObjectRef<GtkOverlay>::adopt(new_overlay_over(description.view))),
      domain_(std::move(description.domain)),
      https_only_(description.https_only),
      download_gestures_(view()),
      navigation_(view(), std::move(description.navigation_handler),
                  std::move(description.guarded_context)),
      bridge_channel_(*description.transport, view(), std::move(description.label)),
      notices_(overlay()),
      crash_recovery_(view(), notices_),
      frame_dialogs_(window_, view(), domain_),
      permission_questions_(view(), window_, domain_,
                            [this] { return frame_dialogs_.take_permission_origin(); },
                            description.permission_answers),
      file_drops_(window_, view(), *description.transport),
      downloads_(window_, view(), overlay(), domain_, https_only_, &navigation_.handler(),
                 download_gestures_.gate()),
      find_bar_(view(), overlay()),
      browser_keys_(*this),
      context_menu_items_(view()),
      load_failure_page_(window_, view(), overlay(), domain_),
      close_over_dialogs_(window_),
      form_suggestions_(view(), overlay(), domain_, description.form_memory),
      notification_activation_(window_),
      close_requested_(view(), "close", G_CALLBACK(on_close), this),
      notification_shown_(view(), "show-notification", G_CALLBACK(on_show_notification), this),
      title_changed_(view(), "notify::title", G_CALLBACK(name_after_page), this) {
  name_after_page(view(), nullptr, this);
  find_bar_.keep_clear_of(downloads_.list_widget());
  guard_inspector_keys(window_);
  keep_frame_memory_while_typing(window_);
  disable_pinch_zoom(view());
}

BrowserView::~BrowserView() = default;

KeyFocus BrowserView::key_focus() const {
  if (find_bar_.has_focus()) return KeyFocus::find_bar;
  if (downloads_.has_focus()) return KeyFocus::downloads;
  return KeyFocus::page;
}

void BrowserView::run(BrowserCommand command) {
  WebKitWebView* view = this->view();
  switch (command) {
    case BrowserCommand::find:
      find_bar_.open();
      break;
    case BrowserCommand::find_next:
      find_bar_.find_next();
      break;
    case BrowserCommand::find_previous:
      find_bar_.find_previous();
      break;
    case BrowserCommand::dismiss:
      // The bar the keyboard is in; from the page, the find bar, else the page's load.
      if (downloads_.has_focus()) {
        downloads_.set_open(false, true);
      } else if (find_bar_.is_open()) {
        find_bar_.close();
      } else {
        webkit_web_view_stop_loading(view);
      }
      break;
    // Reloads and history moves are navigations: the navigation policy and the guard
    // decide them as any other.
    case BrowserCommand::reload:
      webkit_web_view_reload(view);
      break;
    case BrowserCommand::reload_bypassing_cache:
      webkit_web_view_reload_bypass_cache(view);
      break;
    case BrowserCommand::back:
      if (webkit_web_view_can_go_back(view)) webkit_web_view_go_back(view);
      break;
    case BrowserCommand::forward:
      if (webkit_web_view_can_go_forward(view)) webkit_web_view_go_forward(view);
      break;
    case BrowserCommand::print: {
      // The user's own request: the desktop's print dialog for the page, as the page's
      // print() opens it, without going through the checks for prints pages start.
      g_autoptr(WebKitPrintOperation) operation = webkit_print_operation_new(view);
      webkit_print_operation_run_dialog(operation, window_);
      break;
    }
    case BrowserCommand::toggle_downloads:
      downloads_.toggle();
      break;
    case BrowserCommand::keep_from_toolkit:
      break;  // taken by the window's guard before anything else
  }
}

BrowserView& BrowserView::attach(Description description) {
  GtkWindow* window = description.window;
  auto* owner = new BrowserView(std::move(description));
  gtk_window_set_child(window, GTK_WIDGET(owner->overlay()));
  g_object_set_data_full(G_OBJECT(window), owner_key, owner, delete_owner);
  // Object data would stay until the window is finalized, whenever its last reference
  // goes; the owner goes when the window is destroyed, while the toolkit is still up.
  g_signal_connect_data(window, "destroy", G_CALLBACK(on_window_destroy), nullptr, nullptr,
                        G_CONNECT_DEFAULT);
  return *owner;
}

BrowserView* BrowserView::of(GtkWindow* window) {
  return static_cast<BrowserView*>(g_object_get_data(G_OBJECT(window), owner_key));
}

BrowserView* BrowserView::of(WebKitWebView* view) {
  GtkRoot* root = gtk_widget_get_root(GTK_WIDGET(view));
  if (root == nullptr || !GTK_IS_WINDOW(root)) return nullptr;
  BrowserView* owner = of(GTK_WINDOW(root));
  return owner != nullptr && owner->view() == view ? owner : nullptr;
}

void BrowserView::on_window_destroy(GtkWidget* window, gpointer /*data*/) {
  g_object_set_data(G_OBJECT(window), owner_key, nullptr);
}

// A page's close request that the engine honours removes the web view only; the window
// stays, empty, until the user closes it.
void BrowserView::on_close(WebKitWebView* /*view*/, gpointer self) {
  GtkWindow* window = static_cast<BrowserView*>(self)->window_;
  g_idle_add_full(G_PRIORITY_DEFAULT, remove_window_content, g_object_ref(window),
                  g_object_unref);
}

// The engine shows the notification through the desktop's notification service; a click
// on it brings the window forward as well as telling the page.
gboolean BrowserView::on_show_notification(WebKitWebView* /*view*/,
                                           WebKitNotification* notification, gpointer self) {
  g_signal_connect_object(notification, "clicked", G_CALLBACK(on_notification_clicked),
                          static_cast<BrowserView*>(self)->window_, G_CONNECT_DEFAULT);
  return FALSE;
}

// Assistive tools name the view after the page it shows, or after its window while the
// page has no title.
void BrowserView::name_after_page(WebKitWebView* view, GParamSpec* /*title*/, gpointer self) {
  const char* name = webkit_web_view_get_title(view);
  if (name == nullptr || *name == '\0') {
    name = gtk_window_get_title(static_cast<BrowserView*>(self)->window_);
  }
  gtk_accessible_update_property(GTK_ACCESSIBLE(view), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                 name != nullptr ? name : "", -1);
}

}  // namespace tessaly::host::gtk
