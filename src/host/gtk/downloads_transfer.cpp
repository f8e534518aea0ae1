/*
 * Follows one download from `attach` to its end: `attach` connects the engine's signals,
 * `decide-destination` either reserves a name in the downloads folder or opens a save chooser,
 * `received-data` updates the progress, and `failed` or `finished` ends it. `end` is the only
 * place the state leaves running; it calls `changed_` and then `ended_`. The state shared by these
 * paths is `download_`, `state_`, `destination_` and `reserved_`. Every end other than finished
 * removes what the attempt left on disk.
 */
#include "host/gtk/downloads_transfer.hpp"

#include <utility>

#include "host/download_files.hpp"
#include "host/gtk/downloads_file_actions.hpp"

namespace tessaly::host::gtk {
namespace {

namespace fs = std::filesystem;

// Monotonic, so a change of the wall clock cannot skew the rate or the time left.
double seconds_now() { return static_cast<double>(g_get_monotonic_time()) / 1e6; }

// A null error gives unknown. For example, a destination error whose message is "No space left on
// device" gives no_space.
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
        // "ermission" matches both "Permission" and "permission".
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

}  // namespace

DownloadTransfer::DownloadTransfer(GtkWindow* window, std::function<void()> changed,
                                   std::function<void()> ended)
    : window_(window), changed_(std::move(changed)), ended_(std::move(ended)) {}

// The chooser goes first, so its answer cannot reach a transfer that is being torn down. A
// download that still runs is cancelled and its files removed.
DownloadTransfer::~DownloadTransfer() {
  drop_chooser();
  let_go_of_download();
}

// Only a running download is cancelled and cleaned up here; one that already ended was cleaned up
// by `end` or `on_finished`.
void DownloadTransfer::let_go_of_download() {
  if (!download_) return;
  const bool running = state_ == DownloadState::running;
  stop_engine(running);
  if (running) remove_leftovers();
}

// The signals are disconnected before the cancel, so its failure never reaches `on_failed`. After
// the reset, later calls return at once.
void DownloadTransfer::stop_engine(bool cancel) {
  if (!download_) return;
  // Nobody hears of this attempt's end: the engine reports a cancel as a failure.
  destination_decided_.disconnect();
  data_received_.disconnect();
  download_failed_.disconnect();
  download_finished_.disconnect();
  if (cancel) webkit_download_cancel(download_.get());
  download_.reset();
}

// The answer signal is disconnected first, so nothing the dialog emits while it is destroyed
// reaches this transfer.
void DownloadTransfer::drop_chooser() {
  if (!chooser_) return;
  chooser_answered_.disconnect();
  gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(chooser_.get()));
  chooser_.reset();
}

// `reserved_` says whether the file at `destination_` was created by this program. It is cleared
// afterwards, so each reservation is handed over once.
void DownloadTransfer::remove_leftovers() {
  discard_unfinished_download(destination_, engine_partial_suffix, reserved_);
  reserved_ = false;
}

// Every per-attempt field is reset, so the same transfer can be attached again for a retry.
// `rate_.add(0, 0)` seeds the rate with zero bytes at time zero; later samples are measured from
// `started_`.
void DownloadTransfer::attach(WebKitDownload* download, bool ask_where) {
  let_go_of_download();
  ask_where_ = ask_where;
  download_ = GObjectRef<WebKitDownload>::retain(download);
  state_ = DownloadState::running;
  cancelled_by_user_ = false;
  failure_ = DownloadFailure::unknown;
  done_ = 0;
  total_.reset();
  rate_ = TransferRate{};
  throttle_ = UpdateThrottle{};
  destination_.clear();
  reserved_ = false;
  started_ = seconds_now();
  rate_.add(0, 0);
  destination_decided_ = SignalConnection(download, "decide-destination",
                                          G_CALLBACK(on_decide_destination), this);
  data_received_ =
      SignalConnection(download, "received-data", G_CALLBACK(on_received_data), this);
  download_failed_ = SignalConnection(download, "failed", G_CALLBACK(on_failed), this);
  download_finished_ = SignalConnection(download, "finished", G_CALLBACK(on_finished), this);
}

