#include "host/gtk/downloads_panel.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include "host/download_files.hpp"
#include "host/download_origin.hpp"
#include "host/download_progress.hpp"
#include "host/gtk/downloads_file_actions.hpp"
#include "host/local_origin.hpp"
#include "url/url.hpp"

namespace tessaly::host::gtk {
namespace {

std::string header_of(WebKitURIRequest* request, const char* name) {
  SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request);
  const char* value = headers != nullptr ? soup_message_headers_get_one(headers, name) : nullptr;
  return value != nullptr ? value : "";
}

}  // namespace

DownloadGestures::DownloadGestures(WebKitWebView* view)
    : decide_policy_(view, "decide-policy", G_CALLBACK(on_decide_policy), this) {}

gboolean DownloadGestures::on_decide_policy(WebKitWebView* /*view*/,
                                            WebKitPolicyDecision* decision,
                                            WebKitPolicyDecisionType type, gpointer self) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* address = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  static_cast<DownloadGestures*>(self)->gate_.note_navigation(
      address != nullptr ? address : "", webkit_navigation_action_is_user_gesture(action) != FALSE,
      g_get_monotonic_time());
  return FALSE;  // only looks: the view's navigation handler decides
}

// One row: a download and its attempts.
struct DownloadsPanel::Entry {
  DownloadsPanel& panel;
  std::string address;  // what Retry downloads again
  DownloadListRow row;
  DownloadTransfer transfer;  // after the row, which its callbacks show

  explicit Entry(DownloadsPanel& owner)
      : panel(owner),
        row({.cancel = [this] { panel.cancel(*this); },
             .open = [this] { panel.open(*this); },
             .show = [this] { panel.show_in_folder(*this); },
             .retry = [this] { panel.start_download(address, transfer.ask_where(), this); },
             .remove = [this] { panel.remove_entry(this); }}),
        transfer(owner.window_, [this] { panel.show(*this); },
                 [this] { panel.update_count(); }) {}
};

DownloadsPanel::DownloadsPanel(GtkWindow* window, WebKitWebView* view, GtkOverlay* overlay,
                               std::string domain, bool https_only,
                               const NavigationHandler* navigation_handler, DownloadGate& gate)
    : window_(window),
      view_(GObjectRef<WebKitWebView>::retain(view)),
      domain_(std::move(domain)),
      https_only_(https_only),
      navigation_handler_(navigation_handler),
      gate_(gate),
      list_(overlay, [this](bool open) { set_open(open, true); }),
      save_as_(GObjectRef<GSimpleAction>::adopt(
          g_simple_action_new("save-as", G_VARIANT_TYPE_STRING))),
      save_as_activated_(save_as_.get(), "activate", G_CALLBACK(on_save_as), this),
      context_menu_(view, "context-menu", G_CALLBACK(on_context_menu), this) {}

DownloadsPanel::~DownloadsPanel() = default;

void DownloadsPanel::set_open(bool open, bool take_focus) {
  list_.set_open(open);
  update_count();
  if (!take_focus) return;
  if (open) {
    // The newest row's first button, else the close button.
    list_.focus(entries_.empty() ? nullptr : entries_.front()->row.first_button());
  } else {
    gtk_widget_grab_focus(GTK_WIDGET(view_.get()));
  }
}

void DownloadsPanel::update_count() {
  const auto running = std::count_if(entries_.begin(), entries_.end(), [](const auto& entry) {
    return entry->transfer.state() == DownloadState::running;
  });
  list_.show_count(static_cast<unsigned>(running), !entries_.empty());
}

void DownloadsPanel::show(Entry& entry) {
  entry.row.show(describe_download(entry.transfer.snapshot()), entry.transfer.state());
}

void DownloadsPanel::remove_entry(Entry* entry) {
  const auto found = std::find_if(entries_.begin(), entries_.end(),
                                  [entry](const auto& held) { return held.get() == entry; });
  if (found == entries_.end()) return;
  list_.remove(entry->row);
  entries_.erase(found);
  update_count();
  if (is_open()) list_.focus_close_button();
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
  // A download refused is cancelled before it has a name or a row: a page must not fill
  // the folder, or the list.
  const DownloadRequest judged{
      .address = address,
      .asked_by_user = asked.has_value(),
      .from_service = download_asked_by_service(address, header_of(request, "Referer"), domain_,
                                                https_only_, local_content_scheme)};
  if (gate_.judge(judged, g_get_monotonic_time()) == DownloadVerdict::refuse) {
    webkit_download_cancel(download);
    return;
  }

  Entry* entry = asked && asked->retry_of != nullptr ? asked->retry_of : nullptr;
  if (entry == nullptr) {
    auto created = std::make_unique<Entry>(*this);
    entry = created.get();
    entry->transfer.set_name(download_file_name(address.substr(address.find_last_of('/') + 1)));
    list_.prepend(entry->row);
    entries_.insert(entries_.begin(), std::move(created));
  }
  entry->address = address;
  entry->transfer.attach(download, asked && asked->ask_where);
  show(*entry);
  set_open(true, false);
}

void DownloadsPanel::start_download(const std::string& address, bool ask_where, Entry* retry_of) {
  asked_.push_back({address, ask_where, retry_of});
  g_autoptr(WebKitDownload) download = webkit_web_view_download_uri(view_.get(), address.c_str());
}

void DownloadsPanel::cancel(Entry& entry) {
  if (entry.transfer.state() != DownloadState::running) return;
  entry.transfer.cancel();
  entry.row.focus_remove();
}

void DownloadsPanel::open(Entry& entry) {
  if (entry.transfer.state() == DownloadState::finished) {
    open_file(window_, entry.transfer.destination());
  }
}

void DownloadsPanel::show_in_folder(Entry& entry) {
  if (entry.transfer.state() == DownloadState::finished) {
    gtk::show_in_folder(entry.transfer.destination());
  }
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
  // A copy of the list: items are removed and inserted while it is walked.
  g_autoptr(GList) items = g_list_copy(webkit_context_menu_get_items(menu));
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
          webkit_context_menu_item_new_from_gaction(G_ACTION(panel.save_as_.get()),
                                                    replacement.label,
                                                    g_variant_new_string(address)),
          position);
      break;
    }
  }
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
