#include "host/gtk/downloads_panel.hpp"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <system_error>
#include <utility>

#include "host/download_files.hpp"
#include "host/download_origin.hpp"
#include "host/download_progress.hpp"
#include "host/local_origin.hpp"
#include "url/url.hpp"

namespace tessaly::host::gtk {
namespace {

namespace fs = std::filesystem;

// The engine writes a download into this file beside its destination and renames it at
// the end; a name is free only when this one is free too.
constexpr std::string_view engine_partial_suffix = ".wkdownload";
// How long a navigation's user action vouches for a download that follows it.
constexpr std::int64_t gesture_lifetime_us = 10'000'000;
constexpr std::size_t gestures_kept = 32;

double seconds_now() { return static_cast<double>(g_get_monotonic_time()) / 1e6; }

// XDG_DOWNLOAD_DIR from the user's user-dirs.dirs, else ~/Downloads.
fs::path downloads_folder() {
  if (const char* xdg = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
      xdg != nullptr && *xdg != '\0') {
    return xdg;
  }
  return fs::path(g_get_home_dir()) / "Downloads";
}

void open_folder(const std::string& folder_uri) {
  g_app_info_launch_default_for_uri_async(folder_uri.c_str(), nullptr, nullptr, nullptr, nullptr);
}

void on_show_items_done(GObject* bus, GAsyncResult* result, gpointer data) {
  std::unique_ptr<std::string> folder_uri(static_cast<std::string*>(data));
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, nullptr);
  if (reply != nullptr) {
    g_variant_unref(reply);
    return;
  }
  open_folder(*folder_uri);
}

// The file manager shows the folder with the file selected; without one on the session
// bus, the folder opens in the desktop's handler for folders.
void show_in_folder(const fs::path& file) {
  GFile* as_file = g_file_new_for_path(file.c_str());
  GFile* parent = g_file_get_parent(as_file);
  char* file_uri = g_file_get_uri(as_file);
  char* folder_uri = g_file_get_uri(parent);
  auto folder = std::make_unique<std::string>(folder_uri);
  g_free(folder_uri);
  g_object_unref(parent);
  g_object_unref(as_file);

  GApplication* application = g_application_get_default();
  GDBusConnection* bus =
      application != nullptr ? g_application_get_dbus_connection(application) : nullptr;
  if (bus == nullptr) {
    g_free(file_uri);
    open_folder(*folder);
    return;
  }
  const char* uris[] = {file_uri, nullptr};
  g_dbus_connection_call(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                         "org.freedesktop.FileManager1", "ShowItems",
                         g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
                         nullptr, on_show_items_done, folder.release());
  g_free(file_uri);
}

// The file in the desktop's default application for its type, through GIO: never a
// shell, and nothing the file itself names is run.
void open_file(GtkWindow* window, const fs::path& file) {
  GFile* as_file = g_file_new_for_path(file.c_str());
  char* uri = g_file_get_uri(as_file);
  GdkAppLaunchContext* launch =
      gdk_display_get_app_launch_context(gtk_widget_get_display(GTK_WIDGET(window)));
  g_app_info_launch_default_for_uri_async(uri, G_APP_LAUNCH_CONTEXT(launch), nullptr, nullptr,
                                          nullptr);
  g_object_unref(launch);
  g_free(uri);
  g_object_unref(as_file);
}

DownloadFailure failure_of(const GError* error) {
  if (error == nullptr) return DownloadFailure::unknown;
  if (error->domain == WEBKIT_DOWNLOAD_ERROR) {
    switch (error->code) {
      case WEBKIT_DOWNLOAD_ERROR_NETWORK:
        return DownloadFailure::connection;
      case WEBKIT_DOWNLOAD_ERROR_DESTINATION: {
        // The engine words the file system's error; its kind is all there is to go by.
        const std::string message = error->message != nullptr ? error->message : "";
        if (message.find("space") != std::string::npos) return DownloadFailure::no_space;
        if (message.find("ermission") != std::string::npos) return DownloadFailure::not_allowed;
        return DownloadFailure::cannot_save;
      }
      default:
        return DownloadFailure::unknown;
    }
  }
  if (error->domain == WEBKIT_NETWORK_ERROR) return DownloadFailure::connection;
  return DownloadFailure::unknown;
}

std::string header_of(WebKitURIRequest* request, const char* name) {
  SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request);
  const char* value = headers != nullptr ? soup_message_headers_get_one(headers, name) : nullptr;
  return value != nullptr ? value : "";
}

