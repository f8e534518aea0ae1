#include "manifest/worker_thread.hpp"

#include <windows.h>

#include <string>

#include "common/fatal_stop.hpp"
#include "common/win32/text.hpp"

// Not declared by every mingw-w64 release; kernel32 has it since Windows 10 1607.
extern "C" __declspec(dllimport) HRESULT WINAPI SetThreadDescription(HANDLE thread,
                                                                     PCWSTR description);

namespace tessaly::manifest {
namespace {

struct ThreadStart {
  void (*entry)(void*);
  void* argument;
};

DWORD WINAPI start_thread(LPVOID start_pointer) {
  const auto& start = *static_cast<const ThreadStart*>(start_pointer);
  start.entry(start.argument);
  return 0;
}

ThreadError last_thread_error() {
  const DWORD code = ::GetLastError();
  return ThreadError{.code = static_cast<int>(code),
                     .description = common::system_error_text(code)};
}

}  // namespace

std::expected<void, ThreadError> run_thread_and_wait(std::string_view name,
                                                     std::size_t stack_bytes,
                                                     void (*entry)(void*), void* argument) {
  ThreadStart start{.entry = entry, .argument = argument};
  // The size is the stack's reservation, not its first commit. Created suspended so that
  // the thread carries its name before it runs anything.
  HANDLE thread = ::CreateThread(nullptr, stack_bytes, start_thread, &start,
                                 CREATE_SUSPENDED | STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (thread == nullptr) return std::unexpected(last_thread_error());
  // A thread without its description still does its work; only reports lose the name.
  (void)::SetThreadDescription(thread, common::to_wide(name).c_str());
  if (::ResumeThread(thread) == static_cast<DWORD>(-1)) {
    const ThreadError error = last_thread_error();
    ::TerminateThread(thread, 1);  // it never ran: nothing of ours is left half done
    ::CloseHandle(thread);
    return std::unexpected(error);
  }
  // `start` must outlive the thread; waiting on a thread handle of our own cannot fail.
  if (::WaitForSingleObject(thread, INFINITE) != WAIT_OBJECT_0) {
    fatal_stop("the manifest worker could not be joined",
               common::system_error_text(::GetLastError()));
  }
  ::CloseHandle(thread);
  return {};
}

}  // namespace tessaly::manifest
