#pragma once
// The verdict the web content process reaches on a request it is about to send. The
// engine lets that process stop a request before it goes out, but does not say which
// frame a request belongs to; this recognises the main frame's document requests from
// what the request does carry, and applies the navigation policy to them alone.

#include <optional>
#include <string>
#include <string_view>

#include "main/navigation_policy.hpp"

namespace tessaly::host::webkit {

// What the content process knows about an outgoing request.
struct OutgoingRequest {
  std::string_view address;
  // The request's Sec-Fetch-Dest header. The engine sends it only to potentially
  // trustworthy origins (https, loopback), so plain-http and non-web requests lack it.
  std::optional<std::string_view> fetch_destination;
  // The address of the response that redirected here, for a redirected request.
  std::optional<std::string_view> redirected_from;
  // The address the page's main frame is loading or showing: set when a main-frame load
  // starts and again at each of its redirects, before the request is offered here.
  std::string_view main_frame_address;
};

// Whether the request fetches the document of the page's main frame. With a
// Sec-Fetch-Dest header that is exactly the value "document" (child frames send
// "iframe" or "frame"). Without one, it is a request for the very address the main frame
// has just started loading, or the redirect of one; fragments play no part.
[[nodiscard]] bool is_main_frame_document(const OutgoingRequest& request);

enum class RequestAction : unsigned char {
  send,             // not the main frame's document, or allowed by the policy
  cancel,           // refused, or not a URL our parser reads; nothing is handed out
  cancel_and_hand_out,  // refused; the address is offered to the desktop's default handler
};

// The policy's verdict on a main-frame document request; every other request is sent.
// Without a policy (the program's data was unusable) every main-frame document request is
// cancelled, since nothing can be known to belong in the window.
[[nodiscard]] RequestAction decide_request(const OutgoingRequest& request,
                                           const NavigationPolicy* policy);

// The address a request that is sent goes to instead of `address`: its https form when it
// is plain http on the domain of an https-only service (NavigationPolicy::secure_form).
// Nothing for every other request, and without a policy.
[[nodiscard]] std::optional<std::string> secure_request_address(std::string_view address,
                                                                const NavigationPolicy* policy);

// Whether a link clicked in the main frame leads to a web address the policy hands to the
// desktop's default handler, so that the click itself can be answered before the engine
// starts a navigation. False for everything else, which goes the engine's way and meets
// the request guard (or, for other schemes, the program's decision) as any navigation does.
[[nodiscard]] bool hands_out_link(std::string_view address, const NavigationPolicy* policy);

}  // namespace tessaly::host::webkit