// `label` with its mnemonic; `name` without, for screen readers, which GTK 4.8 would
// otherwise give both ("_Open Open").
GtkWidget* flat_button(const char* label, const char* name, const char* description) {
  GtkWidget* button = gtk_button_new_with_mnemonic(label);
  gtk_widget_add_css_class(button, "flat");
  gtk_accessible_update_property(GTK_ACCESSIBLE(button), GTK_ACCESSIBLE_PROPERTY_LABEL, name,
                                 GTK_ACCESSIBLE_PROPERTY_DESCRIPTION, description, -1);
  // The label inside would still add its words ("Open Open").
  gtk_accessible_update_property(GTK_ACCESSIBLE(gtk_button_get_child(GTK_BUTTON(button))),
                                 GTK_ACCESSIBLE_PROPERTY_LABEL, "", -1);
  return button;
}

}  // namespace

// One row: a download and its attempts. The download object of the current attempt is
// held until the row goes; its handlers have the entry as data and go with the entry.
struct DownloadsPanel::Entry {
  DownloadsPanel* panel = nullptr;
  std::string address;  // what Retry downloads again
  bool ask_where = false;

  WebKitDownload* download = nullptr;
  std::vector<gulong> handlers;
  fs::path destination;
  bool reserved = false;  // the destination is an empty file this program created
  DownloadState state = DownloadState::running;
  DownloadFailure failure = DownloadFailure::unknown;
  bool cancelled_by_user = false;
  std::string name;
  std::uint64_t done = 0;
  std::optional<std::uint64_t> total;
  TransferRate rate;
  UpdateThrottle throttle;
  double started = 0;
  GtkFileChooserNative* chooser = nullptr;

  GtkWidget* row = nullptr;
  GtkWidget* name_label = nullptr;
  GtkWidget* bar = nullptr;
  GtkWidget* progress_label = nullptr;
  GtkWidget* detail_label = nullptr;
  GtkWidget* cancel = nullptr;
  GtkWidget* open = nullptr;
  GtkWidget* show = nullptr;
  GtkWidget* retry = nullptr;
  GtkWidget* remove = nullptr;

  Entry() = default;
  Entry(const Entry&) = delete;
  Entry& operator=(const Entry&) = delete;
  ~Entry() {
    drop_chooser();
    // A download still running when its row goes (the window closed) ends with it, and
    // leaves nothing behind.
    let_go_of_download();
    if (row != nullptr) g_object_unref(row);
  }

  void let_go_of_download() {
    if (download == nullptr) return;
    for (gulong handler : handlers) g_signal_handler_disconnect(download, handler);
    handlers.clear();
    const bool running = state == DownloadState::running;
    if (running) webkit_download_cancel(download);
    g_object_unref(std::exchange(download, nullptr));
    if (running) remove_leftovers();
  }