// `cancelled_by_user_` is set before the engine's cancel, so a failure the engine reports is taken
// as a cancel. `end` runs here at once, and its guard turns any later `end` from `on_failed` into
// a no-op.
void DownloadTransfer::cancel() {
  if (!download_ || state_ != DownloadState::running) return;
  cancelled_by_user_ = true;
  drop_chooser();
  webkit_download_cancel(download_.get());
  end(DownloadState::cancelled, DownloadFailure::unknown);
}

// True once a known total has been received, or once the destination has a non-empty file and no
// partial file beside it. For example, with a total of 1000 and 1000 bytes done, it is true while
// the engine is still moving its file. A missing destination file fails `file_size` and gives
// false.
bool DownloadTransfer::finishing() const {
  if (state_ != DownloadState::running) return false;
  if (total_ && done_ >= *total_) return true;
  if (destination_.empty()) return false;
  // The engine writes beside the destination and moves its file over it at the end.
  std::error_code error;
  fs::path partial = destination_;
  partial += engine_partial_suffix;
  const auto size = fs::file_size(destination_, error);
  return !error && size > 0 && !fs::exists(partial, error) && !error;
}

DownloadSnapshot DownloadTransfer::snapshot() const {
  return {.name = name_,
          .state = state_,
          .done = done_,
          .total = total_,
          .bytes_per_second = rate_.bytes_per_second(),
          .seconds_left = rate_.seconds_left(done_, total_),
          .failure = failure_,
          .note = {}};
}

// The guard makes this a single transition: a second report of the same end changes nothing.
// `changed_` runs before `ended_`, so the row shows the final state before the end is handled.
void DownloadTransfer::end(DownloadState how, DownloadFailure why) {
  if (state_ != DownloadState::running) return;
  state_ = how;
  failure_ = why;
  if (how != DownloadState::finished) remove_leftovers();
  changed_();
  ended_();
}

// `end` comes first so the state is failed; `stop_engine` then disconnects, so the engine's own
// failure report from the cancel goes unheard.
void DownloadTransfer::cancel_quietly(DownloadFailure why) {
  end(DownloadState::failed, why);
  // It waits for a destination, which it will not get.
  stop_engine(true);
}

void DownloadTransfer::set_destination(const fs::path& path, bool we_reserved) {
  destination_ = path;
  reserved_ = we_reserved;
  name_ = path.filename().string();
  // The file there is this program's empty reservation, or one the user chose to replace.
  webkit_download_set_allow_overwrite(download_.get(), TRUE);
  webkit_download_set_destination(download_.get(), path.c_str());
  changed_();
}

// No reservation means no free name could be found in the folder.
void DownloadTransfer::save_in_downloads_folder(const std::string& file_name) {
  auto reserved = reserve_in_downloads_folder(file_name);
  if (!reserved) {
    // Left to itself the engine would pick a name of its own, which may be taken.
    cancel_quietly(DownloadFailure::no_free_name);
    return;
  }
  set_destination(*reserved, true);
}

// The chooser opens in the downloads folder with the suggested name filled in. An error from
// creating the folder is not acted on. Its answer comes to `on_chooser_response`.
void DownloadTransfer::ask_where_to_save(const std::string& file_name) {
  chooser_ = GObjectRef<GtkFileChooserNative>::adopt(gtk_file_chooser_native_new(
      "Save File", window_, GTK_FILE_CHOOSER_ACTION_SAVE, "_Save", "_Cancel"));
  GtkFileChooser* as_chooser = GTK_FILE_CHOOSER(chooser_.get());
  const fs::path folder = downloads_folder();
  std::error_code error;
  fs::create_directories(folder, error);
  g_autoptr(GFile) folder_file = g_file_new_for_path(folder.c_str());
  gtk_file_chooser_set_current_folder(as_chooser, folder_file, nullptr);
  gtk_file_chooser_set_current_name(as_chooser, file_name.c_str());
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser_.get()), TRUE);
  chooser_answered_ =
      SignalConnection(chooser_.get(), "response", G_CALLBACK(on_chooser_response), this);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser_.get()));
}

