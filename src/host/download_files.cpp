#include "host/download_files.hpp"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

namespace tessaly::host {
namespace {

// Extensions that read as one: "archive.tar.gz" is numbered "archive (1).tar.gz".
constexpr std::array compound_extensions{".tar.gz", ".tar.bz2", ".tar.xz", ".tar.zst"};

std::size_t extension_start(std::string_view name) {
  for (std::string_view compound : compound_extensions) {
    if (name.size() > compound.size() && name.ends_with(compound)) {
      return name.size() - compound.size();
    }
  }
  const auto dot = name.rfind('.');
  // A name that is all extension ("_profile") has none.
  return dot == std::string_view::npos || dot == 0 ? name.size() : dot;
}

// Cuts `text` to at most `bytes` bytes without splitting a UTF-8 sequence.
std::string_view utf8_prefix(std::string_view text, std::size_t bytes) {
  if (text.size() <= bytes) return text;
  while (bytes > 0 && (static_cast<unsigned char>(text[bytes]) & 0xC0U) == 0x80U) --bytes;
  return text.substr(0, bytes);
}

}  // namespace

std::string download_file_name(std::string_view suggested, std::size_t max_bytes) {
  if (const auto slash = suggested.find_last_of("/\\"); slash != std::string_view::npos) {
    suggested = suggested.substr(slash + 1);
  }
  std::string name;
  for (char c : suggested) {
    if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) name += c;
  }
  while (!name.empty() && (name.back() == ' ' || name.back() == '.')) name.pop_back();
  while (!name.empty() && name.front() == ' ') name.erase(0, 1);
  if (name.empty()) return "download";
  if (name.front() == '.') name.front() = '_';

  if (name.size() > max_bytes) {
    const std::size_t dot = extension_start(name);
    const std::string extension = name.substr(dot);
    if (extension.size() * 2 < max_bytes) {
      name = std::string(utf8_prefix(std::string_view(name).substr(0, dot),
                                     max_bytes - extension.size())) +
             extension;
    } else {
      name = std::string(utf8_prefix(name, max_bytes));
    }
  }
  return name;
}

std::string numbered_file_name(std::string_view file_name, unsigned number) {
  if (number == 0) return std::string(file_name);
  const std::size_t dot = extension_start(file_name);
  return std::string(file_name.substr(0, dot)) + " (" + std::to_string(number) + ")" +
         std::string(file_name.substr(dot));
}

std::expected<std::filesystem::path, std::string> reserve_download_file(
    const std::filesystem::path& folder, std::string_view file_name,
    std::string_view sidecar_suffix) {
  constexpr unsigned attempts = 10'000;
  for (unsigned number = 0; number < attempts; ++number) {
    std::filesystem::path candidate = folder / numbered_file_name(file_name, number);
    std::error_code error;
    std::filesystem::path sidecar = candidate;
    sidecar += sidecar_suffix;
    if (std::filesystem::exists(std::filesystem::symlink_status(sidecar, error))) continue;
    // "x": fails if the name exists in any form, a dangling symbolic link included.
    std::FILE* claimed = std::fopen(candidate.string().c_str(), "wbx");
    if (claimed != nullptr) {
      std::fclose(claimed);
      return candidate;
    }
    if (errno != EEXIST) {
      return std::unexpected("cannot create " + candidate.string() + ": " +
                             std::strerror(errno));
    }
  }
  return std::unexpected("no free name for " + std::string(file_name) + " in " +
                         folder.string());
}

void discard_unfinished_download(const std::filesystem::path& destination,
                                 std::string_view sidecar_suffix, bool reserved) {
  if (destination.empty()) return;
  std::error_code error;
  std::filesystem::path sidecar = destination;
  sidecar += sidecar_suffix;
  std::filesystem::remove(sidecar, error);
  if (!reserved) return;
  const auto status = std::filesystem::symlink_status(destination, error);
  if (error || !std::filesystem::is_regular_file(status)) return;
  if (std::filesystem::file_size(destination, error) == 0 && !error) {
    std::filesystem::remove(destination, error);
  }
}

namespace {

struct RunnableType {
  std::string_view match;  // an extension with its dot, or a content type
  std::string_view words;
};

// Types the desktop would run, or hand to something that runs them, when opened.
constexpr RunnableType runnable_extensions[] = {
    {".exe", "a Windows program"},      {".com", "a Windows program"},
    {".scr", "a Windows program"},      {".pif", "a Windows program"},
    {".msi", "a Windows installer"},    {".bat", "a Windows command script"},
    {".cmd", "a Windows command script"}, {".vbs", "a Windows script"},
    {".desktop", "a desktop launcher"}, {".sh", "a shell script"},
    {".bash", "a shell script"},        {".zsh", "a shell script"},
    {".csh", "a shell script"},         {".ksh", "a shell script"},
    {".run", "an installer program"},   {".appimage", "an AppImage program"},
    {".jar", "a Java program"},         {".elf", "a program"},
};

constexpr RunnableType runnable_content_types[] = {
    {"application/x-executable", "a program"},
    {"application/x-pie-executable", "a program"},
    {"application/x-sharedlib", "a program"},
    {"application/x-ms-dos-executable", "a Windows program"},
    {"application/x-msdownload", "a Windows program"},
    {"application/x-msi", "a Windows installer"},
    {"application/x-desktop", "a desktop launcher"},
    {"application/x-shellscript", "a shell script"},
    {"application/vnd.appimage", "an AppImage program"},
    {"application/x-iso9660-appimage", "an AppImage program"},
    {"application/x-java-archive", "a Java program"},
};

std::string lower_ascii(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

}  // namespace

std::optional<std::string> runnable_file_type(std::string_view file_name,
                                              std::string_view content_type) {
  const std::string name = lower_ascii(file_name);
  for (const RunnableType& type : runnable_extensions) {
    if (name.size() > type.match.size() && name.ends_with(type.match)) {
      return std::string(type.words);
    }
  }
  const std::string content = lower_ascii(content_type);
  for (const RunnableType& type : runnable_content_types) {
    if (content == type.match) return std::string(type.words);
  }
  return std::nullopt;
}

}  // namespace tessaly::host
