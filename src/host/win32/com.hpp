#pragma once
// The little COM the Windows host needs: a reference held by RAII, interfaces asked for by
// type, and handler objects that call a function.

#include <windows.h>
#include <objbase.h>

#include <atomic>
#include <functional>
#include <string>
#include <type_traits>
#include <utility>

namespace tessaly::host::win32 {

// One reference to a COM object, released when it goes.
template <class Interface>
class ComRef {
 public:
  ComRef() = default;
  ComRef(std::nullptr_t) {}  // NOLINT: as a pointer would
  // Takes over a reference the caller owns.
  static ComRef adopt(Interface* object) {
    ComRef held;
    held.object_ = object;
    return held;
  }
  // Adds a reference of its own.
  static ComRef retain(Interface* object) {
    if (object != nullptr) object->AddRef();
    return adopt(object);
  }
  ComRef(const ComRef& other) : object_(other.object_) {
    if (object_ != nullptr) object_->AddRef();
  }
  ComRef(ComRef&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  ComRef& operator=(ComRef other) noexcept {
    std::swap(object_, other.object_);
    return *this;
  }
  ~ComRef() { reset(); }

  void reset() {
    if (Interface* object = std::exchange(object_, nullptr); object != nullptr) object->Release();
  }
  // For an out parameter: the reference held so far is released first.
  Interface** put() {
    reset();
    return &object_;
  }
  [[nodiscard]] Interface* get() const noexcept { return object_; }
  Interface* operator->() const noexcept { return object_; }
  explicit operator bool() const noexcept { return object_ != nullptr; }

  // The object's `Other` interface, or none.
  template <class Other>
  [[nodiscard]] ComRef<Other> query(HRESULT* result = nullptr) const {
    ComRef<Other> other;
    const HRESULT asked = object_ == nullptr
                              ? E_POINTER
                              : object_->QueryInterface(Other::iid,
                                                        reinterpret_cast<void**>(other.put()));
    if (result != nullptr) *result = asked;
    return other;
  }

 private:
  Interface* object_ = nullptr;
};

// Whether `asked` names `Interface` or one of its bases (declared with `base_interface`).
template <class Interface>
bool answers_to(REFIID asked) {
  if (IsEqualIID(asked, Interface::iid)) return true;
  if constexpr (std::is_same_v<typename Interface::base_interface, IUnknown>) {
    return IsEqualIID(asked, IID_IUnknown);
  } else {
    return answers_to<typename Interface::base_interface>(asked);
  }
}

// COM interfaces have no destructor: objects go through Release.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

// A COM object with one interface of the engine's, counted by reference.
template <class Interface>
class ComObject : public Interface {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID asked, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (!answers_to<Interface>(asked)) {
      *object = nullptr;
      return E_NOINTERFACE;
    }
    *object = static_cast<Interface*>(this);
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

 protected:
  ComObject() = default;
  virtual ~ComObject() = default;

 private:
  std::atomic<ULONG> references_{1};
};

// A handler whose Invoke (every engine handler's one method, of two arguments) calls `call`.
template <class Interface, class First, class Second>
class Handler final : public ComObject<Interface> {
 public:
  using Call = std::function<HRESULT(First, Second)>;
  // With one reference, for the caller to hand over (ComRef::adopt).
  static Interface* make(Call call) { return new Handler(std::move(call)); }

  HRESULT STDMETHODCALLTYPE Invoke(First first, Second second) override {
    return call_(first, second);
  }

 private:
  explicit Handler(Call call) : call_(std::move(call)) {}
  Call call_;
};

#pragma GCC diagnostic pop

// A string the engine allocated for us: copied, then freed.
inline std::wstring take_engine_string(wchar_t* text) {
  std::wstring copy = text != nullptr ? std::wstring(text) : std::wstring();
  ::CoTaskMemFree(text);
  return copy;
}

// A copy of `text` that the engine frees (CoTaskMemFree).
inline wchar_t* engine_string(const std::wstring& text) {
  auto* copy = static_cast<wchar_t*>(::CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
  if (copy != nullptr) std::char_traits<wchar_t>::copy(copy, text.c_str(), text.size() + 1);
  return copy;
}

}  // namespace tessaly::host::win32