  void drop_chooser() {
    if (chooser == nullptr) return;
    g_signal_handlers_disconnect_by_data(chooser, this);
    gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(chooser));
    g_object_unref(std::exchange(chooser, nullptr));
  }

  void remove_leftovers() {
    discard_unfinished_download(destination, engine_partial_suffix, reserved);
    reserved = false;
  }

  void attach(WebKitDownload* attempt) {
    let_go_of_download();
    download = WEBKIT_DOWNLOAD(g_object_ref(attempt));
    state = DownloadState::running;
    cancelled_by_user = false;
    failure = DownloadFailure::unknown;
    done = 0;
    total.reset();
    rate = TransferRate{};
    throttle = UpdateThrottle{};
    destination.clear();
    reserved = false;
    started = seconds_now();
    rate.add(0, 0);
    handlers = {
        g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), this),
        g_signal_connect(download, "received-data", G_CALLBACK(on_received_data), this),
        g_signal_connect(download, "failed", G_CALLBACK(on_failed), this),
        g_signal_connect(download, "finished", G_CALLBACK(on_finished), this),
    };
  }

  void update_row() {
    const DownloadRow view = describe_download({.name = name,
                                                .state = state,
                                                .done = done,
                                                .total = total,
                                                .bytes_per_second = rate.bytes_per_second(),
                                                .seconds_left = rate.seconds_left(done, total),
                                                .failure = failure});
    gtk_label_set_text(GTK_LABEL(name_label), view.name.c_str());
    gtk_widget_set_visible(bar, view.shows_bar);
    if (view.fraction) {
      gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(bar), *view.fraction);
    } else if (view.shows_bar) {
      gtk_progress_bar_pulse(GTK_PROGRESS_BAR(bar));
    }
    gtk_label_set_text(GTK_LABEL(progress_label), view.progress_text.c_str());
    gtk_widget_set_visible(progress_label, !view.progress_text.empty());
    gtk_label_set_text(GTK_LABEL(detail_label), view.detail_text.c_str());
    gtk_widget_set_visible(cancel, view.can_cancel);
    gtk_widget_set_visible(open, view.can_open);
    gtk_widget_set_visible(show, view.can_open);
    gtk_widget_set_visible(retry, view.can_retry);
    gtk_widget_set_visible(remove, state != DownloadState::running);
    // What a screen reader says for the row and its bar: the name, then where it stands.
    const std::string status =
        view.progress_text.empty() ? view.detail_text : view.progress_text + ", " + view.detail_text;
    gtk_accessible_update_property(GTK_ACCESSIBLE(row), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                   view.name.c_str(), GTK_ACCESSIBLE_PROPERTY_DESCRIPTION,
                                   status.c_str(), -1);
    gtk_accessible_update_property(GTK_ACCESSIBLE(bar), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                   ("Progress of " + view.name).c_str(),
                                   GTK_ACCESSIBLE_PROPERTY_VALUE_TEXT, status.c_str(), -1);
  }

  void end(DownloadState how, DownloadFailure why) {
    if (state != DownloadState::running) return;
    state = how;
    failure = why;
    if (how != DownloadState::finished) remove_leftovers();
    update_row();
    panel->update_badge();
  }

  void set_destination(const fs::path& path, bool we_reserved) {
    destination = path;
    reserved = we_reserved;
    name = path.filename().string();
    // The file there is this program's empty reservation, or one the user chose to replace.
    webkit_download_set_allow_overwrite(download, TRUE);
    webkit_download_set_destination(download, path.c_str());
    update_row();
  }

  void save_in_downloads_folder(const std::string& file_name) {
    const fs::path folder = downloads_folder();
    std::error_code error;
    fs::create_directories(folder, error);
    auto reserved_path = reserve_download_file(folder, file_name, engine_partial_suffix);
    if (!reserved_path) {
      cancel_quietly(DownloadFailure::no_free_name);
      return;
    }
    set_destination(*reserved_path, true);
  }

  void cancel_quietly(DownloadFailure why) {
    end(DownloadState::failed, why);
    let_go_of_download();
  }

  void ask_where_to_save(const std::string& file_name) {
    chooser = gtk_file_chooser_native_new("Save File", panel->window_,
                                          GTK_FILE_CHOOSER_ACTION_SAVE, "_Save", "_Cancel");
    GtkFileChooser* as_chooser = GTK_FILE_CHOOSER(chooser);
    const fs::path folder = downloads_folder();
    std::error_code error;
    fs::create_directories(folder, error);
    GFile* folder_file = g_file_new_for_path(folder.c_str());
    gtk_file_chooser_set_current_folder(as_chooser, folder_file, nullptr);
    g_object_unref(folder_file);
    gtk_file_chooser_set_current_name(as_chooser, file_name.c_str());
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    g_signal_connect(chooser, "response", G_CALLBACK(on_chooser_response), this);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
  }

  static void on_chooser_response(GtkNativeDialog* dialog, int response, gpointer data) {
    auto& entry = *static_cast<Entry*>(data);
    std::optional<fs::path> chosen;
    if (response == GTK_RESPONSE_ACCEPT) {
      if (GFile* file = gtk_file_chooser_get_file(GTK_FILE_CHOOSER(dialog)); file != nullptr) {
        if (char* path = g_file_get_path(file); path != nullptr) {
          chosen = fs::path(path);
          g_free(path);
        }
        g_object_unref(file);
      }
    }
    entry.drop_chooser();
    if (entry.download == nullptr) return;
    if (!chosen) {
      entry.cancelled_by_user = true;
      entry.cancel_quietly(DownloadFailure::unknown);
      entry.state = DownloadState::cancelled;
      entry.update_row();
      return;
    }
    // The chooser confirmed replacing a file that is there; a name that is free is
    // claimed now, so that nothing else takes it while the download runs.
    bool created = false;
    if (std::FILE* claimed = std::fopen(chosen->c_str(), "wbx"); claimed != nullptr) {
      std::fclose(claimed);
      created = true;
    }
    entry.set_destination(*chosen, created);
  }

  static gboolean on_decide_destination(WebKitDownload* /*download*/, gchar* suggested,
                                        gpointer data) {
    auto& entry = *static_cast<Entry*>(data);
    const std::string file_name = download_file_name(suggested != nullptr ? suggested : "");
    entry.name = file_name;
    if (entry.ask_where) {
      // Decided later: the download waits until the destination is set or it is cancelled.
      entry.ask_where_to_save(file_name);
      entry.update_row();
    } else {
      entry.save_in_downloads_folder(file_name);
    }
    return TRUE;
  }

  static void on_received_data(WebKitDownload* download, guint64 /*length*/, gpointer data) {
    auto& entry = *static_cast<Entry*>(data);
    entry.done = webkit_download_get_received_data_length(download);
    const double now = seconds_now();
    entry.rate.add(now - entry.started, entry.done);
    if (!entry.throttle.due(now)) return;
    if (!entry.total) {
      WebKitURIResponse* response = webkit_download_get_response(download);
      const guint64 length = response != nullptr ? webkit_uri_response_get_content_length(response) : 0;
      if (length > 0) entry.total = length;
    }
    entry.update_row();
  }

  static void on_failed(WebKitDownload* /*download*/, GError* error, gpointer data) {
    auto& entry = *static_cast<Entry*>(data);
    const bool cancelled =
        entry.cancelled_by_user ||
        g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER);
    entry.end(cancelled ? DownloadState::cancelled : DownloadState::failed, failure_of(error));
  }

  static void on_finished(WebKitDownload* download, gpointer data) {
    auto& entry = *static_cast<Entry*>(data);
    if (entry.state != DownloadState::running) {
      // After a failure the engine ends as well: its partial file is gone by now.
      entry.remove_leftovers();
      return;
    }
    entry.done = webkit_download_get_received_data_length(download);
    entry.total = entry.done;
    entry.reserved = false;  // the user's file from now on
    entry.end(DownloadState::finished, DownloadFailure::unknown);
  }

  static void on_cancel(GtkButton* /*button*/, gpointer data) {
    auto& entry = *static_cast<Entry*>(data);
    if (entry.download == nullptr || entry.state != DownloadState::running) return;
    entry.cancelled_by_user = true;
    entry.drop_chooser();
    webkit_download_cancel(entry.download);
    entry.end(DownloadState::cancelled, DownloadFailure::unknown);
    gtk_widget_grab_focus(entry.remove);
  }

  static void on_open(GtkButton* /*button*/, gpointer data) {
    auto& entry = *static_cast<Entry*>(data);
    if (entry.state == DownloadState::finished) open_file(entry.panel->window_, entry.destination);
  }

  static void on_show(GtkButton* /*button*/, gpointer data) {
    auto& entry = *static_cast<Entry*>(data);
    if (entry.state == DownloadState::finished) show_in_folder(entry.destination);
  }

  static void on_retry(GtkButton* /*button*/, gpointer data) {
    auto& entry = *static_cast<Entry*>(data);
    entry.panel->start_download(entry.address, entry.ask_where, &entry);
  }

  static void on_remove(GtkButton* /*button*/, gpointer data) {
    auto& entry = *static_cast<Entry*>(data);
    if (entry.state == DownloadState::running) return;
    entry.panel->remove_entry(&entry);
  }

  void build_row() {
    row = gtk_list_box_row_new();
    g_object_ref_sink(row);
    gtk_list_box_row_set_activatable(GTK_LIST_BOX_ROW(row), FALSE);
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
    gtk_widget_set_margin_start(box, 12);
    gtk_widget_set_margin_end(box, 12);
    gtk_widget_set_margin_top(box, 8);
    gtk_widget_set_margin_bottom(box, 8);

    name_label = gtk_label_new(nullptr);
    gtk_label_set_xalign(GTK_LABEL(name_label), 0);
    gtk_label_set_ellipsize(GTK_LABEL(name_label), PANGO_ELLIPSIZE_MIDDLE);
    gtk_widget_add_css_class(name_label, "heading");
    gtk_box_append(GTK_BOX(box), name_label);

    bar = gtk_progress_bar_new();
    gtk_progress_bar_set_pulse_step(GTK_PROGRESS_BAR(bar), 0.1);
    gtk_box_append(GTK_BOX(box), bar);

    progress_label = gtk_label_new(nullptr);
    gtk_label_set_xalign(GTK_LABEL(progress_label), 0);
    gtk_widget_add_css_class(progress_label, "caption");
    gtk_widget_add_css_class(progress_label, "numeric");
    gtk_box_append(GTK_BOX(box), progress_label);

    detail_label = gtk_label_new(nullptr);
    gtk_label_set_xalign(GTK_LABEL(detail_label), 0);
    gtk_label_set_wrap(GTK_LABEL(detail_label), TRUE);
    gtk_widget_add_css_class(detail_label, "caption");
    gtk_widget_add_css_class(detail_label, "dim-label");
    gtk_box_append(GTK_BOX(box), detail_label);

    GtkWidget* buttons = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 4);
    cancel = flat_button("_Cancel", "Cancel", "Stops the download and removes its file");
    open = flat_button("_Open", "Open", "Opens the file in its default application");
    show = flat_button("Show in _Folder", "Show in Folder", "Shows the file in its folder");
    retry = flat_button("_Retry", "Retry", "Starts the download again");
    remove = flat_button("Re_move", "Remove", "Removes the download from the list; the file stays");
    g_signal_connect(cancel, "clicked", G_CALLBACK(on_cancel), this);
    g_signal_connect(open, "clicked", G_CALLBACK(on_open), this);
    g_signal_connect(show, "clicked", G_CALLBACK(on_show), this);
    g_signal_connect(retry, "clicked", G_CALLBACK(on_retry), this);
    g_signal_connect(remove, "clicked", G_CALLBACK(on_remove), this);
    for (GtkWidget* button : {cancel, open, show, retry, remove}) {
      gtk_box_append(GTK_BOX(buttons), button);
    }
    gtk_box_append(GTK_BOX(box), buttons);
    gtk_list_box_row_set_child(GTK_LIST_BOX_ROW(row), box);
  }
};

