#pragma once
// One download as the engine runs it: where it is saved (a free name in the Downloads
// folder, or where the user chose), how far it got, and how it ended. A download that does
// not finish leaves nothing behind: neither the engine's partial file nor the empty file
// that held its name.

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "host/download_progress.hpp"
#include "host/glib/gobject_ref.hpp"

namespace tessaly::host::gtk {

class DownloadTransfer {
 public:
  // `changed` is called whenever what the row shows may have changed, `ended` once per
  // attempt when it finished, failed or was cancelled. `window` is the file chooser's parent.
  DownloadTransfer(GtkWindow* window, std::function<void()> changed, std::function<void()> ended);
  // A download still running when it goes (the window closed) ends with it.
  ~DownloadTransfer();
  DownloadTransfer(const DownloadTransfer&) = delete;
  DownloadTransfer& operator=(const DownloadTransfer&) = delete;

  // Takes over a new attempt (the first, or a retry): `ask_where` shows a file chooser when
  // the engine asks for the destination.
  void attach(WebKitDownload* download, bool ask_where);
  void cancel();  // by the user
  // The engine asked where to save before this took the download over (it was held).
  void destination_asked(const char* suggested);

  [[nodiscard]] DownloadState state() const { return state_; }
  // Every byte is in, or the file is in place already: only the engine's word that it
  // finished is still to come.
  [[nodiscard]] bool finishing() const;
  [[nodiscard]] const std::filesystem::path& destination() const { return destination_; }
  [[nodiscard]] bool ask_where() const { return ask_where_; }
  void set_name(std::string name) { name_ = std::move(name); }
  [[nodiscard]] DownloadSnapshot snapshot() const;

 private:
  void let_go_of_download();
  void stop_engine(bool cancel);
  void drop_chooser();
  void remove_leftovers();
  void end(DownloadState how, DownloadFailure why);
  void cancel_quietly(DownloadFailure why);
  void set_destination(const std::filesystem::path& path, bool we_reserved);
  void save_in_downloads_folder(const std::string& file_name);
  void ask_where_to_save(const std::string& file_name);

  static gboolean on_decide_destination(WebKitDownload* download, gchar* suggested,
                                        gpointer self);
  static void on_received_data(WebKitDownload* download, guint64 length, gpointer self);
  static void on_failed(WebKitDownload* download, GError* error, gpointer self);
  static void on_finished(WebKitDownload* download, gpointer self);
  static void on_chooser_response(GtkNativeDialog* dialog, int response, gpointer self);

  GtkWindow* window_;
  std::function<void()> changed_;
  std::function<void()> ended_;
  bool ask_where_ = false;

  GObjectRef<WebKitDownload> download_;
  SignalConnection destination_decided_;
  SignalConnection data_received_;
  SignalConnection download_failed_;
  SignalConnection download_finished_;
  std::filesystem::path destination_;
  bool reserved_ = false;  // the destination is an empty file this program created
  DownloadState state_ = DownloadState::running;
  DownloadFailure failure_ = DownloadFailure::unknown;
  bool cancelled_by_user_ = false;
  std::string name_;
  std::uint64_t done_ = 0;
  std::optional<std::uint64_t> total_;
  TransferRate rate_;
  UpdateThrottle throttle_;
  double started_ = 0;

  GObjectRef<GtkFileChooserNative> chooser_;
  SignalConnection chooser_answered_;
};

}  // namespace tessaly::host::gtk
