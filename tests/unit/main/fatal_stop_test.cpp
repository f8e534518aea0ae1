#include "common/fatal_stop.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include <pthread.h>

#include "main/app_profile.hpp"

namespace tessaly {
namespace {

struct ChildOutcome {
  int wait_status = 0;
  std::string stderr_text;
};

void write_marker() {
  static constexpr char marker[] = "exit handler ran\n";
  (void)!::write(STDERR_FILENO, marker, sizeof marker - 1);
}

// Runs `body` in a forked child with an exit handler registered first, and
// collects how the child ended and what it wrote to standard error.
ChildOutcome run_in_child(const std::function<void()>& body) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) ADD_FAILURE() << "pipe";
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(pipe_fds[1], STDERR_FILENO);
    ::close(pipe_fds[0]);
    std::atexit(write_marker);
    body();
    std::exit(0);
  }
  ::close(pipe_fds[1]);
  ChildOutcome outcome;
  char buffer[4096];
  for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) {
    outcome.stderr_text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(pipe_fds[0]);
  ::waitpid(child, &outcome.wait_status, 0);
  return outcome;
}

TEST(FatalStop, DiesBySigabrtWithTheReportAndNoExitHandler) {
  const auto outcome = run_in_child([] { fatal_stop("domain"); });
  ASSERT_TRUE(WIFSIGNALED(outcome.wait_status)) << outcome.wait_status;
  EXPECT_EQ(WTERMSIG(outcome.wait_status), SIGABRT);
  EXPECT_TRUE(outcome.stderr_text.starts_with("thread 'main' stopped at ")) << outcome.stderr_text;
  EXPECT_NE(outcome.stderr_text.find("fatal_stop_test.cpp:"), std::string::npos)
      << outcome.stderr_text;
  EXPECT_TRUE(outcome.stderr_text.ends_with(":\ndomain\n")) << outcome.stderr_text;
  EXPECT_EQ(outcome.stderr_text.find("exit handler ran"), std::string::npos);
}

TEST(FatalStop, AppendsTheErrorDescriptionAndNamesOtherThreads) {
  const auto outcome = run_in_child([] {
    std::thread worker([] {
      ::pthread_setname_np(::pthread_self(), "manifest-build");
      fatal_stop("unable to create thread with 8MiB stack", "Resource temporarily unavailable");
    });
    worker.join();
  });
  ASSERT_TRUE(WIFSIGNALED(outcome.wait_status));
  EXPECT_EQ(WTERMSIG(outcome.wait_status), SIGABRT);
  EXPECT_TRUE(outcome.stderr_text.starts_with("thread 'manifest-build' stopped at "))
      << outcome.stderr_text;
  EXPECT_TRUE(outcome.stderr_text.ends_with(
      "\nunable to create thread with 8MiB stack: Resource temporarily unavailable\n"))
      << outcome.stderr_text;
}

TEST(FatalStop, BrokenProfileStopsWithItsMessageAtTheFailedCheck) {
  const auto outcome = run_in_child([] {
    (void)AppProfile::parse(R"({"url": "https://a.example:70000/", "domain": "d", "name": "n"})");
  });
  ASSERT_TRUE(WIFSIGNALED(outcome.wait_status));
  EXPECT_EQ(WTERMSIG(outcome.wait_status), SIGABRT);
  EXPECT_NE(outcome.stderr_text.find("app_profile.cpp:"), std::string::npos) << outcome.stderr_text;
  EXPECT_TRUE(outcome.stderr_text.ends_with("\nurl: port-out-of-range\n")) << outcome.stderr_text;
}

TEST(FatalStop, ReportLayout) {
  const auto where = std::source_location::current();
  const std::string report = format_fatal_report("main", where, "app.json: parse error");
  EXPECT_EQ(report, "thread 'main' stopped at " + std::string(where.file_name()) + ":" +
                        std::to_string(where.line()) + ":" + std::to_string(where.column()) +
                        ":\napp.json: parse error\n");
}

}  // namespace
}  // namespace tessaly
