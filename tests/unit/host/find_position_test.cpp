#include "host/find_position.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessaly::host {
namespace {

// One line of the find bar's life: what happens, then what the bar says. Events: "search"
// (a new query), "found N" (the engine's answer), "next", "previous".
struct Step {
  std::string event;
  std::string label;
};

struct Story {
  const char* what;
  std::vector<Step> steps;
};

TEST(FindPosition, CountsTheCurrentMatchBothWaysAndAroundTheEnds) {
  const Story stories[] = {
      {"forward through five and around",
       {{"search", ""}, {"found 5", "1 of 5"}, {"next", "2 of 5"}, {"next", "3 of 5"},
        {"next", "4 of 5"}, {"next", "5 of 5"}, {"next", "1 of 5"}}},
      {"backward from the first wraps to the last",
       {{"search", ""}, {"found 5", "1 of 5"}, {"previous", "5 of 5"}, {"previous", "4 of 5"},
        {"next", "5 of 5"}, {"next", "1 of 5"}}},
      {"one match stays itself",
       {{"found 1", "1 of 1"}, {"next", "1 of 1"}, {"previous", "1 of 1"}}},
      {"none found, and steps change nothing",
       {{"search", ""}, {"found 0", "No matches"}, {"next", "No matches"},
        {"previous", "No matches"}}},
      {"a new query starts at its first match",
       {{"found 5", "1 of 5"}, {"next", "2 of 5"}, {"next", "3 of 5"}, {"search", ""},
        {"found 2", "1 of 2"}, {"previous", "2 of 2"}}},
      {"steps before the answer do nothing",
       {{"search", ""}, {"next", ""}, {"found 3", "1 of 3"}}},
      {"more than the engine counts",
       {{"found 1001", "1 of 1000+"}, {"previous", "1000 of 1000+"}, {"next", "1 of 1000+"}}},
  };
  for (const Story& story : stories) {
    SCOPED_TRACE(story.what);
    FindPosition position;
    for (const Step& step : story.steps) {
      if (step.event == "search") {
        position.search_started();
      } else if (step.event == "next" || step.event == "previous") {
        position.step(step.event == "next");
      } else {
        ASSERT_EQ(step.event.rfind("found ", 0), 0U) << step.event;
        position.found(static_cast<unsigned>(std::stoul(step.event.substr(6))));
      }
      EXPECT_EQ(position.label(), step.label) << "after " << step.event;
    }
  }
}

}  // namespace
}  // namespace tessaly::host
