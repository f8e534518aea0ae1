#include "host/win32/browser_view.hpp"

#include <oleidl.h>
#include <shellapi.h>
#include <commctrl.h>

#include <array>
#include <atomic>
#include <charconv>
#include <chrono>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/win32/text.hpp"
#include "host/bridge/calls.hpp"
#include "host/bridge/exchange.hpp"
#include "host/download_origin.hpp"
#include "embedded/win32_key_holder.hpp"
#include "manifest/local_content.hpp"
#include "url/url.hpp"

namespace tessaly::host::win32 {
namespace {

// COM interfaces have no destructor: objects go through Release.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

// The local paths of the files a drag carries; none when it carries no files.
std::optional<std::vector<std::string>> dragged_files(IDataObject* data) {
  if (data == nullptr) return std::nullopt;
  FORMATETC format{CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
  STGMEDIUM medium{};
  if (FAILED(data->GetData(&format, &medium))) return std::nullopt;
  std::vector<std::string> paths;
  if (auto* drop = static_cast<HDROP>(::GlobalLock(medium.hGlobal)); drop != nullptr) {
    const UINT count = ::DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
    for (UINT index = 0; index < count; ++index) {
      std::wstring path(::DragQueryFileW(drop, index, nullptr, 0), L'\0');
      if (path.empty()) continue;
      ::DragQueryFileW(drop, index, path.data(), static_cast<UINT>(path.size() + 1));
      paths.push_back(common::to_utf8(path));
    }
    ::GlobalUnlock(medium.hGlobal);
  }
  ::ReleaseStgMedium(&medium);
  return paths;
}

// Files dragged onto the web view land here, never in the engine: the engine would open a
// dropped file in place of the page. They go to the bridge, with the position in the web
// view's own (logical) pixels; a drag without files is refused.
class FileDropTarget final : public IDropTarget {
 public:
  explicit FileDropTarget(HWND holder, std::function<void(std::string_view, nlohmann::json)> report)
      : holder_(holder), report_(std::move(report)) {}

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
  HRESULT STDMETHODCALLTYPE DragEnter(IDataObject* data, DWORD /*keys*/, POINTL point,
                                      DWORD* effect) override {
    files_ = dragged_files(data);
    if (files_) report("drag-enter", point, true);
    return answer(effect);
  }
  HRESULT STDMETHODCALLTYPE DragOver(DWORD /*keys*/, POINTL point, DWORD* effect) override {
    if (files_) report("drag-over", point, false);
    return answer(effect);
  }
  HRESULT STDMETHODCALLTYPE DragLeave() override {
    if (files_) report_("drag-leave", nlohmann::json::object());
    files_.reset();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Drop(IDataObject* data, DWORD /*keys*/, POINTL point,
                                 DWORD* effect) override {
    files_ = dragged_files(data);
    if (files_) report("drop", point, true);
    const HRESULT result = answer(effect);
    files_.reset();
    return result;
  }

 private:
  HRESULT answer(DWORD* effect) const {
    if (effect != nullptr) *effect = files_ ? DROPEFFECT_COPY : DROPEFFECT_NONE;
    return S_OK;
  }
  void report(std::string_view event, POINTL point, bool with_paths) const {
    POINT client{point.x, point.y};
    ::ScreenToClient(holder_, &client);
    // The engine's view fills the holder; the page counts in pixels at 96 dots per inch.
    const double scale = ::GetDpiForWindow(holder_) / 96.0;
    nlohmann::json payload = {
        {"position", {{"x", client.x / (scale > 0 ? scale : 1.0)},
                      {"y", client.y / (scale > 0 ? scale : 1.0)}}}};
    if (with_paths) payload["paths"] = *files_;
    report_(event, std::move(payload));
  }

  HWND holder_;
  std::function<void(std::string_view, nlohmann::json)> report_;
  std::optional<std::vector<std::string>> files_;  // the drag's, while one is over the view
  std::atomic<ULONG> references_{1};
};

#pragma GCC diagnostic pop

// The endpoint's answers are read by pages of any origin (a call never holds more than its
// own refusal) and never kept.
constexpr std::string_view endpoint_headers =
    "Content-Type: application/json\r\nAccess-Control-Allow-Origin: *\r\nCache-Control: no-store";

std::string_view reason_phrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 204:
      return "No Content";
    case 403:
      return "Forbidden";
    case 413:
      return "Payload Too Large";
    default:
      return "Bad Request";
  }
}

ResourceAnswer endpoint_answer(const bridge::EndpointAnswer& answer) {
  return ResourceAnswer{.status = answer.status,
                        .reason = std::string(reason_phrase(answer.status)),
                        .headers = std::string(endpoint_headers),
                        .body = answer.body};
}

// The channel's answer to the message `id`, as the page's end reads it.
std::string channel_reply(std::uint64_t id, bool ok, std::string_view text) {
  nlohmann::json reply = {{"id", id}, {"ok", ok}, {"text", std::string(text)}};
  return reply.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The id of a message too long to be read: the page's end writes it first.
std::uint64_t leading_id(std::string_view start) {
  constexpr std::string_view prefix = R"({"id":)";
  if (!start.starts_with(prefix)) return 0;
  start.remove_prefix(prefix.size());
  std::uint64_t id = 0;
  const auto [stop, error] = std::from_chars(start.data(), start.data() + start.size(), id);
  if (error != std::errc{} || stop == start.data() + start.size() || (*stop != ',' && *stop != '}')) {
    return 0;
  }
  return id;
}


// A question over the program's window with buttons of its own.
struct Question {
  const wchar_t* title;
  const wchar_t* instruction;
  const wchar_t* content;
  const wchar_t* icon;  // none, or one of the task dialog's own
  std::span<const TASKDIALOG_BUTTON> buttons;
  int default_button;
  bool close_button;  // a Close beside them, which answers as Esc does
};

// The button the user chose; none when Esc, the close box or Close dismissed the question,
// or it could not be shown. The dialog runs its own message loop: the caller's view may be
// gone when it returns.
std::optional<int> ask(HWND window, const Question& question) {
  TASKDIALOGCONFIG config{};
  config.cbSize = sizeof(config);
  config.hwndParent = window;
  config.dwFlags = TDF_ALLOW_DIALOG_CANCELLATION | TDF_POSITION_RELATIVE_TO_WINDOW;
  config.dwCommonButtons = question.close_button ? TDCBF_CLOSE_BUTTON : 0;
  config.pszWindowTitle = question.title;
  config.pszMainIcon = question.icon;
  config.pszMainInstruction = question.instruction;
  config.pszContent = question.content;
  config.cButtons = static_cast<UINT>(question.buttons.size());
  config.pButtons = question.buttons.data();
  config.nDefaultButton = question.default_button;
  int chosen = 0;
  if (FAILED(::TaskDialogIndirect(&config, &chosen, nullptr, nullptr))) return std::nullopt;
  for (const TASKDIALOG_BUTTON& button : question.buttons) {
    if (button.nButtonID == chosen) return chosen;
  }
  return std::nullopt;
}

// At most this many of the page's downloads wait for the user's answer; the rest are refused.
constexpr std::size_t downloads_held_at_most = 20;

std::int64_t steady_now_us() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

std::string key_holder_script(std::string_view key) {
  std::string source(embedded::key_holder_script);
  const auto replace = [&source](std::string_view placeholder, const std::string& text) {
    source.replace(source.find(placeholder), placeholder.size(), text);
  };
  replace("__TESSALY_QUOTED_KEY__", nlohmann::json(nlohmann::json(std::string(key)).dump()).dump());
  replace("__TESSALY_CALL_LIMIT__", std::to_string(bridge::max_call_bytes));
  return source;
}

BrowserView::BrowserView(HWND holder, std::string label, NavigationHandler navigation_handler,
                         HandOuts& hand_outs, const manifest::AppManifest& manifest,
                         BridgeAnswers bridge, ServiceSite service)
    : holder_(holder),
      label_(std::move(label)),
      bridge_(bridge),
      service_(std::move(service)),
      navigation_handler_(std::move(navigation_handler)),
      hand_outs_(&hand_outs),
      manifest_(&manifest),
      drop_target_(new FileDropTarget(holder, [this](std::string_view event, nlohmann::json payload) {
        emit(event, payload);
      })) {}

BrowserView::~BrowserView() {
  *alive_ = false;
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
  const NavigationDecision decision = decide_navigation(event.uri, navigation_handler_);
  if (decision == NavigationDecision::proceed) {
    next_page_address_ = event.uri;
    // Only the service's pages reach the main frame: without a referrer, a download there
    // was asked for by one of them, as its own address shows.
    std::string asker = event.referrer;
    if (asker.empty() && !event.redirected) asker = event.uri;
    note_for_downloads(event, std::move(asker));
  }
  return decision;
}

NavigationDecision BrowserView::frame_navigation_starting(const NavigationStarting& event) {
  if (event.user_initiated) hand_outs_->note_user_action();
  // A child frame may show another site, as embedded players and maps do: its web
  // addresses load in the frame. Every other scheme (mail, telephone, anything unknown) is
  // the policy's, whose hand-outs are the frame's: they need the user's action in it.
  const HandOuts::FrameRequest frame(event.user_initiated);
  const NavigationDecision decision =
      decide_navigation(event.uri, navigation_handler_, WebAddresses::left_to_guard);
  // A frame may show any site: a download it starts is the asking document's, which only the
  // referrer names; without one, the download's own address decides.
  if (decision == NavigationDecision::proceed) note_for_downloads(event, event.referrer);
  return decision;
}

void BrowserView::note_for_downloads(const NavigationStarting& event, std::string asker) {
  const DownloadAskers::Navigation& noted =
      download_askers_.note({.id = event.id,
                             .address = event.uri,
                             .asker = std::move(asker),
                             .user_action = event.user_initiated,
                             .redirected = event.redirected});
  download_gate_.note_navigation(noted.address, noted.user_action, steady_now_us());
}

void BrowserView::content_loading() {
  page_address_ = next_page_address_;
  download_gate_.new_page();
}

void BrowserView::download_starting(std::unique_ptr<DownloadStart> download) {
  const std::string& address = download->uri();
  const DownloadRequest request{
      .address = address,
      .asked_by_user = false,  // the program itself starts none on Windows
      .from_service = download_asked_by_service(address, download_askers_.asker_of(address),
                                                service_.domain, service_.https_only,
                                                /*local_scheme=*/"")};
  const DownloadVerdict verdict = download_gate_.judge(request, steady_now_us());
  if (verdict == DownloadVerdict::start || verdict == DownloadVerdict::refuse) {
    download->answer(verdict == DownloadVerdict::start);
    return;
  }
  if (verdict == DownloadVerdict::ask) ::PostMessageW(holder_, ask_downloads_message, 0, 0);
  if (!download->can_wait() || held_downloads_.size() >= downloads_held_at_most) {
    download->answer(false);
    return;
  }
  held_downloads_.push_back(std::move(download));
}

void BrowserView::ask_about_downloads() {
  const auto page = url::parse(page_address_);
  const std::string site =
      page && !page->hostname().empty() ? page->hostname() : std::string("This page");
  const std::wstring question = common::to_wide("Allow " + site + " to download several files?");
  const std::wstring detail = common::to_wide(
      "The page started " + std::to_string(DownloadGate::free_automatic_downloads + 1) +
      " downloads without you asking. If you block it, it downloads nothing more by itself "
      "until it is loaded again.");
  constexpr int block = 100;
  constexpr int allow = 101;
  const TASKDIALOG_BUTTON buttons[] = {{block, L"Block"}, {allow, L"Allow"}};
  const std::shared_ptr<bool> alive = alive_;
  const std::optional<int> chosen =
      ask(::GetAncestor(holder_, GA_ROOT), {.title = L"Download Several Files?",
                                            .instruction = question.c_str(),
                                            .content = detail.c_str(),
                                            .icon = nullptr,
                                            .buttons = buttons,
                                            .default_button = block,
                                            .close_button = false});
  if (!*alive) return;  // the window was closed meanwhile: its downloads went with it
  // Esc and the close box refuse too: allowing needs a deliberate choice.
  const bool allowed = chosen == allow;
  download_gate_.answer(allowed);
  auto waiting = std::move(held_downloads_);
  held_downloads_.clear();
  for (const auto& download : waiting) download->answer(allowed);
}

void BrowserView::new_window_requested(std::string_view /*uri*/) {
  // Dropped: the page script turns the usual cases into navigations of this window.
}

void BrowserView::window_close_requested() {
  ::PostMessageW(holder_, close_view_message, 0, 0);
}

void BrowserView::web_message(const WebMessage& message) {
  if (!engine_view_) return;
  // The page's end wraps each call: {"id": n, "message": the call's text}.
  if (message.kind == WebMessage::Kind::too_large) {
    engine_view_->post_message(channel_reply(
        leading_id(message.text), false, bridge::fault_message(bridge::CallFault::too_large)));
    return;
  }
  const auto malformed = [&] {
    engine_view_->post_message(
        channel_reply(0, false, bridge::fault_message(bridge::CallFault::malformed)));
  };
  if (message.kind == WebMessage::Kind::not_text || !bridge::is_json_text(message.text)) {
    malformed();
    return;
  }
  const nlohmann::json envelope = nlohmann::json::parse(message.text, nullptr, false);
  const auto id = envelope.is_object() ? envelope.find("id") : envelope.end();
  const auto call = envelope.is_object() ? envelope.find("message") : envelope.end();
  if (id == envelope.end() || !id->is_number_unsigned() || call == envelope.end() ||
      !call->is_string()) {
    malformed();
    return;
  }
  const bridge::ChannelAnswer answer = bridge::answer_channel_message(
      call->get_ref<const std::string&>(), bridge_.key, *bridge_.judge, label_);
  engine_view_->post_message(channel_reply(id->get<std::uint64_t>(), answer.ok, answer.text));
}

ResourceAnswer BrowserView::answer_bridge_call(const ResourceRequest& request,
                                               std::string_view path) {
  // The browser asks before a page of another origin may send the bridge's headers.
  if (request.method == "OPTIONS") {
    return ResourceAnswer{
        .status = 204,
        .reason = "No Content",
        .headers = "Access-Control-Allow-Origin: *\r\nAccess-Control-Allow-Methods: POST\r\n"
                   "Access-Control-Allow-Headers: Content-Type, X-Tessaly-Key, X-Tessaly-Callback, "
                   "X-Tessaly-Error-Callback\r\nAccess-Control-Max-Age: 600",
        .body = {}};
  }
  const std::optional<std::string> key = request.header("X-Tessaly-Key");
  const std::optional<std::string> callback = request.header("X-Tessaly-Callback");
  const std::optional<std::string> error_callback = request.header("X-Tessaly-Error-Callback");
  bridge::EndpointRequest parts{.method = request.method,
                                .path = path,
                                .key = key,
                                .callback = callback,
                                .error_callback = error_callback,
                                .body = {}};
  // The key first: without it nothing else is read, the body included.
  if (const auto fault = bridge::check_endpoint_head(parts, bridge_.key)) {
    return endpoint_answer(bridge::refuse_endpoint_call(error_callback, *fault));
  }
  auto ticket = budget_.admit();
  if (!ticket) {
    return endpoint_answer(
        bridge::refuse_endpoint_call(error_callback, bridge::CallFault::too_large));
  }
  // Read chunk by chunk, counted against the page's budget, stopped as soon as it is too large.
  const std::size_t head_bytes = bridge::endpoint_request_bytes(parts);
  std::string body;
  std::array<char, 65536> chunk{};
  for (;;) {
    const std::optional<std::size_t> read = request.read_body(chunk);
    if (!read) {
      return endpoint_answer(
          bridge::refuse_endpoint_call(error_callback, bridge::CallFault::malformed));
    }
    if (*read == 0) break;
    if (head_bytes + body.size() + *read > bridge::max_call_bytes || !ticket->hold(*read)) {
      return endpoint_answer(
          bridge::refuse_endpoint_call(error_callback, bridge::CallFault::too_large));
    }
    body.append(chunk.data(), *read);
  }
  parts.body = body;
  const manifest::CallerOrigin origin =
      bridge::caller_origin(request.header("Origin"), local_content_origin);
  return endpoint_answer(
      bridge::answer_endpoint_request(parts, bridge_.key, *bridge_.judge, label_, origin));
}

ResourceAnswer BrowserView::resource_requested(const ResourceRequest& request) {
  const auto address = url::parse(request.uri);
  if (!address || address->scheme() != "http") return ResourceAnswer{};
  if (address->hostname() == bridge_endpoint_host) {
    return answer_bridge_call(request, address->pathname());
  }
  if (address->hostname() == local_content_host) {
    if (auto page = manifest::answer_local_content_request(*manifest_, address->pathname())) {
      ResourceAnswer answer{.status = 200, .reason = "OK",
                            .headers = "Content-Type: " + page->mime_type, .body = page->body};
      for (const auto& [name, value] : page->headers) answer.headers += "\r\n" + name + ": " + value;
      return answer;
    }
  }
  return ResourceAnswer{};
}

void BrowserView::process_failed(int kind) {
  // The main frame's page process takes the page with it, the engine's own process the whole
  // view; the engine restarts its helpers by itself, and a frame's failure leaves the page.
  const bool engine_gone = kind == static_cast<int>(ProcessFailure::browser_exited);
  if (!engine_gone && kind != static_cast<int>(ProcessFailure::page_exited) &&
      kind != static_cast<int>(ProcessFailure::page_unresponsive)) {
    return;
  }
  if (!engine_view_ || asking_) return;
  engine_gone_ = engine_gone_ || engine_gone;
  switch (recovery_.on_process_ended(CrashRecoveryPolicy::Clock::now())) {
    case CrashRecoveryPolicy::Action::reload:
      load_again();
      return;
    case CrashRecoveryPolicy::Action::ask_user:
      asking_ = true;
      ::PostMessageW(holder_, ask_retry_message, 0, 0);
      return;
  }
}

void BrowserView::load_again() {
  if (engine_gone_) {
    // Made anew from the holder's own message, once this event has returned.
    ::PostMessageW(holder_, recreate_view_message, 0, 0);
    return;
  }
  if (engine_view_) engine_view_->reload();
}

void BrowserView::view_recreated() { engine_gone_ = false; }

void BrowserView::ask_retry() {
  HWND window = ::GetAncestor(holder_, GA_ROOT);
  std::wstring title(static_cast<std::size_t>(::GetWindowTextLengthW(window)) + 1, L'\0');
  title.resize(static_cast<std::size_t>(::GetWindowTextW(window, title.data(),
                                                          static_cast<int>(title.size()))));
  constexpr int try_again = 100;
  const TASKDIALOG_BUTTON buttons[] = {{try_again, L"Try Again"}};
  const std::shared_ptr<bool> alive = alive_;
  // Esc and Close leave the page as it is; the window stays the user's.
  const std::optional<int> chosen = ask(window, {.title = title.c_str(),
                                                 .instruction = L"This page keeps stopping",
                                                 .content = L"It was reloaded, but stopped again.",
                                                 .icon = TD_WARNING_ICON,
                                                 .buttons = buttons,
                                                 .default_button = try_again,
                                                 .close_button = true});
  if (!*alive) return;  // the window was closed meanwhile, and the view with it
  asking_ = false;
  if (chosen == try_again) {
    recovery_.on_user_retry();
    load_again();
  }
}

IDropTarget* BrowserView::drop_target() { return drop_target_; }

void BrowserView::emit(std::string_view event, const nlohmann::json& payload) const {
  // Only listeners registered through the bridge receive events, and registering one is a
  // call the permission set refuses: no page has a listener, so in the program the event
  // ends here.
  if (bridge_.listener == nullptr || !*bridge_.listener) return;
  (*bridge_.listener)(event, payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

}  // namespace tessaly::host::win32