DownloadsPanel::DownloadsPanel(GtkWindow* window, WebKitWebView* view, GtkOverlay* overlay,
                               std::string domain, bool https_only,
                               const NavigationHandler* navigation_handler)
    : window_(window),
      view_(view),
      overlay_(overlay),
      domain_(std::move(domain)),
      https_only_(https_only),
      navigation_handler_(navigation_handler) {
  g_object_ref(view_);
  build();

  // Ctrl+J before the page: no page key handling can keep the list from the user.
  keys_ = gtk_event_controller_key_new();
  gtk_event_controller_set_propagation_phase(keys_, GTK_PHASE_CAPTURE);
  g_signal_connect(keys_, "key-pressed", G_CALLBACK(on_key), this);
  gtk_widget_add_controller(GTK_WIDGET(window_), GTK_EVENT_CONTROLLER(g_object_ref(keys_)));

  save_as_ = g_simple_action_new("save-as", G_VARIANT_TYPE_STRING);
  g_signal_connect(save_as_, "activate", G_CALLBACK(on_save_as), this);
  g_signal_connect(view_, "context-menu", G_CALLBACK(on_context_menu), this);
  // The view's navigation handler answers every navigation and ends the signal's
  // emission, so the panel watches the emissions themselves: it only looks.
  policy_signal_ = g_signal_lookup("decide-policy", WEBKIT_TYPE_WEB_VIEW);
  policy_hook_ = g_signal_add_emission_hook(policy_signal_, 0, on_policy_emission, this, nullptr);
}

