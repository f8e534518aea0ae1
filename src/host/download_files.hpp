#pragma once
// Names for downloaded files. A download never replaces or removes a file the user already
// has: it is saved under the first free name ("report.pdf", "report (1).pdf", ...).

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tessaly::host {

// The name a download is saved under, from the one the page or the server suggests: its
// last path component, without control characters, not hidden (a leading dot becomes
// "_"), at most `max_bytes` bytes of UTF-8 with its extension kept; "download" when
// nothing is left.
[[nodiscard]] std::string download_file_name(std::string_view suggested,
                                             std::size_t max_bytes = 200);

// The name's `number`th alternative: "report.pdf" -> "report (2).pdf",
// "backup.tar.gz" -> "backup (2).tar.gz", "README" -> "README (2)". Number 0 is the name.
[[nodiscard]] std::string numbered_file_name(std::string_view file_name, unsigned number);

// Creates an empty file in `folder` under the first of the name's alternatives that is
// free and returns its path. Creating it exclusively claims the name against every other
// writer; a name is free only when `name + sidecar_suffix` does not exist either, so a
// writer that keeps its partial data beside the file replaces nothing of the user's.
[[nodiscard]] std::expected<std::filesystem::path, std::string> reserve_download_file(
    const std::filesystem::path& folder, std::string_view file_name,
    std::string_view sidecar_suffix);

// Clears what a download that did not finish leaves in the folder: the writer's partial
// file beside `destination`, and the reservation itself when this program created it and
// it is still empty. A destination with data in it is the finished file, which the writer
// may have moved into place before anyone heard that it finished; it stays.
void discard_unfinished_download(const std::filesystem::path& destination,
                                 std::string_view sidecar_suffix, bool reserved);

// What a downloaded file is when opening it would run it, in words for its row ("a Windows
// program", "a desktop launcher", "a shell script", ...): by the name's extension (any
// case), else by the content type the desktop reads from its data. Nothing for documents,
// pictures, archives and every other type that opens in an application.
[[nodiscard]] std::optional<std::string> runnable_file_type(std::string_view file_name,
                                                            std::string_view content_type = {});

}  // namespace tessaly::host
