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

// How long the list that a download opened stays after the last download finished.
constexpr guint close_after_s = 5;
// How long closing the window waits for downloads that have all their bytes to be moved
// into place, before it asks.
constexpr guint finishing_wait_ms = 2000;

std::string header_of(WebKitURIRequest* request, const char* name) {
  SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request);
  const char* value = headers != nullptr ? soup_message_headers_get_one(headers, name) : nullptr;
  return value != nullptr ? value : "";
}

}  // namespace

// At most this many of the page's downloads wait for the answer; the rest are refused.
constexpr std::size_t held_at_most = 20;

DownloadGestures::DownloadGestures(WebKitWebView* view)
    : decide_policy_(view, "decide-policy", G_CALLBACK(on_decide_policy), this),
      load_changed_(view, "load-changed", G_CALLBACK(on_load_changed), this) {}

void DownloadGestures::on_load_changed(WebKitWebView* /*view*/, WebKitLoadEvent event,
                                       gpointer self) {
  if (event == WEBKIT_LOAD_COMMITTED) static_cast<DownloadGestures*>(self)->gate_.new_page();
}

gboolean DownloadGestures::on_decide_policy(WebKitWebView* /*view*/,
                                            WebKitPolicyDecision* decision,
                                            WebKitPolicyDecisionType type, gpointer self) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* address = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  static_cast<DownloadGestures*>(self)->gate_.note_navigation(
      address != nullptr ? address : "", webkit_navigation_action_is_user_gesture(action) != FALSE,
      g_get_monotonic_time());
  return FALSE;  // only looks: the view's navigation handler decides
}

// A download the page started that waits for the user's answer, and the name the engine
// suggested when it asked where to save it meanwhile.
struct DownloadsPanel::Held {
  GObjectRef<WebKitDownload> download;
  SignalConnection destination;
  SignalConnection failure;
  std::optional<std::string> suggested;
  bool failed = false;  // the engine gave up on it while it waited

  explicit Held(WebKitDownload* waiting)
      : download(GObjectRef<WebKitDownload>::retain(waiting)),
        destination(waiting, "decide-destination", G_CALLBACK(on_destination), this),
        failure(waiting, "failed", G_CALLBACK(on_failed), this) {}
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  // Still waiting when it goes (refused, or the window closed): it never starts.
  ~Held() {
    if (download) webkit_download_cancel(download.get());
  }

  static gboolean on_destination(WebKitDownload* /*download*/, gchar* name, gpointer self) {
    static_cast<Held*>(self)->suggested = name != nullptr ? name : "";
    return TRUE;  // it waits
  }

  static void on_failed(WebKitDownload* /*download*/, GError* /*error*/, gpointer self) {
    static_cast<Held*>(self)->failed = true;
  }
};

// One row: a download and its attempts.
struct DownloadsPanel::Entry {
  DownloadsPanel& panel;
  std::string address;  // what Retry downloads again
  std::string note;     // what became of Open or Show in Folder, when it needs saying
  bool start_announced = false;
  // Held by the entry alone: the desktop's late answers find it gone once it is.
  std::shared_ptr<bool> alive = std::make_shared<bool>(true);
  DownloadListRow row;
  DownloadTransfer transfer;  // after the row, which its callbacks show

