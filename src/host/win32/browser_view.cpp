#include "host/win32/browser_view.hpp"

#include <oleidl.h>

#include <atomic>

#include "manifest/local_content.hpp"
#include "url/url.hpp"

namespace tessaly::host::win32 {
namespace {

// COM interfaces have no destructor: objects go through Release.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

// Files dragged onto the web view land here, never in the engine: the engine would open a
// dropped file in place of the page. Nothing of the page sees them either.
class FileDropTarget final : public IDropTarget {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (!IsEqualIID(iid, IID_IUnknown) && !IsEqualIID(iid, IID_IDropTarget)) {
      *object = nullptr;
      return E_NOINTERFACE;
    }
    *object = static_cast<IDropTarget*>(this);
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE DragEnter(IDataObject* /*data*/, DWORD /*keys*/, POINTL /*point*/,
                                      DWORD* effect) override {
    return refuse(effect);
  }
  HRESULT STDMETHODCALLTYPE DragOver(DWORD /*keys*/, POINTL /*point*/, DWORD* effect) override {
    return refuse(effect);
  }
  HRESULT STDMETHODCALLTYPE DragLeave() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Drop(IDataObject* /*data*/, DWORD /*keys*/, POINTL /*point*/,
                                 DWORD* effect) override {
    return refuse(effect);
  }

 private:
  static HRESULT refuse(DWORD* effect) {
    if (effect != nullptr) *effect = DROPEFFECT_NONE;
    return S_OK;
  }
  std::atomic<ULONG> references_{1};
};

#pragma GCC diagnostic pop

}  // namespace

BrowserView::BrowserView(HWND holder, NavigationHandler navigation_handler, HandOuts& hand_outs,
                         const manifest::AppManifest& manifest)
    : holder_(holder),
      navigation_handler_(std::move(navigation_handler)),
      hand_outs_(&hand_outs),
      manifest_(&manifest),
      drop_target_(new FileDropTarget) {}

BrowserView::~BrowserView() {
  engine_view_.reset();  // closes the engine's view while the handlers' owner is still whole
  drop_target_->Release();
}

void BrowserView::fit_to_holder() {
  if (!engine_view_) return;
  RECT bounds{};
  ::GetClientRect(holder_, &bounds);
  engine_view_->set_bounds(bounds);
}

NavigationDecision BrowserView::navigation_starting(const NavigationStarting& event) {
  // The engine knows what the user clicked or typed; that is the reason a hand-out needs.
  if (event.user_initiated) hand_outs_->note_user_action();
  return decide_navigation(event.uri, navigation_handler_);
}

void BrowserView::new_window_requested(std::string_view /*uri*/) {
  // Dropped: the page script turns the usual cases into navigations of this window.
}

void BrowserView::window_close_requested() {
  ::PostMessageW(holder_, close_view_message, 0, 0);
}

void BrowserView::web_message(std::string_view /*message*/) {
  // The bridge's calls arrive here once the bridge answers on this platform.
}

ResourceAnswer BrowserView::resource_requested(const ResourceRequest& request) {
  const auto address = url::parse(request.uri);
  if (address && address->scheme() == "http" && address->hostname() == local_content_host) {
    if (auto page = manifest::answer_local_content_request(*manifest_, address->pathname())) {
      ResourceAnswer answer{.status = 200, .reason = "OK",
                            .headers = "Content-Type: " + page->mime_type, .body = page->body};
      for (const auto& [name, value] : page->headers) answer.headers += "\r\n" + name + ": " + value;
      return answer;
    }
  }
  return ResourceAnswer{};
}

void BrowserView::process_failed(int /*kind*/) {
  // The engine shows its own page for a failed page process.
}

IDropTarget* BrowserView::drop_target() { return drop_target_; }

}  // namespace tessaly::host::win32
