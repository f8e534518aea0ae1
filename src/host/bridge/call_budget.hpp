#pragma once
// The work one page may leave with the host at a time: calls waiting for their answer and
// the request bytes read for them. A call beyond either bound is refused at once, so a page
// that floods the bridge costs the program a bounded amount of memory and time.

#include <cstddef>
#include <memory>
#include <optional>

namespace tessaly::host::bridge {

class CallBudget {
  struct State;

 public:
  struct Limits {
    std::size_t calls;  // waiting for their answer
    std::size_t bytes;  // read and not yet answered, all calls together
  };

  // One admitted call's share; gives it back when destroyed.
  class Ticket {
   public:
    Ticket(Ticket&& other) noexcept = default;
    Ticket& operator=(Ticket&& other) noexcept;
    Ticket(const Ticket&) = delete;
    Ticket& operator=(const Ticket&) = delete;
    ~Ticket();

    // Counts `more` bytes against the budget; false (and nothing counted) when they would
    // go past it.
    [[nodiscard]] bool hold(std::size_t more) noexcept;

   private:
    friend class CallBudget;
    explicit Ticket(std::shared_ptr<State> state) noexcept : state_(std::move(state)) {}
    void release() noexcept;

    std::shared_ptr<State> state_;
    std::size_t held_ = 0;
  };

  explicit CallBudget(Limits limits);

  // A ticket while fewer than `limits.calls` are in flight; a ticket outlives the budget
  // safely.
  [[nodiscard]] std::optional<Ticket> admit();

  [[nodiscard]] std::size_t calls_in_flight() const noexcept;
  [[nodiscard]] std::size_t bytes_held() const noexcept;

 private:
  std::shared_ptr<State> state_;
};

// Per page: sixteen calls waiting, eight full-size calls' worth of bytes.
inline constexpr CallBudget::Limits page_call_limits{16, std::size_t{8} << 20};

}  // namespace tessaly::host::bridge
