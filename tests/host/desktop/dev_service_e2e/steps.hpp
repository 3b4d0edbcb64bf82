// The steps of a stage: a page asked the same question until it answers
// that the step is done, then the next step, until the last one quits the
// window.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "desktop/desktop_host.hpp"
#include "support/window_test.hpp"

namespace pq::e2e {

// The checks of the run, printed as they are made and tallied at the end.
extern testing::Checks check;

// A picture of the screen for the step named, when PQ_E2E_SCREENSHOT names
// a folder.
void screenshot(const std::string& stage);

// Asks a page the same question every 250 ms until `answer` says it is done.
struct Poll {
  desktop::DesktopHost* backend;
  std::string webview;  // the label of the webview asked
  std::string script;
  std::function<bool(const std::string&)> answer;

  static void start(std::shared_ptr<Poll> poll);
};

// A step: its name and its poll (whose answer returns true when done).
using Step = std::pair<std::string, Poll>;

// Runs the steps one after another; a step calls `next` when it is done.
struct Steps {
  desktop::DesktopHost* backend;
  std::vector<Step> steps;
  std::size_t at = 0;
  std::string reached;
  std::string last_answer;  // of the step under way, printed when time runs out

  static void run(std::shared_ptr<Steps> self);
};

}  // namespace pq::e2e