DownloadsPanel::~DownloadsPanel() {
  // Running downloads end with the window, and leave nothing behind.
  entries_.clear();
  // The view may have been disposed with its window already, its handlers with it.
  g_signal_handlers_disconnect_by_data(view_, this);
  g_signal_remove_emission_hook(policy_signal_, policy_hook_);
  g_signal_handlers_disconnect_by_data(save_as_, this);
  g_object_unref(save_as_);
  g_signal_handlers_disconnect_by_data(keys_, this);
  if (GtkWidget* owner = gtk_event_controller_get_widget(keys_); owner != nullptr) {
    gtk_widget_remove_controller(owner, keys_);
  }
  g_object_unref(keys_);
  g_signal_handlers_disconnect_by_data(close_button_, this);
  g_signal_handlers_disconnect_by_data(badge_, this);
  for (GtkWidget* widget : {panel_, list_, badge_, badge_label_, close_button_}) {
    g_object_unref(widget);
  }
  g_object_unref(view_);
}

namespace {

void on_close_clicked(GtkButton* /*button*/, gpointer self) {
  static_cast<DownloadsPanel*>(self)->set_open(false, true);
}

void on_badge_clicked(GtkButton* /*button*/, gpointer self) {
  static_cast<DownloadsPanel*>(self)->set_open(true, true);
}

GtkWidget* held(GtkWidget* widget) {
  g_object_ref_sink(widget);
  return widget;
}

}  // namespace