  explicit Entry(DownloadsPanel& owner)
      : panel(owner),
        row({.cancel = [this] { panel.cancel(*this); },
             .open = [this] { panel.open(*this); },
             .show = [this] { panel.show_in_folder(*this); },
             .retry =
                 [this] {
                   panel.engaged();
                   panel.start_download(address, transfer.ask_where(), this);
                 },
             .remove = [this] { panel.remove_entry(this); }}),
        transfer(owner.window_, [this] { panel.show(*this); }, [this] { panel.ended(*this); }) {}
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
      list_(overlay, [this] { set_open(false, true); }),
      close_requested_(window, "close-request", G_CALLBACK(on_close_request), this),
      save_as_(GObjectRef<GSimpleAction>::adopt(
          g_simple_action_new("save-as", G_VARIANT_TYPE_STRING))),
      save_as_activated_(save_as_.get(), "activate", G_CALLBACK(on_save_as), this),
      context_menu_(view, "context-menu", G_CALLBACK(on_context_menu), this) {}

DownloadsPanel::~DownloadsPanel() = default;

void DownloadsPanel::set_open(bool open, bool take_focus) {
  opened_by_download_ = false;
  close_later_.reset();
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

unsigned DownloadsPanel::running() const {
  return static_cast<unsigned>(std::count_if(entries_.begin(), entries_.end(), [](const auto& entry) {
    return entry->transfer.state() == DownloadState::running;
  }));
}

void DownloadsPanel::update_count() {
  const unsigned running = this->running();
  list_.show_count(running);
  if (running > 0 || !opened_by_download_ || failure_seen_ || !is_open()) {
    close_later_.reset();
  } else if (!close_later_) {
    close_later_ = LoopSource(g_timeout_add_seconds(close_after_s, on_close_later, this));
  }
}

gboolean DownloadsPanel::on_close_later(gpointer self) {
  auto& panel = *static_cast<DownloadsPanel*>(self);
  panel.close_later_.ended();
  // The keyboard in the list is the user's turn to it.
  if (panel.list_.has_focus()) {
    panel.opened_by_download_ = false;
    return G_SOURCE_REMOVE;
  }
  panel.list_.set_open(false);
  panel.opened_by_download_ = false;
  panel.update_count();
  return G_SOURCE_REMOVE;
}

gboolean DownloadsPanel::on_close_request(GtkWindow* /*window*/, gpointer self) {
  auto& panel = *static_cast<DownloadsPanel*>(self);
  if (panel.running() == 0) return FALSE;
  if (panel.close_question_) {
    panel.close_question_->present();
    return TRUE;
  }
  if (panel.close_when_finished_) return TRUE;
  // Downloads that have every byte are only waiting for the engine's word that they
  // finished: the window closes once it came, unless that takes longer than a moment.
  if (std::all_of(panel.entries_.begin(), panel.entries_.end(), [](const auto& entry) {
        return entry->transfer.state() != DownloadState::running || entry->transfer.finishing();
      })) {
    panel.close_when_finished_ =
        LoopSource(g_timeout_add(finishing_wait_ms, on_finishing_overdue, self));
    return TRUE;
  }
  panel.ask_before_closing();
  return TRUE;  // the window stays until the user answers
}

gboolean DownloadsPanel::on_finishing_overdue(gpointer self) {
  auto& panel = *static_cast<DownloadsPanel*>(self);
  panel.close_when_finished_.ended();
  if (panel.running() > 0) panel.ask_before_closing();
  return G_SOURCE_REMOVE;
}

gboolean DownloadsPanel::on_close_now(gpointer self) {
  auto& panel = *static_cast<DownloadsPanel*>(self);
  panel.close_now_.ended();
  // The window, and this panel with it, goes now: nothing may follow.
  gtk_window_close(panel.window_);
  return G_SOURCE_REMOVE;
}

void DownloadsPanel::ask_before_closing() {
  const unsigned count = running();
  const std::string question =
      count == 1 ? std::string("A download is still running. Cancel it and close?")
                 : std::to_string(count) + " downloads are still running. Cancel them and close?";
  const std::string detail =
      count == 1 ? std::string("Closing cancels it and removes its unfinished file: nothing "
                               "half-written stays in your Downloads folder.")
                 : std::string("Closing cancels them and removes their unfinished files: nothing "
                               "half-written stays in your Downloads folder.");
  close_question_ = std::make_unique<DownloadQuestion>(
      window_, "Download in Progress", question, detail,
      std::vector<DownloadQuestion::Choice>{{"_Keep Waiting", "Keep Waiting", GTK_RESPONSE_CANCEL},
                                            {"_Close", "Close", GTK_RESPONSE_ACCEPT}},
      GTK_RESPONSE_CANCEL, [this](int response) {
        close_question_.reset();
        if (response != GTK_RESPONSE_ACCEPT) return;  // Keep Waiting, Esc
        for (const auto& entry : entries_) entry->transfer.cancel();
        // The window, and this panel with it, goes now: nothing may follow.
        gtk_window_close(window_);
      });
}

void DownloadsPanel::ended(const Entry& entry) {
  const DownloadSnapshot snapshot = entry.transfer.snapshot();
  switch (snapshot.state) {
    case DownloadState::finished:
      list_.announce("Download finished: " + snapshot.name);
      break;
    case DownloadState::failed:
      list_.announce("Download failed: " + snapshot.name + ". " + failure_reason(snapshot.failure));
      failure_seen_ = true;
      break;
    case DownloadState::cancelled:
    case DownloadState::running:
      break;  // the user's own doing
  }
  if (close_when_finished_ && running() == 0) {
    close_when_finished_.reset();
    // Once the engine's signal is over.
    close_now_ = LoopSource(g_idle_add(on_close_now, this));
  }
  update_count();
}

void DownloadsPanel::engaged() {
  opened_by_download_ = false;
  close_later_.reset();
}

void DownloadsPanel::show(Entry& entry) {
  DownloadSnapshot snapshot = entry.transfer.snapshot();
  // Told once its file has a name: the server's or the user's, not the address's.
  if (!entry.start_announced && !entry.transfer.destination().empty()) {
    entry.start_announced = true;
    list_.announce("Download started: " + snapshot.name);
  }
  snapshot.note = entry.note;
  entry.row.show(describe_download(snapshot), entry.transfer.state());
  list_.fit_rows();
}

ActionDone DownloadsPanel::say_if_undone(Entry& entry, std::string failure) {
  std::weak_ptr<bool> alive = entry.alive;
  return [this, &entry, alive = std::move(alive), failure = std::move(failure)](bool done) {
    if (done || alive.expired()) return;
    entry.note = failure;
    show(entry);
  };
}

void DownloadsPanel::remove_entry(Entry* entry) {
  const auto found = std::find_if(entries_.begin(), entries_.end(),
                                  [entry](const auto& held) { return held.get() == entry; });
  if (found == entries_.end()) return;
  engaged();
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
  switch (gate_.judge(judged, g_get_monotonic_time())) {
    case DownloadVerdict::start:
      begin(download, asked, nullptr);
      return;
    case DownloadVerdict::ask:
      hold(download);
      ask_about_several();
      return;
    case DownloadVerdict::wait:
      hold(download);
      return;
    case DownloadVerdict::refuse:
      webkit_download_cancel(download);
      return;
  }
}

void DownloadsPanel::begin(WebKitDownload* download, const std::optional<Asked>& asked,
                           const char* suggested) {
  WebKitURIRequest* request = webkit_download_get_request(download);
  const std::string address = webkit_uri_request_get_uri(request) != nullptr
                                  ? webkit_uri_request_get_uri(request)
                                  : "";
  Entry* entry = asked && asked->retry_of != nullptr ? asked->retry_of : nullptr;
  if (entry == nullptr) {
    auto created = std::make_unique<Entry>(*this);
    entry = created.get();
    entry->transfer.set_name(download_file_name(address.substr(address.find_last_of('/') + 1)));
    list_.prepend(entry->row);
    entries_.insert(entries_.begin(), std::move(created));
  }
  entry->address = address;
  entry->note.clear();
  entry->transfer.attach(download, asked && asked->ask_where);
  if (suggested != nullptr) entry->transfer.destination_asked(suggested);
  entry->start_announced = false;
  show(*entry);
  if (!is_open()) {
    set_open(true, false);
    opened_by_download_ = true;
    failure_seen_ = false;
  }
  update_count();
}

void DownloadsPanel::hold(WebKitDownload* download) {
  if (held_.size() >= held_at_most) {
    webkit_download_cancel(download);
    return;
  }
  held_.push_back(std::make_unique<Held>(download));
}

void DownloadsPanel::ask_about_several() {
  const char* page = webkit_web_view_get_uri(view_.get());
  const auto parsed = url::parse(page != nullptr ? page : "");
  const std::string site = parsed && !parsed->hostname().empty() ? parsed->hostname()
                                                                 : std::string("This page");
  several_question_ = std::make_unique<DownloadQuestion>(
      window_, "Download Several Files?", "Allow " + site + " to download several files?",
      "The page started " + std::to_string(DownloadGate::free_automatic_downloads + 1) +
          " downloads without you asking. If you block it, it downloads nothing more by "
          "itself until it is loaded again.",
      std::vector<DownloadQuestion::Choice>{{"_Block", "Block", GTK_RESPONSE_REJECT},
                                            {"_Allow", "Allow", GTK_RESPONSE_ACCEPT}},
      GTK_RESPONSE_REJECT, [this](int response) {
        several_question_.reset();
        // Esc and closing the question refuse too: allowing needs a deliberate choice.
        const bool allowed = response == GTK_RESPONSE_ACCEPT;
        gate_.answer(allowed);
        auto waiting = std::move(held_);
        if (!allowed) return;  // each held download is cancelled as it goes
        for (const auto& held : waiting) {
          if (held->failed) continue;
          held->destination.disconnect();
          held->failure.disconnect();
          const auto download = std::move(held->download);
          begin(download.get(), std::nullopt, held->suggested ? held->suggested->c_str() : nullptr);
        }
      });
}

void DownloadsPanel::start_download(const std::string& address, bool ask_where, Entry* retry_of) {
  asked_.push_back({address, ask_where, retry_of});
  g_autoptr(WebKitDownload) download = webkit_web_view_download_uri(view_.get(), address.c_str());
}

void DownloadsPanel::cancel(Entry& entry) {
  engaged();
  if (entry.transfer.state() != DownloadState::running) return;
  entry.transfer.cancel();
  entry.row.focus_remove();
}

void DownloadsPanel::open(Entry& entry) {
  engaged();
  if (entry.transfer.state() != DownloadState::finished) return;
  const std::filesystem::path& file = entry.transfer.destination();
  // Opening a program would run it: the user sees it in its folder and decides there.
  if (const auto runnable = runnable_download(file); runnable) {
    entry.note = "Not opened, as it is " + *runnable + ": shown in its folder instead";
    show(entry);
    gtk::show_in_folder(file, say_if_undone(entry, "Not opened, as it is " + *runnable +
                                                       "; its folder could not be shown"));
    return;
  }
  entry.note.clear();
  show(entry);
  open_file(window_, file,
            say_if_undone(entry, "Could not open: no application here opens this file"));
}

void DownloadsPanel::show_in_folder(Entry& entry) {
  engaged();
  if (entry.transfer.state() != DownloadState::finished) return;
  entry.note.clear();
  show(entry);
  gtk::show_in_folder(entry.transfer.destination(),
                      say_if_undone(entry, "Could not show its folder: no file manager here"));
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
