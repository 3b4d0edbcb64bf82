// What a stage of the real-window test is given and what it gives: the
// start-up in main.cpp builds the window, the application and the context
// below, runs the stage's steps, then calls its checks.
//
// To add a stage: a file in stages/ (one stage, or a few that share their
// steps) that fills `c.steps->steps` in `fill`, checks what its steps kept in
// `verify`, and registers itself with
//
//   const Registered kRegistered{{.name = "my-stage", .fill = fill, .verify = verify}};
//
// then one word in the stage list of tests/host/desktop/CMakeLists.txt (its
// place there is its place in the usage text) and a `stage my-stage DIR`
// line in dev-service-e2e. Steps many stages take are the `*_step` helpers
// below (the shell shown, the account completed, the sign-in form, ...); what
// else the start-up reads of a stage (a longer time limit, ...) are the
// fields of `Stage`. A process runs one stage once: what the steps see
// for the checks lives in the file's own namespace, and what `fill` declares
// for its steps is `static` (the steps run after `fill` returned).
#pragma once

#include <glib.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/config.hpp"
#include "app/run.hpp"
#include "auth/auth_state.hpp"
#include "auth/sign_in_view.hpp"
#include "core/fs.hpp"
#include "core/log.hpp"
#include "core/paths.hpp"
#include "dev_service_e2e/native.hpp"
#include "dev_service_e2e/scripts.hpp"
#include "dev_service_e2e/service.hpp"
#include "dev_service_e2e/steps.hpp"
#include "folder_dialog/folder_dialog.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"

namespace pq::e2e {

// Set for the game the external stage starts: this program, run as another
// launcher's game by the stand-in "wine", plays for that many seconds.
inline constexpr const char* kGameSeconds = "PQ_E2E_GAME_SECONDS";

// What the start-up built for the stage under way.
struct StageContext {
  std::string stage;
  std::filesystem::path work;  // the stage's folders (WORK_DIR)
  const app::ServiceAddresses& addresses;
  std::shared_ptr<auth::AuthState> auth_state;
  testing::TestWindow& window;
  desktop::DesktopHost& backend;  // the window's
  fw::AppHandle& app;             // the launcher's application, built in the window
  std::shared_ptr<Steps> steps;   // what `fill` fills
  // The launcher started by a link: the title of the game the link names.
  std::string linked_title;

  // A poll of the main webview.
  std::function<Poll(std::string, std::function<bool(const std::string&)>)> main_poll;
  // The native signing dialog, answered "Sign" once it has been shown a
  // while (a click as it appears is held back); called from a step's poll.
  std::function<void()> answer_signing;
  unsigned long dialog_window = 0;         // the signing dialog on screen, 0 while none is
  gint64 seen_at = 0;                      // when the signing dialog was first seen
  int signing_dialogs = 0;                 // native signing dialogs seen
  std::vector<std::string> signing_texts;  // what each native signing dialog said

  // The shell is shown.
  Step shell_step(const std::string& name);
  // kCompleteAccount: the account's first dialogs answered or none came.
  Step account_step(const std::string& name);
  // "Sign in" on the sign-in page clicked.
  Step sign_in_click_step(const std::string& name);
  // The service's sign-in form: `user` typed in, then the form sent.
  Step form_user_step(const std::string& name, const std::string& user);
  Step form_sent_step(const std::string& name);
  // A new device's first login: kCompleteForKey, then kKeySetup with the
  // key's entry signed in the native dialog.
  Step complete_for_key_step(const std::string& name);
  Step key_setup_step(const std::string& name);
  // kInstalled: the game page shown offers "Play".
  Step installed_step(const std::string& name);
  // kSignInMessage: the sign-in page's message kept in `message`.
  Step sign_in_message_step(const std::string& name, std::string& message);
  // kLaunchQuestion: the question's title kept in `title`.
  Step launch_question_step(const std::string& name, std::string& title);
};

// A stage of the table, and what the start-up and the run read of it.
struct Stage {
  const char* name;
  void (*fill)(StageContext&);
  void (*verify)(StageContext&) = nullptr;
  unsigned limit = 100;          // seconds for every step
  bool single_instance = false;  // the window is the program's one instance, as a desktop link finds it
  bool started_by_link = false;  // started by a launch link of ada's first game, as its argument
};

// The table: every stage registered, in the order of their files.
const std::vector<Stage>& stages();

// Adds a stage to the table (a namespace-scope object of its file).
struct Registered {
  explicit Registered(const Stage& stage);
};

}  // namespace pq::e2e