void DownloadsPanel::build() {
  panel_ = held(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0));
  gtk_widget_add_css_class(panel_, "background");
  gtk_widget_add_css_class(panel_, "frame");
  gtk_widget_set_halign(panel_, GTK_ALIGN_END);
  gtk_widget_set_valign(panel_, GTK_ALIGN_START);
  gtk_widget_set_margin_top(panel_, 12);
  gtk_widget_set_margin_end(panel_, 12);
  gtk_widget_set_size_request(panel_, 380, -1);
  gtk_accessible_update_property(GTK_ACCESSIBLE(panel_), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                 "Downloads", -1);

  GtkWidget* header = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
  gtk_widget_set_margin_start(header, 12);
  gtk_widget_set_margin_end(header, 6);
  gtk_widget_set_margin_top(header, 6);
  gtk_widget_set_margin_bottom(header, 6);
  GtkWidget* title = gtk_label_new("Downloads");
  gtk_widget_add_css_class(title, "title-4");
  gtk_widget_set_hexpand(title, TRUE);
  gtk_label_set_xalign(GTK_LABEL(title), 0);
  gtk_box_append(GTK_BOX(header), title);
  close_button_ = held(gtk_button_new_from_icon_name("window-close-symbolic"));
  gtk_widget_add_css_class(close_button_, "flat");
  gtk_widget_set_tooltip_text(close_button_, "Close (Ctrl+J)");
  gtk_accessible_update_property(GTK_ACCESSIBLE(close_button_), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                 "Close downloads", -1);
  g_signal_connect(close_button_, "clicked", G_CALLBACK(on_close_clicked), this);
  gtk_box_append(GTK_BOX(header), close_button_);
  gtk_box_append(GTK_BOX(panel_), header);
  gtk_box_append(GTK_BOX(panel_), gtk_separator_new(GTK_ORIENTATION_HORIZONTAL));

  list_ = held(gtk_list_box_new());
  gtk_list_box_set_selection_mode(GTK_LIST_BOX(list_), GTK_SELECTION_NONE);
  gtk_accessible_update_property(GTK_ACCESSIBLE(list_), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                 "Downloads of this session", -1);
  GtkWidget* scroller = gtk_scrolled_window_new();
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller), GTK_POLICY_NEVER,
                                 GTK_POLICY_AUTOMATIC);
  gtk_scrolled_window_set_propagate_natural_height(GTK_SCROLLED_WINDOW(scroller), TRUE);
  gtk_scrolled_window_set_max_content_height(GTK_SCROLLED_WINDOW(scroller), 420);
  gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(scroller), list_);
  gtk_box_append(GTK_BOX(panel_), scroller);
  gtk_widget_set_visible(panel_, FALSE);

  badge_ = held(gtk_button_new());
  GtkWidget* badge_box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 4);
  gtk_box_append(GTK_BOX(badge_box), gtk_image_new_from_icon_name("folder-download-symbolic"));
  badge_label_ = held(gtk_label_new(nullptr));
  gtk_widget_add_css_class(badge_label_, "numeric");
  gtk_box_append(GTK_BOX(badge_box), badge_label_);
  gtk_button_set_child(GTK_BUTTON(badge_), badge_box);
  gtk_widget_add_css_class(badge_, "osd");
  gtk_widget_set_halign(badge_, GTK_ALIGN_END);
  gtk_widget_set_valign(badge_, GTK_ALIGN_START);
  gtk_widget_set_margin_top(badge_, 12);
  gtk_widget_set_margin_end(badge_, 12);
  gtk_widget_set_tooltip_text(badge_, "Downloads (Ctrl+J)");
  g_signal_connect(badge_, "clicked", G_CALLBACK(on_badge_clicked), this);
  gtk_widget_set_visible(badge_, FALSE);

  gtk_overlay_add_overlay(overlay_, panel_);
  gtk_overlay_add_overlay(overlay_, badge_);
}

