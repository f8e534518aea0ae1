#include "host/bridge/call_budget.hpp"

#include <utility>

namespace tessaly::host::bridge {

struct CallBudget::State {
  Limits limits;
  std::size_t calls = 0;
  std::size_t bytes = 0;
};

CallBudget::CallBudget(Limits limits) : state_(std::make_shared<State>(State{limits})) {}

std::optional<CallBudget::Ticket> CallBudget::admit() {
  if (state_->calls >= state_->limits.calls) return std::nullopt;
  ++state_->calls;
  return Ticket(state_);
}

std::size_t CallBudget::calls_in_flight() const noexcept { return state_->calls; }
std::size_t CallBudget::bytes_held() const noexcept { return state_->bytes; }

CallBudget::Ticket& CallBudget::Ticket::operator=(Ticket&& other) noexcept {
  if (this != &other) {
    release();
    state_ = std::move(other.state_);
    held_ = std::exchange(other.held_, 0);
  }
  return *this;
}

CallBudget::Ticket::~Ticket() { release(); }

bool CallBudget::Ticket::hold(std::size_t more) noexcept {
  if (!state_ || more > state_->limits.bytes - state_->bytes) return false;
  state_->bytes += more;
  held_ += more;
  return true;
}

void CallBudget::Ticket::release() noexcept {
  if (!state_) return;
  state_->bytes -= held_;
  --state_->calls;
  held_ = 0;
  state_.reset();
}

}  // namespace tessaly::host::bridge
