// The support stage.
// Support: the store game's answered request, a reply, the data export
// downloaded with the versions the saves stage backed up.
#include "dev_service_e2e/stage.hpp"

namespace pq::e2e {
namespace {

// What the steps saw, for the checks after the run.
std::string message;
// Takes the export state shown in the Privacy settings, with the page's error text after it when
// there is one.
std::string hint;
// Holds the whole text of the opened request thread, read before the reply is typed, so that the
// team's own message can be looked for in it.
std::string profile_status;
// Holds the thread's status text once the team's second answer has arrived.
std::string profile_answer;
// Holds the end of the download with its leading word kept, "saved ..." or "error ...", so that
// verify can tell the two apart and show the error text.
std::string save_state;
// Holds the picked game's title, " | ", and the status line of the log window.
std::string bug_form;
// Keeps the full answer of the sending step: "sent ...", "error ..." or "closed".
std::string bug_sent;
// The report as the service returns it, as JSON text; it stays empty when no kept report carries
// the reference that was shown.
std::string bug_kept;

// Seeds the disk, then builds the step list. The page scripts are polled again until their
// predicate returns true, so one-time clicks are guarded by a pqClicked mark on the element, and
// text is typed once behind pqTyped. Without the marks a second poll could send the reply or the
// report twice. The predicates store into file-scope strings, which are still there after this
// function has returned.
void fill(StageContext& c) {
  auto& main_poll = c.main_poll;
  auto& steps = c.steps;
  // Without HOME the whole block is skipped: no Documents folder and no seeded log lines.
  if (const char* home = std::getenv("HOME")) {
    std::error_code made;
    // The error_code overload doesn't throw, and a folder that already exists is no error; the
    // result is not looked at here.
    std::filesystem::create_directories(std::filesystem::path(home) / "Documents", made);
    // The launcher's log as the bug report reads it, with an address, a
    // home folder and a token that must not leave this PC.
    std::filesystem::create_directories(logs_dir(), made);
    // The lines need a current time because the report reads only a recent window, shown as "last
    // 1 hour". Older stamps would fall outside it and the form would find no lines.
    const UtcTime now = UtcTime::from_unix_millis(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
    // Three lines, one for each kind of text to be masked: an address, a path below the real home
    // folder, and a bearer token. verify searches for these exact texts and their masked forms, so
    // both places must change together.
    const std::string seeded =
        log::format_line(now, log::Level::Info, "support", "signed in as ada@example.com") + "\n" +
        log::format_line(now, log::Level::Warn, "library", std::string("no cover in ") + home + "/Games/cover.png") +
        "\n" + log::format_line(now, log::Level::Info, "api", "retry with Authorization: Bearer abc123def456") + "\n";
    (void)write_file_atomic(logs_dir() / "pylora.log", seeded);
  }
  // The store game's request the team answered: opened from the rail's
  // unread mark, answered, the team's reply read back; the bug report it
  // asked for, sent from the title bar; then the data export of the
  // Privacy settings.
  steps->steps = {
      c.shell_step("support-shell"),
      c.account_step("support-account"),
      {"support-page",
       main_poll("(() => { const p = document.querySelector('[data-testid=page-support]');"
                 " if (!p) { const b = document.querySelector('button[title=Support]');"
                 " if (b && !b.disabled) b.click(); return 'waiting'; }"
                 " const u = [...p.querySelectorAll('[data-testid^=support-scope-pylora-]')]"
                 " .find(e => e.textContent.includes('Unread reply'));"
                 " if (!u) return 'waiting'; if (!u.dataset.pqClicked) { u.dataset.pqClicked = '1'; u.click(); }"
                 " const t = p.querySelector('[data-testid=support-ticket-t-1041]');"
                 " return t ? 'listed ' + t.textContent.trim() : 'waiting'; })()",
                 [&](const std::string& r) {
                   // rfind with position 0 tests only the start of the string, so this is a prefix
                   // test. The 7 below is the length of "listed " and must follow the script's
                   // word. The script gives this answer only while a scope still reads "Unread
                   // reply".
                   if (r.rfind("listed ", 0) != 0) return false;
                   message = r.substr(7);
                   return true;
                 })},
      {"support-ticket",
       main_poll("(() => { const m = document.querySelector('[data-testid=support-messages]');"
                 " if (m) return 'thread ' + document.querySelector('[data-testid=support-thread]').textContent;"
                 " const t = document.querySelector('[data-testid=support-ticket-t-1041]');"
                 " if (t && !t.dataset.pqClicked) { t.dataset.pqClicked = '1'; t.click(); } return 'waiting'; })()",
                 [&](const std::string& r) {
                   // The script clicks the request once and answers as soon as the messages
                   // element exists. Taking the text here, before the next step replies, ensures
                   // that it shows the team's first message.
                   if (r.rfind("thread ", 0) != 0) return false;
                   profile_status = r.substr(7);
                   return true;
                 })},
      {"support-answered",
       main_poll("(() => { const m = document.querySelector('[data-testid=support-messages]');"
                 " if (!m) return 'waiting';"
                 " if (m.textContent.includes('Thanks, we are looking into it.'))"
                 " return 'answered ' + document.querySelector('[data-testid=support-thread-status]').textContent;"
                 " const f = document.querySelector('[data-testid=support-reply-text]');"
                 " if (f && !f.dataset.pqTyped) { f.dataset.pqTyped = '1';"
                 " f.value = 'Here is the bug report, sent from the title bar.';"
                 " f.dispatchEvent(new Event('input', {bubbles: true})); return 'typed'; }"
                 " const b = document.querySelector('[data-testid=support-reply]');"
                 " if (b && !b.disabled && !b.dataset.pqClicked) { b.dataset.pqClicked = '1'; b.click(); }"
                 " return 'waiting'; })()",
                 [&](const std::string& r) {
                   // This takes several polls: one types the reply and answers "typed", which is
                   // not accepted here, a later one clicks the button once it is enabled, and the
                   // last finds the team's answer in the thread. Only then is the status read, so
                   // it is the status after the reply.
                   if (r.rfind("answered ", 0) != 0) return false;
                   profile_answer = r.substr(9);
                   return true;
                 })},
      // The bug report the team asked for, from the title bar's button:
      // a store game picked, the log window read; then sent, and what
      // the service kept read back by its reference.
      {"support-bug-form",
       main_poll(
           "(() => { const d = document.querySelector('[data-testid=bug-report-dialog]');"
           " if (!d) { document.querySelector('button[title=\"Report a bug\"]')?.click(); return 'waiting'; }"
           " const f = d.querySelector('[data-testid=bug-report-description]');"
           " if (!f.dataset.pqTyped) { f.dataset.pqTyped = '1';"
           " f.value = 'The title screen freezes after the intro.';"
           " f.dispatchEvent(new Event('input', {bubbles: true})); return 'waiting'; }"
           " const g = d.querySelector('[data-testid=bug-report-game]');"
           " const o = [...g.options].find(o => o.value.startsWith('pylora:'));"
           " if (!o) return 'waiting';"
           " if (g.value !== o.value) { g.value = o.value; g.dispatchEvent(new Event('change')); return 'waiting'; }"
           " const s = d.querySelector('[data-testid=bug-report-status]')?.textContent.trim() ?? '';"
           " if (!s || s.startsWith('Reading')) return 'waiting';"
           " return 'form ' + o.text + ' | ' + s; })()",
           [&](const std::string& r) {
             // The script makes one change per poll: it opens the dialog, types the description,
             // picks the first option whose value starts with "pylora:", then waits until the
             // status no longer starts with "Reading". The form is therefore reported only with
             // the log window already read.
             if (r.rfind("form ", 0) != 0) return false;
             bug_form = r.substr(5);
             return true;
           })},
      {"support-bug-sent",
       main_poll("(() => { const d = document.querySelector('[data-testid=bug-report-dialog]');"
                 " if (!d) return 'closed';"
                 " const ref = d.querySelector('[data-testid=bug-report-reference]');"
                 " if (ref) return 'sent ' + ref.textContent.trim() + ' | ' +"
                 " d.querySelector('[data-testid=bug-report-sent]').textContent.trim();"
                 " const e = d.querySelector('[data-testid=bug-report-error]');"
                 " if (e) return 'error ' + e.textContent.trim();"
                 " const b = d.querySelector('[data-testid=bug-report-send]');"
                 " if (b && !b.disabled && !b.dataset.pqClicked) { b.dataset.pqClicked = '1'; b.click(); }"
                 " return 'waiting'; })()",
                 [&](const std::string& r) {
                   // An error or a closed dialog also ends the step, so that verify can report
                   // what happened instead of the step waiting for a reference that will not come.
                   if (r.rfind("sent ", 0) != 0 && r.rfind("error ", 0) != 0 && r != "closed") return false;
                   bug_sent = r;
                   // Cuts out the reference between "sent " and " | ". For "sent BR-7 | What
                   // happens next", the separator is at 9, so substr(5, 4) gives "BR-7". Without a
                   // separator the count is 0 and the reference is empty; position 5 is still
                   // within "closed", so substr doesn't throw.
                   const std::string reference =
                       r.substr(5, r.find(" | ") == std::string::npos ? 0 : r.find(" | ") - 5);
                   // Asks the service itself, as ada, rather than the page, so the check covers
                   // what was stored and not what the dialog claims. An answer that is not a list
                   // leaves bug_kept empty, and the checks on it then fail.
                   if (auto kept = json::parse(act_as("ada", "GET", "/dev/bug-reports")); kept.ok() && kept->is_array())
                     for (const json::Value& b : kept->as_array())
                       if (const json::Value* ref = b.find("reference");
                           ref && ref->is_string() && ref->as_string() == reference)
                         bug_kept = json::to_text(b);
                   return true;
                 })},
      {"support-bug-done",
       main_poll("(() => { const d = document.querySelector('[data-testid=bug-report-dialog]');"
                 " if (!d) return 'closed'; d.querySelector('[data-testid=bug-report-done]')?.click();"
                 " return 'waiting'; })()",
                 [](const std::string& r) { return r == "closed"; })},
      {"support-export",
       main_poll("(() => { const q = window.__pq = window.__pq || {};"
                 " const e = document.querySelector('[data-testid=data-export]');"
                 " if (!e) { const tab = document.querySelector('[data-testid=settings-tab-privacy]');"
                 " if (tab) { tab.click(); return 'waiting'; }"
                 " const m = document.querySelector('[data-testid=account-menu]');"
                 " if (!m) { document.querySelector('[data-testid=account-button]')?.click(); return 'waiting'; }"
                 " [...m.querySelectorAll('button')].find(b => b.textContent.includes('Settings'))?.click();"
                 " return 'waiting'; }"
                 " const state = document.querySelector('[data-testid=data-export-state]').textContent.trim();"
                 " const error = document.querySelector('[data-testid=data-export-error]')?.textContent.trim();"
                 " if (error) return 'export ' + state + ' | ' + error;"
                 " const r = document.querySelector('[data-testid=data-export-request]');"
                 " if (r && !q.exportAsked && state === 'No export requested yet.') {"
                 " q.exportAsked = 1; r.click(); return 'waiting'; }"
                 " return q.exportAsked && state !== 'No export requested yet.' ? 'export ' + state : 'waiting';"
                 " })()",
                 [&](const std::string& r) {
                   // A state counts only after this step's own click, remembered in
                   // window.__pq.exportAsked, and the click needs the text "No export requested
                   // yet.". An error ends the step at once, since it would otherwise be polled
                   // without end or explanation.
                   if (r.rfind("export ", 0) != 0) return false;
                   hint = r.substr(7);
                   return true;
                 })},
      // Read again every 5 s until ready; then downloaded with the cloud
      // saves into the folder the native dialog opens in (Documents).
      {"support-export-saved",
       main_poll("(() => { const saved = document.querySelector('[data-testid=data-export-saved]');"
                 " if (saved) return 'saved ' + saved.textContent.trim();"
                 " const error = document.querySelector('[data-testid=data-export-error]')?.textContent.trim();"
                 " if (error) return 'error ' + error;"
                 " const b = document.querySelector('[data-testid=data-export-download]');"
                 " if (!b || b.disabled || b.dataset.pqClicked) return 'waiting';"
                 " const c = document.querySelector('[data-testid=data-export-saves]');"
                 " if (!c.checked) { c.click(); return 'waiting'; }"
                 " b.dataset.pqClicked = '1'; b.click(); return 'waiting'; })()",
                 [&](const std::string& r) {
                   // Either outcome ends the step. On the other polls the native folder dialog is
                   // tried from here, because the page's script cannot reach it; its result is
                   // ignored since the dialog opens only some time after the download click.
                   if (r.rfind("saved ", 0) == 0 || r.rfind("error ", 0) == 0) {
                     save_state = r;
                     return true;
                   }
                   (void)answer_folder_dialog(std::string(folder_dialog::kTitleDataExportFolder));
                   return false;
                 })},
  };
}

// Judges the strings the steps left behind and the files on disk. Each message carries the text
// that was seen, so a failed check can be understood from the output.
void verify(StageContext&) {
  // The listed text is the request's whole entry, so subject and status are both searched for in
  // one string.
  check(message.find("The game closes on the title screen") != std::string::npos &&
            message.find("Waiting for you") != std::string::npos,
        "the store game's unread request is listed, waiting for the user (" + message + ")");
  // Only the printed message is cut to 300 characters; the search covers the full thread.
  check(profile_status.find("Pylora Support") != std::string::npos &&
            profile_status.find("Could you send a bug report") != std::string::npos,
        "the request opened on the team's message (" + profile_status.substr(0, 300) + ")");
  // The listing said "Waiting for you" before the reply, so an exact "Open" shows that the status
  // changed.
  check(profile_answer == "Open",
        "the reply reopened the request and the team's answer came back (" + profile_answer + ")");
  // "<game> | <lines> lines · <size> · last 1 hour", or the empty window.
  const std::string game = bug_form.substr(0, bug_form.find(" | "));
  // Remembered separately because the next check accepts an empty log window too, while the
  // masking check further down needs real lines.
  const bool had_lines = bug_form.find(" lines · ") != std::string::npos;
  check(!game.empty() && (had_lines || bug_form.find("No log lines in this window.") != std::string::npos),
        "the title bar's button opened the bug report with a store game and the log window read (" + bug_form + ")");
  check(bug_sent.rfind("sent BR-", 0) == 0 && bug_sent.find("What happens next") != std::string::npos,
        "the report was sent and its reference shown (" + bug_sent.substr(0, 300) + ")");
  // An empty bug_kept does not parse. The lookups below test kept.ok() first, so a missing report
  // gives failed checks and not an access to a missing value.
  auto kept = json::parse(bug_kept);
  auto text_of = [&](const char* key) {
    const json::Value* v = kept.ok() ? kept->find(key) : nullptr;
    return v && v->is_string() ? v->as_string() : std::string("null");
  };
  // Each level is tested before the next is read, so lines is null when the report, its logs
  // object or the count is missing.
  const json::Value* logs = kept.ok() ? kept->find("logs") : nullptr;
  const json::Value* lines = logs && logs->is_object() ? logs->find("lines") : nullptr;
  // text_of returns "null" for a missing, null or non-string field. So game_id must be a string,
  // while external_game_id must not be one, as a store game was picked. The steps never set area
  // or repro, so "library" and "always" are what the form sends untouched.
  check(text_of("description") == "The title screen freezes after the intro." && text_of("area") == "library" &&
            text_of("repro") == "always" && text_of("game_title") == game && text_of("game_id") != "null" &&
            text_of("external_game_id") == "null",
        "the service kept the report with its text and game (" + bug_kept + ")");
  const char* home_dir = std::getenv("HOME");
  // At least 3 lines, as three were seeded; more may be in the window. The masked forms must be
  // present and the originals absent: finding only the first would miss a copy left elsewhere in
  // the report. With HOME at /home/u, the text /home/u/Games must not occur.
  check(had_lines && lines && lines->is_number() && lines->as_number().as_f64() >= 3 &&
            bug_kept.find("signed in as <email>") != std::string::npos &&
            bug_kept.find("no cover in <home>/Games/cover.png") != std::string::npos &&
            bug_kept.find("Bearer <token>") != std::string::npos &&
            bug_kept.find("ada@example.com") == std::string::npos &&
            bug_kept.find("abc123def456") == std::string::npos &&
            (!home_dir || bug_kept.find(std::string(home_dir) + "/Games") == std::string::npos),
        "the service unpacked the log sample, masked on this PC (" + bug_kept + ")");
  // Looks only for the quoted key names in the JSON text; their values are not compared.
  check(bug_kept.find("\"os\"") != std::string::npos && bug_kept.find("\"build\"") != std::string::npos,
        "the system description went with it (" + bug_kept + ")");
  // The state is read soon after the click, so how far the service has got varies and three states
  // are accepted. The last is matched by its start, which leaves room for text after it.
  check(hint == "Requested — waiting to start." || hint == "Preparing your archive…" ||
            hint.rfind("Ready to download", 0) == 0,
        "the export request shows its state in Privacy (" + hint + ")");
  // The dialog opens in Documents, else in the home folder.
  const char* home = std::getenv("HOME");
  // Without HOME this is an empty path, as a std::filesystem::path must not be built from a null
  // pointer.
  const std::filesystem::path profile = home ? home : "";
  // The first "saved " is the script's own word and "Saved to " is the page's text. From "saved
  // Saved to /home/u/Documents/pylora-export-1.zip" the path after the prefix remains; an error
  // leaves an empty path, whose file name fails the check below.
  const std::string prefix = "saved Saved to ";
  const std::filesystem::path archive =
      save_state.rfind(prefix, 0) == 0 ? std::filesystem::path(save_state.substr(prefix.size())) : "";
  const std::filesystem::path folder = archive.parent_path();
  check((folder == profile / "Documents" || folder == profile) &&
            archive.filename().string().rfind("pylora-export-", 0) == 0,
        "the export was saved into the folder the dialog chose (" + save_state + ")");
  std::error_code ec;
  // A file with ".part" added to the name would mean that the download had not been finished and
  // renamed.
  check(std::filesystem::is_regular_file(archive, ec) && !std::filesystem::exists(archive.string() + ".part", ec),
        "the archive is whole under its final name (" + archive.string() + ")");
  // Counts .zip files at any depth below saves. If the folder is missing, ec is set and the loop
  // does not run, so the check fails with 0 files instead of an exception. The versions come from
  // the saves stage, which must have backed some up before.
  std::size_t zips = 0;
  for (auto it = std::filesystem::recursive_directory_iterator(folder / "saves", ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
    zips += it->path().extension() == ".zip" ? 1 : 0;
  check(zips > 0, "the cloud-save versions landed below saves (" + std::to_string(zips) + " files)");
}

// Hands both functions over under the stage's name; nothing else here refers to them, so without
// this object the stage would not be known to the runner.
const Registered kRegistered{{.name = "support", .fill = fill, .verify = verify}};

}  // namespace
}  // namespace pq::e2e