bool DownloadsPanel::is_open() const { return gtk_widget_get_visible(panel_) != FALSE; }

void DownloadsPanel::set_open(bool open, bool take_focus) {
  gtk_widget_set_visible(panel_, open);
  update_badge();
  if (!take_focus) return;
  if (open) {
    // The newest row's first button, else the close button.
    GtkWidget* target = close_button_;
    if (!entries_.empty()) {
      Entry& newest = *entries_.front();
      for (GtkWidget* button : {newest.cancel, newest.open, newest.retry, newest.remove}) {
        if (gtk_widget_get_visible(button)) {
          target = button;
          break;
        }
      }
    }
    gtk_widget_grab_focus(target);
  } else {
    gtk_widget_grab_focus(GTK_WIDGET(view_));
  }
}

void DownloadsPanel::update_badge() {
  unsigned running = 0;
  for (const auto& entry : entries_) {
    if (entry->state == DownloadState::running) ++running;
  }
  const std::string count = running_badge(running);
  gtk_label_set_text(GTK_LABEL(badge_label_), count.c_str());
  gtk_widget_set_visible(badge_label_, !count.empty());
  const std::string name = running == 0 ? std::string("Downloads")
                                        : "Downloads, " + count + " running";
  gtk_accessible_update_property(GTK_ACCESSIBLE(badge_), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                 name.c_str(), -1);
  gtk_widget_set_visible(badge_, !is_open() && !entries_.empty());
}

void DownloadsPanel::remove_entry(Entry* entry) {
  const auto found = std::find_if(entries_.begin(), entries_.end(),
                                  [entry](const auto& held) { return held.get() == entry; });
  if (found == entries_.end()) return;
  gtk_list_box_remove(GTK_LIST_BOX(list_), entry->row);
  entries_.erase(found);
  update_badge();
  if (is_open()) gtk_widget_grab_focus(close_button_);
}

void DownloadsPanel::recent_navigation(WebKitNavigationAction* action) {
  if (!webkit_navigation_action_is_user_gesture(action)) return;
  const char* address = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (address == nullptr) return;
  if (gestures_.size() >= gestures_kept) gestures_.erase(gestures_.begin());
  gestures_.push_back({address, g_get_monotonic_time()});
}

bool DownloadsPanel::user_asked_for(const std::string& address) const {
  const std::int64_t now = g_get_monotonic_time();
  return std::any_of(gestures_.begin(), gestures_.end(), [&](const Gesture& gesture) {
    return gesture.address == address && now - gesture.when < gesture_lifetime_us;
  });
}

void DownloadsPanel::track(WebKitDownload* download) {
  WebKitURIRequest* request = webkit_download_get_request(download);
  const std::string address = webkit_uri_request_get_uri(request) != nullptr
                                  ? webkit_uri_request_get_uri(request)
                                  : "";
  std::optional<Asked> asked;
  if (auto found = std::find_if(asked_.begin(), asked_.end(),
                                [&](const Asked& a) { return a.address == address; });
      found != asked_.end()) {
    asked = std::move(*found);
    asked_.erase(found);
  }
  // A download nobody asked for, from a frame that is not the service's, is refused
  // before it has a name or a row: a page must not fill the folder, or the list.
  if (!asked && !user_asked_for(address) &&
      !download_asked_by_service(address, header_of(request, "Referer"), domain_, https_only_,
                                 local_content_scheme)) {
    webkit_download_cancel(download);
    return;
  }

  Entry* entry = asked && asked->retry_of != nullptr ? asked->retry_of : nullptr;
  if (entry == nullptr) {
    auto created = std::make_unique<Entry>();
    entry = created.get();
    entry->panel = this;
    entry->build_row();
    entry->name = download_file_name(address.substr(address.find_last_of('/') + 1));
    gtk_list_box_prepend(GTK_LIST_BOX(list_), entry->row);
    entries_.insert(entries_.begin(), std::move(created));
  }
  entry->address = address;
  entry->ask_where = asked && asked->ask_where;
  entry->attach(download);
  entry->update_row();
  set_open(true, false);
}

void DownloadsPanel::start_download(const std::string& address, bool ask_where, Entry* retry_of) {
  asked_.push_back({address, ask_where, retry_of});
  WebKitDownload* download = webkit_web_view_download_uri(view_, address.c_str());
  if (download != nullptr) g_object_unref(download);
}

