#include "host/gtk/extension/request_guard.hpp"

#include "url/url.hpp"

namespace tessaly::host::webkit {
namespace {

// The engine keeps a fragment on the frame's address but may drop it from the request.
std::string_view without_fragment(std::string_view address) {
  return address.substr(0, address.find('#'));
}

}  // namespace

bool is_main_frame_document(const OutgoingRequest& request) {
  if (request.fetch_destination) return *request.fetch_destination == "document";
  const std::string_view main_frame = without_fragment(request.main_frame_address);
  if (main_frame.empty()) return false;
  return without_fragment(request.address) == main_frame ||
         (request.redirected_from && without_fragment(*request.redirected_from) == main_frame);
}

RequestAction decide_request(const OutgoingRequest& request, const NavigationPolicy* policy) {
  if (!is_main_frame_document(request)) return RequestAction::send;
  if (policy == nullptr) return RequestAction::cancel;
  const auto target = url::parse(request.address);
  // The engine sends only what it could parse; an address ours refuses is a disagreement
  // between the two parsers, and the window must not load what the policy cannot judge.
  if (!target) return RequestAction::cancel;
  switch (policy->judge(*target)) {
    case NavigationPolicy::Verdict::proceed:
      return RequestAction::send;
    case NavigationPolicy::Verdict::open_externally:
      return RequestAction::cancel_and_hand_out;
    case NavigationPolicy::Verdict::refuse:
      return RequestAction::cancel;
  }
  return RequestAction::cancel;
}

std::optional<std::string> secure_request_address(std::string_view address,
                                                  const NavigationPolicy* policy) {
  if (policy == nullptr || !address.starts_with("http:")) return std::nullopt;
  const auto target = url::parse(address);
  if (!target) return std::nullopt;
  auto secure = policy->secure_form(*target);
  if (!secure) return std::nullopt;
  return secure->href();
}

bool hands_out_link(std::string_view address, const NavigationPolicy* policy) {
  if (policy == nullptr) return false;
  const auto target = url::parse(address);
  if (!target || (target->scheme() != "http" && target->scheme() != "https")) return false;
  return policy->judge(*target) == NavigationPolicy::Verdict::open_externally;
}

}  // namespace tessaly::host::webkit
