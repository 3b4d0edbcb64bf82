/*
 * Holds the table of stages and builds the steps that stages share. Each step pairs a page script
 * with a test of its answer; the run polls the script until that test returns true. Two of the
 * tests also keep part of the answer for the stage's checks.
 */
#include "dev_service_e2e/stage.hpp"

namespace pq::e2e {

namespace {

// Built on first use, because the Registered objects of other files may be constructed before this
// file's own statics would be.
std::vector<Stage>& table() {
  static std::vector<Stage> all;
  return all;
}

}  // namespace

const std::vector<Stage>& stages() { return table(); }

Registered::Registered(const Stage& stage) { table().push_back(stage); }

Step StageContext::shell_step(const std::string& name) {
  return {name, main_poll(kShell, [](const std::string& r) { return r == "shell"; })};
}

// Takes over three seconds at best: the script answers "complete" only after that long without
// either dialog.
Step StageContext::account_step(const std::string& name) {
  return {name, main_poll(kCompleteAccount, [](const std::string& r) { return r == "complete"; })};
}

Step StageContext::sign_in_click_step(const std::string& name) {
  return {name, main_poll(kClickSignIn, [](const std::string& r) { return r == "clicked"; })};
}

Step StageContext::form_user_step(const std::string& name, const std::string& user) {
  return {name, Poll{&backend, std::string(auth::kSignInWebviewLabel),
                     "(() => { const u = document.getElementById('username');"
                     " if (!u) return 'waiting'; u.value = '" +
                         user + "'; return 'filled'; })()",
                     [](const std::string& r) { return r == "filled"; }}};
}

// Follows form_user_step, whose "filled" shows that the form has loaded.
Step StageContext::form_sent_step(const std::string& name) {
  return {name, Poll{&backend, std::string(auth::kSignInWebviewLabel),
                     "(() => { document.getElementById('submit').click(); return 'sent'; })()",
                     [](const std::string& r) { return r == "sent"; }}};
}

Step StageContext::complete_for_key_step(const std::string& name) {
  return {name, main_poll(kCompleteForKey, [](const std::string& r) { return r == "done"; })};
}

// The native dialog can appear during any poll, so it is attended to before each answer is judged.
Step StageContext::key_setup_step(const std::string& name) {
  return {name, main_poll(kKeySetup, [this](const std::string& r) {
            answer_signing();
            return r == "keyed";
          })};
}

Step StageContext::installed_step(const std::string& name) {
  return {name, main_poll(kInstalled, [](const std::string& r) { return r == "installed"; })};
}

// `message` is held by reference and must outlive the run; "message Try again" leaves "Try again"
// in it.
Step StageContext::sign_in_message_step(const std::string& name, std::string& message) {
  return {name, main_poll(kSignInMessage, [&message](const std::string& r) {
            if (r.rfind("message ", 0) != 0) return false;
            message = r.substr(8);
            return true;
          })};
}

Step StageContext::launch_question_step(const std::string& name, std::string& title) {
  return {name, main_poll(kLaunchQuestion, [&title](const std::string& r) {
            if (r.rfind("asked ", 0) != 0) return false;
            title = r.substr(6);
            return true;
          })};
}

}  // namespace pq::e2e