gboolean DownloadsPanel::on_key(GtkEventControllerKey* /*controller*/, guint keyval,
                                guint /*keycode*/, GdkModifierType state, gpointer self) {
  auto& panel = *static_cast<DownloadsPanel*>(self);
  const auto modifiers = state & (GDK_CONTROL_MASK | GDK_SHIFT_MASK | GDK_ALT_MASK);
  if (modifiers == GDK_CONTROL_MASK && (keyval == GDK_KEY_j || keyval == GDK_KEY_J)) {
    panel.set_open(!panel.is_open(), true);
    return TRUE;
  }
  // Esc closes the panel while the keyboard is in it.
  if (keyval == GDK_KEY_Escape && modifiers == 0 && panel.is_open() &&
      gtk_widget_get_focus_child(panel.panel_) != nullptr) {
    panel.set_open(false, true);
    return TRUE;
  }
  return FALSE;
}

gboolean DownloadsPanel::on_policy_emission(GSignalInvocationHint* /*hint*/, guint count,
                                            const GValue* values, gpointer self) {
  auto& panel = *static_cast<DownloadsPanel*>(self);
  if (count < 3 || g_value_get_object(&values[0]) != panel.view_) return TRUE;
  if (g_value_get_enum(&values[2]) == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    auto* decision = WEBKIT_NAVIGATION_POLICY_DECISION(g_value_get_object(&values[1]));
    panel.recent_navigation(webkit_navigation_policy_decision_get_navigation_action(decision));
  }
  return TRUE;  // stays hooked
}

gboolean DownloadsPanel::on_context_menu(WebKitWebView* /*view*/, WebKitContextMenu* menu,
                                         WebKitHitTestResult* hit, gpointer self) {
  auto& panel = *static_cast<DownloadsPanel*>(self);
  struct Replacement {
    WebKitContextMenuAction engine_action;
    const char* label;
    const char* (*address)(WebKitHitTestResult*);
  };
  static constexpr Replacement replacements[] = {
      {WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK, "Save Link As\u2026",
       webkit_hit_test_result_get_link_uri},
      {WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK, "Save Image As\u2026",
       webkit_hit_test_result_get_image_uri},
      {WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_VIDEO_TO_DISK, "Save Video As\u2026",
       webkit_hit_test_result_get_media_uri},
      {WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_AUDIO_TO_DISK, "Save Audio As\u2026",
       webkit_hit_test_result_get_media_uri},
  };
  GList* items = g_list_copy(webkit_context_menu_get_items(menu));
  int position = -1;
  for (GList* item = items; item != nullptr; item = item->next) {
    ++position;
    auto* menu_item = static_cast<WebKitContextMenuItem*>(item->data);
    const WebKitContextMenuAction action = webkit_context_menu_item_get_stock_action(menu_item);
    for (const Replacement& replacement : replacements) {
      if (action != replacement.engine_action) continue;
      const char* address = replacement.address(hit);
      webkit_context_menu_remove(menu, menu_item);
      if (address == nullptr) break;
      webkit_context_menu_insert(
          menu,
          webkit_context_menu_item_new_from_gaction(G_ACTION(panel.save_as_), replacement.label,
                                                    g_variant_new_string(address)),
          position);
      break;
    }
  }
  g_list_free(items);
  return FALSE;  // the menu shows, with the items above in place of the engine's own
}

void DownloadsPanel::on_save_as(GSimpleAction* /*action*/, GVariant* parameter, gpointer self) {
  auto& panel = *static_cast<DownloadsPanel*>(self);
  const std::string address = g_variant_get_string(parameter, nullptr);
  const auto parsed = url::parse(address);
  if (!parsed) return;
  const std::string& scheme = parsed->scheme();
  if (scheme == "http" || scheme == "https") {
    // Decided as a click on the link would be: an outside address goes to the desktop
    // (the handler hands it out) and the program's own session never contacts its host.
    if (panel.navigation_handler_ != nullptr && *panel.navigation_handler_ &&
        !(*panel.navigation_handler_)(*parsed)) {
      return;
    }
  } else if (scheme != "data" && scheme != "blob" && scheme != local_content_scheme) {
    return;  // nothing this program can save
  }
  panel.start_download(address, true, nullptr);
}

}  // namespace tessaly::host::gtk
