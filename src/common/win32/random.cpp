#include "common/random.hpp"

#include <windows.h>
#include <bcrypt.h>

#include <climits>

#include "common/win32/text.hpp"

namespace tessaly::common {
namespace {

// ProcessPrng is the system's preferred generator from Windows 10 on; it cannot fail once
// loaded. It is looked up at run time: older systems (and Wine 8) do not have it.
using ProcessPrngFunction = BOOL(WINAPI*)(PBYTE, SIZE_T);

ProcessPrngFunction find_process_prng() {
  HMODULE library = ::LoadLibraryExW(L"bcryptprimitives.dll", nullptr,
                                     LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (library == nullptr) return nullptr;
  // Kept loaded for the life of the process, like the function taken from it.
  return reinterpret_cast<ProcessPrngFunction>(
      reinterpret_cast<void*>(::GetProcAddress(library, "ProcessPrng")));
}

}  // namespace

std::expected<void, std::string> fill_random(std::span<std::byte> buffer) {
  static const ProcessPrngFunction process_prng = find_process_prng();
  if (process_prng != nullptr) {
    if (process_prng(reinterpret_cast<PBYTE>(buffer.data()), buffer.size())) return {};
    return std::unexpected("ProcessPrng: " + system_error_text(::GetLastError()));
  }
  // BCryptGenRandom takes at most ULONG_MAX bytes per call.
  while (!buffer.empty()) {
    const ULONG chunk = buffer.size() > ULONG_MAX ? ULONG_MAX : static_cast<ULONG>(buffer.size());
    const NTSTATUS status = ::BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(buffer.data()),
                                              chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (status < 0) {
      return std::unexpected("BCryptGenRandom: " +
                             system_error_text(static_cast<unsigned long>(status)));
    }
    buffer = buffer.subspan(chunk);
  }
  return {};
}

}  // namespace tessaly::common
