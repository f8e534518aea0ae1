#pragma once
// Where downloads go and what the user can do with a downloaded file: the Downloads
// folder, a free name in it, opening the file and showing it in its folder.

#include <gtk/gtk.h>

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tessaly::host::gtk {

// The engine writes a download into this file beside its destination and renames it at
// the end; a name is free only when this one is free too.
inline constexpr std::string_view engine_partial_suffix = ".wkdownload";

// XDG_DOWNLOAD_DIR from the user's user-dirs.dirs, else ~/Downloads.
[[nodiscard]] std::filesystem::path downloads_folder();

// An empty file under the first free alternative of `file_name` (already cleaned) in the
// Downloads folder, which is made when missing.
[[nodiscard]] std::expected<std::filesystem::path, std::string> reserve_in_downloads_folder(
    std::string_view file_name);

// Claims a name the user chose in a file chooser, so that nothing else takes it while the
// download runs: true when this program created the (empty) file, false when it was there
// (the chooser confirmed replacing it).
bool claim_chosen_file(const std::filesystem::path& file);

// What became of an action: whether the desktop did it. Called once, later, from the
// main loop; it must tolerate that whoever asked has gone.
using ActionDone = std::function<void(bool done)>;

// The file in the desktop's default application for its type, through GIO: never a
// shell, and nothing the file itself names is run.
void open_file(GtkWindow* window, const std::filesystem::path& file, ActionDone done);

// The file manager shows the folder with the file selected; without one on the session
// bus, the folder opens in the desktop's handler for folders.
void show_in_folder(const std::filesystem::path& file, ActionDone done);

// What opening the file would run, in words (see runnable_file_type), from its name and
// the type the desktop reads from its first bytes.
[[nodiscard]] std::optional<std::string> runnable_download(const std::filesystem::path& file);

}  // namespace tessaly::host::gtk