// A file without a local path counts as no choice. If the download was let go while the chooser
// was open, the answer is dropped. On no choice, `cancel_quietly` ends the transfer as failed; the
// state is then set to cancelled and the row is told once more.
void DownloadTransfer::on_chooser_response(GtkNativeDialog* dialog, int response, gpointer self) {
  auto& transfer = *static_cast<DownloadTransfer*>(self);
  std::optional<fs::path> chosen;
  if (response == GTK_RESPONSE_ACCEPT) {
    g_autoptr(GFile) file = gtk_file_chooser_get_file(GTK_FILE_CHOOSER(dialog));
    g_autofree char* path = file != nullptr ? g_file_get_path(file) : nullptr;
    if (path != nullptr) chosen = fs::path(path);
  }
  transfer.drop_chooser();
  if (!transfer.download_) return;
  if (!chosen) {
    transfer.cancelled_by_user_ = true;
    transfer.cancel_quietly(DownloadFailure::unknown);
    transfer.state_ = DownloadState::cancelled;
    transfer.changed_();
    return;
  }
  // The chooser confirmed replacing a file that is there; a name that is free is
  // claimed now, so that nothing else takes it while the download runs.
  const bool created = claim_chosen_file(*chosen);
  transfer.set_destination(*chosen, created);
}

// Returning TRUE stops further handlers, so the engine does not pick a destination of its own.
gboolean DownloadTransfer::on_decide_destination(WebKitDownload* /*download*/, gchar* suggested,
                                                 gpointer self) {
  static_cast<DownloadTransfer*>(self)->destination_asked(suggested);
  return TRUE;
}

// A null suggestion is passed on as an empty name.
void DownloadTransfer::destination_asked(const char* suggested) {
  const std::string file_name = download_file_name(suggested != nullptr ? suggested : "");
  name_ = file_name;
  if (ask_where_) {
    // Decided later: the download waits until the destination is set or it is cancelled.
    ask_where_to_save(file_name);
    changed_();
  } else {
    save_in_downloads_folder(file_name);
  }
}

// `done_` comes from the download's whole received length, not from this chunk. The total is read
// once from the content length, and 0 leaves it unknown. The rate is updated on every chunk, but
// the throttle limits how often `changed_` runs.
void DownloadTransfer::on_received_data(WebKitDownload* download, guint64 /*length*/,
                                        gpointer self) {
  auto& transfer = *static_cast<DownloadTransfer*>(self);
  transfer.done_ = webkit_download_get_received_data_length(download);
  const double now = seconds_now();
  transfer.rate_.add(now - transfer.started_, transfer.done_);
  if (!transfer.total_) {
    WebKitURIResponse* response = webkit_download_get_response(download);
    const guint64 length =
        response != nullptr ? webkit_uri_response_get_content_length(response) : 0;
    if (length > 0) transfer.total_ = length;
  }
  if (!transfer.throttle_.due(now)) return;
  transfer.changed_();
}

// The failure kind is recorded even for a cancel.
void DownloadTransfer::on_failed(WebKitDownload* /*download*/, GError* error, gpointer self) {
  auto& transfer = *static_cast<DownloadTransfer*>(self);
  const bool cancelled =
      transfer.cancelled_by_user_ ||
      g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER);
  transfer.end(cancelled ? DownloadState::cancelled : DownloadState::failed, failure_of(error));
}

// Setting the total to the bytes received makes the progress full even without a content length.
// Clearing `reserved_` keeps a later cleanup from removing the finished file.
void DownloadTransfer::on_finished(WebKitDownload* download, gpointer self) {
  auto& transfer = *static_cast<DownloadTransfer*>(self);
  if (transfer.state_ != DownloadState::running) {
    // After a failure the engine ends as well: its partial file is gone by now.
    transfer.remove_leftovers();
    return;
  }
  transfer.done_ = webkit_download_get_received_data_length(download);
  transfer.total_ = transfer.done_;
  transfer.reserved_ = false;  // the user's file from now on
  transfer.end(DownloadState::finished, DownloadFailure::unknown);
}

}  // namespace tessaly::host::gtk
