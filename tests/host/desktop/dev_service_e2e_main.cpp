// The launcher in the real window against pq-dev-service, pointed at it by
// the development override (PQ_AUTH_URL, PQ_API_URL) as a developer runs it.
// dev-service-e2e starts the service and runs this program once per stage,
// each a fresh start of the launcher on the same folders:
//
//   sign-in      the sign-in page; "Sign in" opens the service's form, which
//                is filled in and sent; the shell shows; the seeded library
//                comes with its images, drawn in the window from the cache;
//   first-run    the library's first run for the account: the scan of the
//                service's Wine prefix starts by itself, then the games found
//                outside the launchers are offered; "Not a game" takes one
//                off, "Add 1 game" adds another, which joins the other games,
//                and its page opens;
//   store        a new start lands on the shell; the store home shows its
//                featured game, whose page opens, and "Add to cart" puts the
//                base game into the cart;
//   library      a new start lands on the library; "Install" on the page of
//                a game that is not installed downloads it until the page
//                offers "Play" and names its install folder, and the library
//                shows it installed; the settings open, their "Downloads"
//                section names the folder games install to, and "On this PC"
//                shows the system disk and lists the game just installed;
//   play         the service's stand-in game (catalogue game 56, whose
//                Game.exe speaks to the local SDK server, run by the
//                stand-in "wine" the script puts on PATH) is installed from
//                its page if needed, and "Play" raises its play time;
//   first-backup an owned game's save folder picked by hand: "Back up now"
//                on it empty says nothing was backed up; with a save in it,
//                "Backed up", and the tab lists the backup with its size;
//   uninstall-running  the stand-in game (installed by "play") runs: its
//                page's Uninstall is refused ("Close the game before
//                uninstalling it.") and its files stay; once it ended the
//                uninstall goes through and leaves no finished download, and
//                Install brings it back to Play;
//   second-account  a new adult (kim) completes her account, then "Switch
//                account" and "Add another account" sign a second new one in
//                (kid), whose "Complete your account" starts empty; he gives
//                a birth date of 16 years ago;
//   minor-plan   kid's Go Plus: the checkout's choice of tier (Plus's
//                room, history, prices and annual saving), then a parent's
//                agreement through the link the service mailed, then the
//                checkout's card form (the payment step), nothing active
//                before it, and his own plan after it;
//   deep-link    with the launcher open, a game's launch link opened through
//                the desktop's opener (xdg-open and the desktop entry the
//                script registers) starts the program, which hands the link
//                to the running window; the window asks "Launch …?";
//   restore      a new start lands on the shell without signing in; then
//                "Sign out" from the account menu goes back to the sign-in page;
//   remembered   the sign-in page offers the signed-out account; picking it
//                opens the service's form with its e-mail, which signs in;
//                "Save profile" in the settings keeps a new name;
//   forum        the forum search finds seeded forums, two are followed and
//                the hub lists them; a forum opens with its threads and one
//                thread with its posts; the game's guides page in the store
//                features the guide of every block kind, whose video plays in
//                its frame at the video host's embed page; the editor opens a
//                new draft and saves an edit by itself;
//   checkout     a new start: "Complete your account" takes a birth date and
//                the first-login key setup makes this device's
//                key (its entry signed in the native dialog); the store bar
//                shows the seeded balance; "Add funds" and "Redeem a code"
//                open from the account menu; the cart left by "store" is
//                checked out by card, signed in the native dialog, and the
//                card form loads as a sub-frame; the signed purchase's card
//                confirmation goes out while a page script's wallet payment
//                of a purchase nobody signed is refused; cancelled, it is then paid
//                from the balance, signed again, and the game joins the
//                library;
//   purchase     after checkout, a game's Deluxe Edition is bought from
//                the balance: its price on the edition card, in the edition
//                checkout, in the PIN prompt and in the native signing
//                dialog is one amount, the item named, and the balance drops
//                by it; "Redeem a code" takes the demo's product key and
//                adds its game;
//   used-copy    the second seeded user (a fresh start on folders of its
//                own) completes the account, makes a key, puts a used copy
//                from the marketplace in the cart, where it stays the used
//                copy at its listing's price, and pays it from the balance,
//                the native dialog naming it; the plan code "FREE30" then
//                makes her free plan a month of Plus in the Plan section;
//   large-library  against a service seeded with a large library (--library;
//                PQ_E2E_LARGE_LIBRARY games, 5,000 unless told): ada signs in
//                on folders of her own, the library counts every game, and a
//                search counts exactly the owned games whose title holds it,
//                the cards drawn being matches only;
//   external     the games other launchers left in the service's Wine
//                prefix, which the first run listed; Sample
//                Quest (itch, started by its program) plays for a minute and
//                its play time grows at the service and in its row; Half-Life
//                2 is forgotten on this PC and leaves the list, not the
//                account;
//   emulators    the Emulators tab: "Add an emulator folder" (RetroArch's)
//                and mGBA's "Add another" ROM folder, each answered in the
//                native folder chooser, list RetroArch's saved game and
//                mGBA's ROM-only game; "Play" on the latter starts mGBA's
//                program with its ROM;
//   code-spans   (a benchmark, only when named) a store game page with a
//                description of inline code spans at each size of
//                PQ_BENCH_CODE_SPANS, timed in the window;
//   browse       (a benchmark, only when named) ten pages visited in turn,
//                round after round, for PQ_BENCH_MINUTES (10 unless told),
//                the web process's memory read after each round;
//   routes       every page of the web interface's router, the side rail's
//                by their links: each shows its own page (no placeholder, no
//                error shown, nothing still loading, no warning or uncaught
//                error on the console), the page and the launcher's log name
//                no missing command, and the service's log
//                (PQ_E2E_SERVICE_LOG) no 404 while it is open;
//   unreachable  the sign-in service does not answer: the sign-in page shows
//                the humanised error, and "Sign in" works again.
//
// The credentials live in a file of the test's folder so that they outlive
// the process, as the desktop's keyring does for the real program.
// PQ_E2E_SCREENSHOT=<folder> keeps a picture of the screen at each step.
#include <glib.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <signal.h>
#include <unistd.h>

#include "app/config.hpp"
#include "app/run.hpp"
#include "app/services.hpp"
#include "assets/asset_table.hpp"
#include "assets/policy.hpp"
#include "auth/auth_state.hpp"
#include "auth/sign_in_view.hpp"
#include "core/fs.hpp"
#include "core/log.hpp"
#include "core/paths.hpp"
#include "core/time.hpp"
#include "desktop/desktop_host.hpp"
#include "desktop/window_plugin.hpp"
#include "folder_dialog/folder_dialog.hpp"
#include "framework/app.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "platform/credential_store.hpp"
#include "program/commands.hpp"
#include "shell/navigation.hpp"
#include "support/window_test.hpp"

namespace {

using namespace pq;

testing::Checks check;

void screenshot(const std::string& stage) {
  const char* folder = std::getenv("PQ_E2E_SCREENSHOT");
  if (!folder || !*folder) return;
  std::string command = std::string("import -window root '") + folder + "/dev-service-" + stage + ".png'";
  if (std::system(command.c_str()) != 0) std::printf("note: no screenshot for %s\n", stage.c_str());
}

// Entries in one JSON file, rewritten whole on every change.
class FileCredentialStore final : public platform::CredentialStore {
 public:
  explicit FileCredentialStore(std::filesystem::path file) : file_(std::move(file)) {}
  std::optional<std::string> read(std::string_view entry) override {
    auto all = load();
    const json::Value* v = all.find(entry);
    return v && v->is_string() ? std::optional<std::string>(v->as_string()) : std::nullopt;
  }
  Status write(std::string_view entry, std::string_view text) override {
    auto all = load();
    all[entry] = std::string(text);
    return write_file_atomic(file_, json::to_compact(all));
  }
  void remove(std::string_view entry) override {
    auto all = load();
    all.as_object().erase(std::string(entry));
    (void)write_file_atomic(file_, json::to_compact(all));
  }

 private:
  json::Value load() {
    auto text = read_file(file_);
    auto parsed = text.ok() ? json::parse(*text) : Result<json::Value>(err("none"));
    return parsed.ok() && parsed->is_object() ? *parsed : json::Value(json::Object{});
  }
  std::filesystem::path file_;
};

// Asks a page the same question every 250 ms until `answer` says it is done.
struct Poll {
  desktop::DesktopHost* backend;
  std::string webview;  // the label of the webview asked
  std::string script;
  std::function<bool(const std::string&)> answer;

  static void start(std::shared_ptr<Poll> poll) {
    g_timeout_add(
        250,
        [](gpointer data) -> gboolean {
          std::unique_ptr<std::shared_ptr<Poll>> self(static_cast<std::shared_ptr<Poll>*>(data));
          auto poll = *self;
          auto done = [poll](Result<std::string> r) {
            if (r && poll->answer(*r)) return;
            start(poll);
          };
          poll->backend->evaluate_in_webview(poll->webview, poll->script, done);
          return G_SOURCE_REMOVE;
        },
        new std::shared_ptr<Poll>(std::move(poll)));
  }
};

// Runs the steps one after another; a step calls `next` when it is done.
struct Steps {
  desktop::DesktopHost* backend;
  std::vector<std::pair<std::string, Poll>> steps;  // name, poll (its answer returns true when done)
  std::size_t at = 0;
  std::string reached;
  std::string last_answer;  // of the step under way, printed when time runs out

  static void run(std::shared_ptr<Steps> self) {
    if (self->at == self->steps.size()) {
      self->backend->quit(0);
      return;
    }
    auto& [name, poll] = self->steps[self->at];
    auto p = std::make_shared<Poll>(poll);
    auto answer = p->answer;
    p->answer = [self, answer, name = name](const std::string& r) {
      self->last_answer = r;
      if (!answer(r)) return false;
      self->reached = name;
      screenshot(std::to_string(self->at) + "-" + name);
      ++self->at;
      run(self);
      return true;
    };
    Poll::start(p);
  }
};

// A command called from the page as the web interface calls it, again on
// every poll until `done` (a JavaScript condition on the answer text `t`)
// holds; then "done", and the answer stays in window.__pq[name].
std::string call_script(const std::string& name, const std::string& command, const std::string& done = "true") {
  return "(() => { const q = window.__pq = window.__pq || {}; const key = '" + name +
         "';"
         " const t = q[key]; if (typeof t === 'string' && (" +
         done +
         ")) return 'done';"
         " if (q[key + '_busy']) return 'waiting'; q[key + '_busy'] = true;"
         " fetch('ipc://localhost/" +
         command +
         "', {method: 'POST', headers: {'Content-Type': 'application/json'},"
         " body: '{}'}).then(r => r.text()).then(x => { q[key] = x; q[key + '_busy'] = false; });"
         " return 'waiting'; })()";
}

// Completes the account (an adult's date of birth) and answers the key setup
// with "Play only for now", so their dialogs leave the pages in view; they
// come a moment after the shell, or not at all.
constexpr const char* kCompleteAccount =
    "(() => { const q = window.__pq = window.__pq || {}; q.quietAt = q.quietAt || Date.now();"
    " const d = document.querySelector('[data-testid=complete-account]');"
    " const k = document.querySelector('[data-testid=key-setup-dialog]');"
    " if (!d && !k) return Date.now() - q.quietAt > 3000 ? 'complete' : 'waiting';"
    " q.quietAt = Date.now();"
    " if (k) { const b = k.querySelector('[data-testid=key-setup-play-only]');"
    " if (b && !b.dataset.pqClicked) { b.dataset.pqClicked = '1'; b.click(); } return 'waiting'; }"
    " if (d.dataset.pqSent) return 'waiting';"
    " const pick = (id, value) => { const s = d.querySelector('select[data-testid=' + id + ']')"
    " ?? d.querySelector('[data-testid=' + id + '] select');"
    " const o = [...s.options].find((o) => o.value === value) ?? s.options[s.options.length - 1];"
    " s.value = o.value; s.dispatchEvent(new Event('change')); };"
    " pick('profile-day', '15'); pick('profile-month', '6');"
    " pick('profile-year', String(new Date().getFullYear() - 30));"
    " d.dataset.pqSent = '1';"
    " setTimeout(() => d.querySelector('[data-testid=profile-continue]').click(), 100);"
    " return 'waiting'; })()";

// kCompleteAccount with another birth date: `day` and `month`, `years` ago.
std::string complete_account_script(const std::string& day, const std::string& month, int years) {
  std::string script = kCompleteAccount;
  const std::string from =
      "pick('profile-day', '15'); pick('profile-month', '6');"
      " pick('profile-year', String(new Date().getFullYear() - 30));";
  const auto at = script.find(from);
  if (at != std::string::npos)
    script.replace(at, from.size(),
                   "pick('profile-day', '" + day + "'); pick('profile-month', '" + month +
                       "'); pick('profile-year', String(new Date().getFullYear() - " + std::to_string(years) + "));");
  return script;
}

// A resale order as the backend prepares one, for signing from the page.
constexpr const char* kResaleOrderHex =
    "01000009"
    "1111111111111111111111111111111122222222222222222222222222222222"
    "3333333333333333333333333333333300000000000000004444444444444444"
    "444444444444444444444444444444444444444444444444"
    "0043"
    "0000000000000000000000000000000000000000000003e800000000000009c4"
    "0000000000000000555344000000000000000000000000000000000000000000"
    "000000";

// Asks the native side to sign the resale order with this session's key,
// once; the answer stays in window.__pq[name].
std::string sign_script(const std::string& name) {
  return "(() => { const q = window.__pq = window.__pq || {}; if (typeof q['" + name +
         "'] === 'string') return 'answered';"
         " if (!q['" +
         name + "_asked']) { q['" + name +
         "_asked'] = true;"
         " fetch('ipc://localhost/sign_ownership_payload', {method: 'POST', headers: {'Content-Type':"
         " 'application/json'}, body: JSON.stringify({payloadHex: '" +
         kResaleOrderHex + "', keyId: 'ephemeral'})}).then(r => r.text()).then(x => { q['" + name +
         "'] = x; }); }"
         " return 'asked'; })()";
}

// Tells the native side the interface's language, as the web interface
// does when it changes, once; then "done".
std::string locale_script(const std::string& locale) {
  return "(() => { const q = window.__pq = window.__pq || {}; const key = 'locale_" + locale +
         "'; if (q[key] === 'null') return 'done'; if (!q[key + '_asked']) { q[key + '_asked'] = true;"
         " fetch('ipc://localhost/set_ui_locale', {method: 'POST', headers: {'Content-Type':"
         " 'application/json'}, body: JSON.stringify({locale: '" +
         locale + "'})}).then(r => r.text()).then(x => { q[key] = x; }); } return 'waiting'; })()";
}

// The native confirmation dialog's window, or 0 while none is shown; its
// title is the English one unless named.
unsigned long confirm_dialog_window(const std::string& title = "Confirm signature") {
  const std::string command = "xdotool search --onlyvisible --name '" + title + "' 2>/dev/null | head -n1";
  FILE* p = popen(command.c_str(), "r");
  if (!p) return 0;
  char line[64] = {0};
  const bool read = std::fgets(line, sizeof line, p) != nullptr;
  pclose(p);
  return read ? std::strtoul(line, nullptr, 10) : 0;
}

// Clicks "Sign" (the right-hand button at the dialog's bottom edge) or
// presses Escape in the dialog.
void answer_confirm_dialog(unsigned long window, bool sign) {
  const std::string id = std::to_string(window);
  const std::string command = sign ? "eval $(xdotool getwindowgeometry --shell " + id +
                                         "); xdotool mousemove $((X + WIDTH - 45)) "
                                         "$((Y + HEIGHT - 28)) click 1"
                                   : "xdotool windowactivate --sync " + id + " key Escape";
  if (std::system(command.c_str()) != 0) std::printf("note: could not answer the dialog\n");
}

// The labelled lines below the dialog's message, one "label: value" line
// each, the value as shown (its direction isolates kept).
std::string confirm_dialog_details(GtkMessageDialog* dialog) {
  std::string out;
  GList* children = gtk_container_get_children(GTK_CONTAINER(gtk_message_dialog_get_message_area(dialog)));
  for (GList* child = children; child; child = child->next) {
    if (!GTK_IS_GRID(child->data)) continue;
    for (int row = 0;; ++row) {
      GtkWidget* label = gtk_grid_get_child_at(GTK_GRID(child->data), 0, row);
      GtkWidget* value = gtk_grid_get_child_at(GTK_GRID(child->data), 1, row);
      if (!label || !value || !GTK_IS_LABEL(label) || !GTK_IS_LABEL(value)) break;
      out += std::string("\n") + gtk_label_get_text(GTK_LABEL(label)) + ": " + gtk_label_get_text(GTK_LABEL(value));
    }
  }
  g_list_free(children);
  return out;
}

// The message of the native signing dialog on screen with its labelled
// lines, "" while none is; its title is the English one unless named.
std::string confirm_dialog_message(const std::string& dialog_title = "Confirm signature") {
  std::string out;
  GList* windows = gtk_window_list_toplevels();
  for (GList* w = windows; w; w = w->next) {
    if (!GTK_IS_MESSAGE_DIALOG(w->data) || !gtk_widget_get_visible(GTK_WIDGET(w->data))) continue;
    const char* title = gtk_window_get_title(GTK_WINDOW(w->data));
    if (!title || title != dialog_title) continue;
    gchar* text = nullptr;
    g_object_get(w->data, "secondary-text", &text, nullptr);
    if (text) out = text + confirm_dialog_details(GTK_MESSAGE_DIALOG(w->data));
    g_free(text);
  }
  g_list_free(windows);
  return out;
}

// The whole cents of a shown amount: "$33.06" and "33.06 USD" are 3306.
long long cents_of(const std::string& money) {
  long long v = 0;
  for (char c : money)
    if (c >= '0' && c <= '9') v = v * 10 + (c - '0');
  return v;
}

// The PIN of the checkout's key typed into the purchase's signing prompt
// and sent, once; `done` is a JavaScript condition that ends the step. The
// prompt's lines are kept in window.__pq.signLines.
std::string sign_prompt_script(const std::string& done) {
  return "(() => { const q = window.__pq = window.__pq || {}; if (" + done +
         ") return 'done';"
         " const e = document.querySelector('[data-testid=error-message]'); if (e) return 'error ' + e.textContent;"
         " const l = document.querySelector('[data-testid=sign-lines]'); if (l) q.signLines = l.textContent.trim();"
         " const s = document.querySelector('[data-testid=sign-secret]');"
         " if (s && s.value !== '246810') { s.value = '246810'; s.dispatchEvent(new Event('input', {bubbles: true}));"
         " return 'pin'; }"
         " const b = document.querySelector('[data-testid=sign-submit]');"
         " if (s && b && !b.disabled && !b.dataset.pqClicked) { b.dataset.pqClicked = '1'; b.click(); }"
         " return 'signing'; })()";
}

// The first-login steps of an account on a new device: "Complete your
// account" takes a birth date, then the key setup makes a key with the PIN
// 246810; `answer_signing` answers the native dialog of the key's entry.
const char* kCompleteForKey =
    "(() => { const d = document.querySelector('[data-testid=complete-account]');"
    " if (!d) { if (document.querySelector('[data-testid=key-setup-dialog]')) return 'done';"
    // A start with a kept session offers no first-login setup (only a
    // sign-in does): the user sets the keys up from Settings → Security.
    " const q = window.__pq = window.__pq || {}; q.noKey = (q.noKey || 0) + 1; if (q.noKey < 10) return 'waiting';"
    " const up = [...document.querySelectorAll('[data-testid=account-keys] button')]"
    " .find(b => b.textContent.trim() === 'Set up account keys');"
    " if (up) { up.click(); return 'waiting'; }"
    " const t = document.querySelector('[data-testid=settings-tab-security]');"
    " if (t) { t.click(); return 'waiting'; }"
    " const m = document.querySelector('[data-testid=account-menu]');"
    " const item = m && [...m.querySelectorAll('button')].find(b => b.textContent.trim() === 'Settings');"
    " if (item) { item.click(); return 'waiting'; }"
    " document.querySelector('[data-testid=account-button]')?.click(); return 'waiting'; }"
    " const sel = (id) => { const e = d.querySelector('[data-testid=' + id + ']');"
    " return e && (e.tagName === 'SELECT' ? e : e.querySelector('select')); };"
    " const set = (id, pick) => { const s = sel(id); const o = s && [...s.options].find(pick);"
    " if (o && s.value !== o.value) { s.value = o.value;"
    " s.dispatchEvent(new Event('change', {bubbles: true})); } };"
    " set('profile-year', (o) => o.value === '1990'); set('profile-month', (o) => o.value !== '');"
    " set('profile-day', (o) => o.value !== '');"
    " const b = d.querySelector('[data-testid=profile-continue]');"
    " if (b && !b.disabled && !b.dataset.pqClicked) { b.dataset.pqClicked = '1'; b.click(); }"
    " return 'filling'; })()";
const char* kKeySetup =
    "(() => { const q = window.__pq = window.__pq || {};"
    " const d = document.querySelector('[data-testid=key-setup-dialog]');"
    " if (!d) { const c = q.keySeen && document.querySelector('[data-testid=settings-close]');"
    " if (c) { c.click(); return 'closing'; } return q.keySeen ? 'keyed' : 'waiting'; } q.keySeen = true;"
    " const s = d.querySelector('[data-testid=key-setup-software]'); if (s) { s.click(); return 'chosen'; }"
    " const p = d.querySelector('[data-testid=pin-input]');"
    " const n = d.querySelector('[data-testid=pin-next]');"
    " if (p && p.value !== '246810') { p.value = '246810'; p.dispatchEvent(new Event('input', {bubbles:"
    " true})); return 'pin'; }"
    " if (n && !n.disabled) { n.click(); p.value = ''; return 'next'; }"
    " return 'working'; })()";

// Presses Return in the native folder dialog titled `title`, if it is shown:
// its default button chooses the folder it opened in.
bool answer_folder_dialog(const std::string& title) {
  const std::string search = "xdotool search --onlyvisible --name '" + title + "' 2>/dev/null | head -n1";
  FILE* p = popen(search.c_str(), "r");
  if (!p) return false;
  char line[64] = {0};
  const bool read = std::fgets(line, sizeof line, p) != nullptr;
  pclose(p);
  const unsigned long window = read ? std::strtoul(line, nullptr, 10) : 0;
  if (!window) return false;
  const std::string command = "xdotool windowactivate --sync " + std::to_string(window) + " key Return";
  if (std::system(command.c_str()) != 0) std::printf("note: could not answer the folder dialog\n");
  return true;
}

// What a screen reader reads through the accessibility bus, as atspi-read
// (PQ_E2E_ATSPI_READ) prints it: "role<TAB>name" lines. Read on a thread of
// its own, as the program answers the reader from its main loop.
struct ScreenReaderRead {
  std::mutex lock;
  bool started = false, done = false;
  std::string lines;

  // Starts a read (once until `reset`); answers the lines once it is done.
  std::optional<std::string> poll(const std::shared_ptr<ScreenReaderRead>& self) {
    std::lock_guard<std::mutex> held(lock);
    if (done) return lines;
    if (!started) {
      started = true;
      const char* reader = std::getenv("PQ_E2E_ATSPI_READ");
      std::thread([self, command = std::string(reader ? reader : "false") + " 2>&1"] {
        std::string out;
        if (FILE* p = popen(command.c_str(), "r")) {
          char buffer[512];
          while (std::fgets(buffer, sizeof buffer, p)) out += buffer;
          pclose(p);
        }
        std::lock_guard<std::mutex> held(self->lock);
        self->lines = std::move(out);
        self->done = true;
      }).detach();
    }
    return std::nullopt;
  }
  void reset() {
    std::lock_guard<std::mutex> held(lock);
    started = done = false;
    lines.clear();
  }
};

// The X window of the given name, 0 while none is shown.
unsigned long window_named(const std::string& name) {
  const std::string command = "xdotool search --onlyvisible --name '^" + name + "$' 2>/dev/null | head -n1";
  FILE* p = popen(command.c_str(), "r");
  if (!p) return 0;
  char line[64] = {0};
  const bool read = std::fgets(line, sizeof line, p) != nullptr;
  pclose(p);
  return read ? std::strtoul(line, nullptr, 10) : 0;
}

// Keys pressed in the window `window` as a person presses them (xdotool).
void press_keys(unsigned long window, const std::string& keys) {
  const std::string command = "xdotool windowactivate --sync " + std::to_string(window) + " " + keys;
  if (std::system(command.c_str()) != 0) std::printf("note: could not press %s\n", keys.c_str());
}

// Opens the account menu and presses the item labelled `label` until the
// dialog `dialog` (a test id) shows; then closes it with Escape.
std::string menu_dialog_script(const std::string& label, const std::string& dialog) {
  return "(() => { const d = document.querySelector('[data-testid=" + dialog +
         "]');"
         " if (d) { if (!d.dataset.pqSeen) { d.dataset.pqSeen = '1'; return 'shown'; }"
         " document.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', bubbles: true}));"
         " return 'closing'; }"
         " const q = window.__pq = window.__pq || {};"
         " if (q['" +
         dialog +
         "']) return 'closed';"
         " const m = document.querySelector('[data-testid=account-menu]');"
         " if (!m) { document.querySelector('[data-testid=account-button]')?.click(); return 'waiting'; }"
         " const b = [...m.querySelectorAll('button')].find(b => b.textContent.includes('" +
         label +
         "'));"
         " if (b && !b.disabled) { b.click(); q['" +
         dialog +
         "_asked'] = true; }"
         " return 'waiting'; })()";
}

// One step of paying the cart: checkout, then the PIN of the purchase
// signature; `paid` is a JavaScript condition that ends it.
std::string pay_cart_script(bool use_balance, const std::string& paid) {
  return std::string("(() => { if (") + paid +
         ") return 'paid';"
         " const e = document.querySelector('[data-testid=error-message]'); if (e) return 'error ' + e.textContent;"
         " const s = document.querySelector('[data-testid=sign-secret]');"
         " if (s && s.value !== '246810') { s.value = '246810'; s.dispatchEvent(new Event('input', {bubbles: true}));"
         " return 'pin'; }"
         " const b = document.querySelector('[data-testid=sign-submit]');"
         " if (s && b && !b.disabled && !b.dataset.pqClicked) { b.dataset.pqClicked = '1'; b.click(); return "
         "'signing'; }"
         " if (s) return 'signing';"
         " const t = document.querySelector('[data-testid=cart-use-balance] button');"
         " const on = document.querySelector('[data-testid=cart-applied]') !== null;"
         " if (t && on !== " +
         (use_balance ? "true" : "false") +
         ") { t.click(); return 'balance'; }"
         " const c = document.querySelector('[data-testid=cart-checkout]');"
         " if (c && !c.disabled && !c.dataset.pqClicked) { c.dataset.pqClicked = '1'; c.click(); return 'checkout'; }"
         " return 'waiting'; })()";
}

const char* kClickSignIn =
    "(() => { const b = document.querySelector('[data-testid=sign-in]');"
    " if (!b || b.disabled) return 'waiting'; b.click(); return 'clicked'; })()";
// The store bar's balance, once the store is open: "balance <amount>".
const char* kStoreBalance =
    "(() => { const b = document.querySelector('[data-testid=store-balance]');"
    " if (b && /[0-9]/.test(b.textContent)) return 'balance ' + b.textContent.trim();"
    " const r = document.querySelector('[data-testid=rail-store]');"
    " if (r && !r.dataset.pqClicked) { r.dataset.pqClicked = '1'; r.click(); }"
    " return 'waiting'; })()";
const char* kShell = "document.querySelector('[data-testid=side-rail]') ? 'shell' : 'waiting'";
// Opens the card menu of a library item, where another launcher's game keeps
// its actions (a menu already open stays as it is), and the sync action of
// a game's card menu, opened for it.
const char* kMenuFor =
    " const menuFor = (li) => { if (!li || document.querySelector('[data-testid=library-context-menu]')) return;"
    " const r = li.getBoundingClientRect(); li.dispatchEvent(new MouseEvent('contextmenu',"
    " {bubbles: true, cancelable: true, clientX: r.left + 20, clientY: r.top + 20})); };"
    " const syncAction = (key) => { menuFor(document.querySelector('[data-testid=\"library-item-' + key + '\"]'));"
    " return document.querySelector('[data-testid=\"library-sync-action-' + key + '\"]'); };";
const char* kLoginPage = "document.querySelector('[data-testid=login-page]') ? 'login' : 'waiting'";

// What `command`, run by the shell, writes on its standard output.
std::string command_output(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char chunk[4096];
  while (std::size_t n = std::fread(chunk, 1, sizeof chunk, p)) out.append(chunk, n);
  pclose(p);
  return out;
}

// A request to the service as one of its seeded users (its test hooks
// take the user's name for a token); gives the answer's body.
std::string act_as(const std::string& user, const std::string& method, const std::string& path,
                   const std::string& body = "") {
  const char* origin = std::getenv("PQ_API_URL");
  if (!origin || user.find_first_not_of("abcdefghijklmnopqrstuvwxyz") != std::string::npos) return "";
  const std::string file = (std::filesystem::temp_directory_path() / "pq-e2e-act-body.json").string();
  if (!body.empty() && !write_file_atomic(file, body).ok()) return "";
  std::string command = "curl -s -X " + method + " -H 'x-dev-as: " + user + "' -H 'Content-Type: application/json'" +
                        (body.empty() ? std::string() : " --data-binary @" + file) + " '" + origin + path + "'";
  std::string out = command_output(command);
  std::error_code ec;
  std::filesystem::remove(file, ec);
  return out;
}

// A parent following a consent link the service mailed: the page is read as
// a browser would, and its button's form sent from it (its address as the
// referrer, its form token); gives the answer's body.
std::string parent_consents(const std::string& path) {
  const char* origin = std::getenv("PQ_API_URL");
  const auto safe = [](const std::string& text) {
    return !text.empty() &&
           text.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_/.") ==
               std::string::npos;
  };
  if (!origin || !safe(path)) return "";
  const std::string page_url = std::string(origin) + path;
  const std::string page = command_output("curl -s '" + page_url + "'");
  const std::string field = "name=\"form_token\" value=\"";
  const auto at = page.find(field);
  if (at == std::string::npos) return page;
  const auto from = at + field.size();
  const std::string token = page.substr(from, page.find('"', from) - from);
  if (!safe(token)) return page;
  return command_output("curl -s -X POST -H 'Referer: " + page_url +
                        "' -H 'Content-Type: application/x-www-form-urlencoded' --data 'form_token=" + token + "' '" +
                        page_url + "'");
}

// A catalogue game `user` does not own that sells a Deluxe Edition: its
// id, the edition's id and what the edition costs now, in cents.
struct EditionToBuy {
  std::string game, edition;
  long long cents = 0;
};
EditionToBuy edition_to_buy(const std::string& user) {
  const std::string owned = act_as(user, "GET", "/api/library/me/names");
  auto browse = json::parse(act_as(user, "GET", "/api/store/browse?page=1&limit=68"));
  const json::Value* games = browse.ok() ? browse->find("games") : nullptr;
  if (!games || !games->is_array()) return {};
  for (const auto& g : games->as_array()) {
    const json::Value* id = g.find("id");
    if (!id || !id->is_string() || owned.find(id->as_string()) != std::string::npos) continue;
    auto page = json::parse(act_as(user, "GET", "/api/store/game/" + id->as_string()));
    const json::Value* editions = page.ok() ? page->find("editions") : nullptr;
    if (!editions || !editions->is_array()) continue;
    for (const auto& e : editions->as_array()) {
      const json::Value* body = e.find("body");
      if (!body || !body->is_string() || body->as_string() != "Deluxe Edition") continue;
      const double base = e.find("base_us_price")->as_number().as_f64();
      const json::Value* promo = e.find("promo");
      const double off = promo && promo->is_number() ? promo->as_number().as_f64() : 0;
      return {id->as_string(), e.find("id")->as_string(), std::llround(base * (1 - off))};
    }
  }
  return {};
}

// The friend row of that pseudo on the friends page, as "<status> <text>".
std::string friend_row_script(const std::string& pseudo) {
  return "(() => { const rows = [...document.querySelectorAll('.pq-friends__row[data-status]')];"
         " const r = rows.find((e) => e.querySelector('.pq-friend-row__name')?.textContent.trim() === '" +
         pseudo + "'); return r ? r.dataset.status + ' ' + r.textContent.trim() : 'waiting'; })()";
}

// Draws the cached library's covers over the page and answers once every
// picture has loaded: "<count> <loaded>".
const char* kDrawCovers = R"js((() => {
  const list = JSON.parse(window.__pq.cached);
  let grid = document.getElementById('pq-e2e-covers');
  if (!grid) {
    grid = document.createElement('div');
    grid.id = 'pq-e2e-covers';
    grid.style.cssText = 'position:fixed;left:80px;top:48px;right:0;bottom:0;overflow:hidden;display:grid;' +
      'grid-template-columns:repeat(6,1fr);grid-auto-rows:max-content;align-content:start;gap:10px;' +
      'padding:16px;background:#0d0f14;z-index:9999';
    for (const e of list) {
      const card = document.createElement('figure');
      card.style.cssText = 'margin:0;color:#dde;font:12px sans-serif';
      const img = document.createElement('img');
      img.src = e.game.main_image; img.style.cssText = 'width:100%;aspect-ratio:460/215;border-radius:6px;display:block';
      const cap = document.createElement('figcaption'); cap.textContent = e.game.title;
      card.append(img, cap); grid.append(card);
    }
    document.body.append(grid);
  }
  const imgs = [...grid.querySelectorAll('img')];
  const loaded = imgs.filter(i => i.complete && i.naturalWidth === 460).length;
  return imgs.every(i => i.complete) ? imgs.length + ' ' + loaded : 'waiting';
})())js";

// ---- the external stage

// Set for the game the external stage starts: this program, run as another
// launcher's game by the stand-in "wine", plays for that many seconds.
constexpr const char* kGameSeconds = "PQ_E2E_GAME_SECONDS";

// The first scan, a played game and a forgotten one; what the steps saw is
// kept for the checks after the run.
struct ExternalStage {
  std::filesystem::path game;  // Sample Quest's program in the prefix
  std::string listed;          // the titles the first scan listed
  bool ran = false;            // the game's process was seen
  long long playtime = -1;     // Sample Quest's play time at the service
  std::string played_before, played_after;
  std::string running_label;  // Sample Quest's button while it runs
  std::string played_at_end;  // its card's last play once it ended, the list not read again
  std::string hours_shown;    // its play time in the selection panel
  std::string forgotten_notice;
  std::string forgotten_row;
  std::string sidebar_row;
  std::string machines_row;  // Orbital Garden's machines, as its page lists them
  bool kept_in_account = false;
  int polls = 0;

  // Sample Quest's play time in the account's list at the service, -1 when
  // the list names no such game.
  static long long service_playtime(const std::string& title, bool* listed = nullptr) {
    auto answer = json::parse(act_as("ada", "GET", "/api/library/external"));
    if (listed) *listed = false;
    if (!answer.ok() || !answer->find("games") || !answer->find("games")->is_array()) return -1;
    for (const auto& g : answer->find("games")->as_array()) {
      const json::Value* t = g.find("title");
      if (!t || !t->is_string() || t->as_string() != title) continue;
      if (listed) *listed = true;
      const json::Value* secs = g.find("playtime_seconds");
      return secs && secs->is_number() ? static_cast<long long>(secs->as_number().as_f64()) : 0;
    }
    return -1;
  }

  // Whether a process runs from the game's program.
  bool game_runs() const {
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
      std::error_code link_ec;
      const auto exe = std::filesystem::read_symlink(e.path() / "exe", link_ec);
      if (!link_ec && exe == game) return true;
    }
    return false;
  }

  // Puts this program in place of Sample Quest's: the stand-in "wine" runs
  // a native program as it is, and the launcher watches its process.
  void prepare() {
    const char* prefix = std::getenv("WINEPREFIX");
    game =
        std::filesystem::path(prefix ? prefix : "") / "drive_c" / "itch" / "apps" / "sample-quest" / "sample-quest.exe";
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    std::filesystem::remove(game, ec);
    std::filesystem::create_hard_link(self, game, ec);
    if (ec) {
      ec.clear();
      std::filesystem::copy_file(self, game, ec);
    }
    check(prefix && !ec, "Sample Quest's program in the service's prefix is this program (" + game.string() + ")");
    ::setenv(kGameSeconds, "65", 1);
  }

  std::vector<std::pair<std::string, Poll>> steps(desktop::DesktopHost* backend) {
    auto poll = [backend](std::string script, std::function<bool(const std::string&)> answer) {
      return Poll{backend, "main", std::move(script), std::move(answer)};
    };
    // The card of another launcher's game in the library's grid, its last
    // play, and its card menu opened.
    const std::string row =
        std::string(
            "const external = () => [...document.querySelectorAll("
            "'[data-testid=library-items] > li[data-testid^=\"library-item-external:\"]')];"
            " const titleOf = (li) => li.querySelector('.pq-library-card__title, .pq-library-row__title')"
            "?.textContent.trim();"
            " const row = (title) => external().find((li) => titleOf(li) === title);"
            " const played = (li) => { const m = li.querySelector('.pq-library-card__meta');"
            " return (m ? m.textContent.split('\u00b7').pop() : li.querySelectorAll('.pq-library-row__cell')[1]"
            ".textContent).trim(); };") +
        kMenuFor;
    return {
        {"external-shell", poll(kShell, [](const std::string& r) { return r == "shell"; })},
        {"external-account", poll(kCompleteAccount, [](const std::string& r) { return r == "complete"; })},
        // The first run scanned the prefix: the library lists its games and
        // offers to scan again.
        {"external-scan-screen",
         poll("(() => { if (document.querySelector('[data-testid=first-run]')) return 'first run again';"
              " if (document.querySelector('[data-testid=library-rescan]')) return 'scanned before';"
              " if (document.querySelector('[data-testid=library-scan-start]')) return 'nothing listed';"
              " const b = document.querySelector('[data-testid=rail-library]');"
              " if (b && !b.dataset.pqClicked) { b.dataset.pqClicked = '1'; b.click(); }"
              " return 'waiting'; })()",
              [](const std::string& r) {
                if (r == "waiting") return false;
                check(r == "scanned before", "the first run's scan listed the prefix's games (" + r + ")");
                return true;
              })},
        {"external-first-scan",
         poll("(() => { const q = window.__pq = window.__pq || {}; " + row +
                  " const s = document.querySelector('[data-testid=library-scan-start]');"
                  " if (s && !q.firstScan) { q.firstScan = 1; s.click(); return 'scanning'; }"
                  " const titles = external().map(titleOf).sort();"
                  " const sq = row('Sample Quest');"
                  " if (!sq) return titles.length ? 'listed ' + JSON.stringify(titles) : 'waiting';"
                  " q.playedBefore = played(sq);"
                  " if (!q.listShown) { sq.scrollIntoView({block: 'center'}); q.listShown = 1; return 'waiting'; }"
                  " return 'games ' + JSON.stringify(titles); })()",
              [this](const std::string& r) {
                if (r.rfind("games ", 0) != 0) return false;
                for (const char* title : {"\"Half-Life\"", "\"Half-Life 2\"", "\"Sample Quest\"", "\"Sample Game\""})
                  if (r.find(title) == std::string::npos) return false;
                listed = r.substr(6);
                return true;
              })},
        {"external-launched",
         poll("(() => { const q = window.__pq; " + row +
                  " const n = document.querySelector('[data-testid=library-external-notice]');"
                  " if (n) return 'notice ' + n.textContent.trim();"
                  " if (q.launched) return 'launched';"
                  " const li = row('Sample Quest'); const b = li && li.querySelector('[data-testid^=library-action-]');"
                  " if (!b || b.disabled) return 'waiting'; q.playedBefore = played(li);"
                  " q.launched = 1; b.click(); return 'waiting'; })()",
              [this](const std::string& r) {
                if (r.rfind("notice ", 0) == 0) {
                  check(false, "Play on Sample Quest started it (" + r + ")");
                  return true;
                }
                if (r != "launched") return false;
                ran = ran || game_runs();
                return ran;
              })},
        // While it runs its card says so, as an owned game's does.
        {"external-running",
         poll("(() => { " + row +
                  " const li = row('Sample Quest'); const b = li && li.querySelector('[data-testid^=library-action-]');"
                  " return b ? b.textContent.trim() + '|' + b.disabled : 'waiting'; })()",
              [this](const std::string& r) {
                if (r.rfind("Running|", 0) != 0) return game_runs() ? false : (running_label = r, true);
                running_label = r;
                return true;
              })},
        // The launcher looks for the game's process every ten seconds and
        // reports a session of at least a minute once it has ended.
        // Once it ended, its card shows the session without the list being
        // read again by hand.
        {"external-play-time",
         poll("(() => { " + row +
                  " const li = row('Sample Quest'); const b = li && li.querySelector('[data-testid^=library-action-]');"
                  " return window.__pq.playedBefore + '|' + (li ? played(li) : '') + '|' +"
                  " (b ? b.textContent.trim() : ''); })()",
              [this](const std::string& r) {
                const auto bar = r.find('|');
                played_before = r.substr(0, bar);
                const auto second = r.find('|', bar + 1);
                played_at_end = r.substr(bar + 1, second - bar - 1);
                if (r.substr(second + 1) != "Play" || played_at_end == played_before) return false;
                if (++polls % 8 != 0) return false;
                playtime = service_playtime("Sample Quest");
                return playtime > 0;
              })},
        // "Forget on this PC" on Half-Life 2 reads the list again: it is
        // gone, and Sample Quest's row shows the session.
        {"external-forgotten",
         poll(
             "(() => { const q = window.__pq; " + row +
                 " const a = document.querySelector('[data-testid=confirm-accept]');"
                 " if (a && !a.dataset.pqClicked) { a.dataset.pqClicked = '1'; a.click(); return 'confirming'; }"
                 " const hl2 = row('Half-Life 2'); const sq = row('Sample Quest');"
                 " const n = document.querySelector('[data-testid=library-external-notice]');"
                 " if (!hl2 && q.forgetAsked && sq && n) {"
                 "   if (!q.forgetShown) { sq.scrollIntoView({block: 'center'}); q.forgetShown = 1; return 'waiting'; }"
                 "   return 'forgotten ' + played(sq) + '|' + n.textContent.trim(); }"
                 " if (hl2 && !q.forgetAsked) menuFor(hl2);"
                 " const f = document.querySelector('[data-testid^=library-forget-]');"
                 " if (f && !q.forgetAsked) { q.forgetAsked = 1; f.click(); }"
                 " return 'waiting'; })()",
             [this](const std::string& r) {
               if (r.rfind("forgotten ", 0) != 0) return false;
               const auto bar = r.find('|');
               played_after = r.substr(10, bar - 10);
               forgotten_notice = r.substr(bar + 1);
               (void)service_playtime("Half-Life 2", &kept_in_account);
               return true;
             })},
        // The list view: Half-Life 2 in the group of forgotten games below
        // the rows, offering to read it again; Sample Quest selected, its
        // panel beside the list naming where it comes from.
        {"external-list",
         poll(
             "(() => { const q = window.__pq;"
             " const list = [...document.querySelectorAll('.pq-view-switcher__option')]"
             ".find((b) => b.textContent.trim() === 'List');"
             " if (!document.querySelector('.pq-library-row')) { list?.click(); return 'waiting'; }"
             " const gone = document.querySelector('[data-testid=library-forgotten-items] .pq-library-row');"
             " const p = document.querySelector('[data-testid=library-selection]');"
             " if (gone && p && !q.goneShown) { gone.scrollIntoView({block: 'center'}); q.goneShown = 1; }"
             " const picked = p?.querySelector('[data-testid=selection-title]')?.textContent.trim();"
             " if (gone && picked === 'Sample Quest')"
             "   q.hours = p.querySelector('[data-testid=selection-hours]')?.textContent.trim();"
             " if (gone && p) return 'list ' + gone.querySelector('.pq-library-row__title')?.textContent.trim() + '|' +"
             " gone.querySelector('[data-testid^=library-action-]')?.textContent.trim() + '|' +"
             " (p.querySelector('[data-testid=selection-title]')?.textContent.trim() ?? '') + '|' +"
             " (p.querySelector('[data-testid=selection-source]')?.textContent.trim() ?? '') + '|' + (q.hours ?? '');"
             " const sq = [...document.querySelectorAll('[data-testid=library-items] .pq-library-row')]"
             ".find((r) => r.querySelector('.pq-library-row__title')?.textContent.trim() === 'Sample Quest');"
             " const o = sq?.querySelector('[data-testid^=library-open-]');"
             " if (o && !q.listPicked) { q.listPicked = 1; o.click(); }"
             " return 'waiting'; })()",
             [this](const std::string& r) {
               if (r.rfind("list ", 0) != 0) return false;
               forgotten_row = r.substr(5);
               hours_shown = forgotten_row.substr(forgotten_row.rfind('|') + 1);
               forgotten_row.resize(forgotten_row.rfind('|'));
               return true;
             })},
        // The sidebar view holds the other launchers' games too: grouped by
        // source, Sample Quest under itch opens in the same selection panel
        // and Half-Life 2 waits in the forgotten group; back to the grid.
        {"external-sidebar",
         poll("(() => { const q = window.__pq;"
              " const view = (name) => [...document.querySelectorAll('.pq-view-switcher__option')]"
              ".find((b) => b.textContent.trim() === name);"
              " const bar = document.querySelector('[data-testid=library-sidebar]');"
              " if (q.sidebarSeen) { if (bar) { view('Grid')?.click(); return 'waiting'; } return q.sidebarSeen; }"
              " if (!bar) { view('Sidebar')?.click(); return 'waiting'; }"
              " const group = bar.querySelector('[data-testid=sidebar-group]');"
              " if (group && group.value !== 'source') {"
              "   group.value = 'source'; group.dispatchEvent(new Event('change')); return 'waiting'; }"
              " const itch = [...bar.querySelectorAll('section')].find((g) => g.dataset.testid === "
              "'sidebar-group-source:itch');"
              " const row = [...(itch?.querySelectorAll('[data-testid^=sidebar-item-]') ?? [])]"
              ".find((r) => r.textContent.includes('Sample Quest'));"
              " const gone = bar.querySelector('[data-testid=sidebar-group-forgotten]');"
              " const p = document.querySelector('[data-testid=library-selection]');"
              " const title = p?.querySelector('[data-testid=selection-title]')?.textContent.trim();"
              " if (row && p && title === 'Sample Quest' && gone) {"
              "   q.sidebarSeen = 'sidebar ' + title + '|' +"
              "   (p.querySelector('[data-testid=selection-source]')?.textContent.trim() ?? '') + '|' +"
              "   row.getAttribute('aria-current') + '|' + gone.textContent.includes('Half-Life 2');"
              "   return 'waiting'; }"
              " if (row && !q.sidebarPicked) { q.sidebarPicked = 1; row.click(); }"
              " return 'waiting'; })()",
              [this](const std::string& r) {
                if (r.rfind("sidebar ", 0) != 0) return false;
                sidebar_row = r.substr(8);
                return true;
              })},
        // Orbital Garden's page opened on "Machines & copies": the machine
        // whose install carries this launcher's device address is this one.
        {"external-machines",
         poll("(() => { const q = window.__pq;"
              " if (!q.orbital) { if (!q.findingOrbital) { q.findingOrbital = 1;"
              " fetch('ipc://localhost/get_library_items', {method: 'POST',"
              " headers: {'Content-Type': 'application/json'},"
              " body: JSON.stringify({cloudSaves: true, emulators: false})})"
              ".then(r => r.ok ? r.json() : null).then((items) => { const g = (items || []).find((i) =>"
              " i.title === 'Orbital Garden' && !i.pylora && (i.external?.installs ?? []).length);"
              " q.orbital = g ? g.key : 'none'; q.findingOrbital = 0; }); } return 'waiting'; }"
              " if (q.orbital === 'none') return 'machines none';"
              // Opened once: the page may tidy its address afterwards.
              " if (!q.machinesOpened) { q.machinesOpened = 1;"
              " const to = '/library?item=' + encodeURIComponent(q.orbital) + '&tab=machines';"
              " history.pushState(history.state, '', to);"
              " dispatchEvent(new PopStateEvent('popstate', {state: history.state})); return 'waiting'; }"
              " const s = document.querySelector('[data-testid=external-page-machines-section]');"
              " const rows = s ? [...s.querySelectorAll('[data-testid^=external-page-machine-]')] : [];"
              " if (!rows.length) return 'waiting';"
              " if (!q.machinesShown) { q.machinesShown = Date.now(); s.scrollIntoView({block: 'start'}); }"
              " if (Date.now() - q.machinesShown < 800) return 'waiting';"
              " return 'machines ' + rows.map((li) => li.textContent.trim()).join(' | '); })()",
              [this](const std::string& r) {
                if (r.rfind("machines ", 0) != 0) return false;
                machines_row = r.substr(9);
                return true;
              })},
    };
  }

  void finish() const {
    check(!listed.empty(), "the first scan listed the prefix's Steam, itch and Epic games (" + listed + ")");
    check(ran, "Play on Sample Quest started its program");
    check(running_label == "Running|true",
          "Sample Quest's card says Running while it runs, its button disabled (" + running_label + ")");
    check(playtime >= 60, "the minute played reached the service (" + std::to_string(playtime) + " s)");
    check(played_at_end == "today" && played_before == "never",
          "once it ended, Sample Quest's card shows its last play at once (" + played_before + " -> " + played_at_end +
              ")");
    check(hours_shown == std::to_string(playtime / 60) + " min",
          "its panel shows the session's minutes, not 0 h (" + hours_shown + ", " + std::to_string(playtime) + " s)");
    check(!played_after.empty() && played_after != played_before,
          "Sample Quest's row shows the session (" + played_before + " -> " + played_after + ")");
    check(forgotten_notice.find("Half-Life 2") != std::string::npos,
          "Half-Life 2 left the list here (" + forgotten_notice + ")");
    check(kept_in_account, "Half-Life 2 stays in the account's library");
    check(forgotten_row == "Half-Life 2|Read again|Sample Quest|itch",
          "the list view shows Half-Life 2 among the forgotten games and Sample Quest's panel (" + forgotten_row + ")");
    check(sidebar_row == "Sample Quest|itch|true|true",
          "the sidebar view lists Sample Quest under itch, opens its panel and keeps Half-Life 2 among the forgotten "
          "games (" +
              sidebar_row + ")");
    const auto here = machines_row.find("This device");
    check(here != std::string::npos && machines_row.find("This device", here + 1) == std::string::npos,
          "Orbital Garden's page names one of its machines This device (" + machines_row + ")");
  }
};

ExternalStage external_stage;

// ---- the routes stage

// Every page the web interface routes to, taken from its own router so the
// list cannot drift from the pages: the side rail's are reached by clicking
// their links, the others by the router with the values a seeded game gives
// their parameters. Answers "plan <json>" once the list is known.
constexpr const char* kRoutesPlan = R"js((() => {
  const q = window.__pq = window.__pq || {};
  if (q.plan) return 'plan ' + JSON.stringify(q.plan);
  if (q.planning) return 'waiting';
  q.planning = true;
  // What the pages report on the console or leave uncaught, for the walk.
  q.reports = [];
  const keep = (kind, args) => q.reports.push(kind + ' ' + args.map(a => a instanceof Error ? a.message : typeof a === 'string' ? a : JSON.stringify(a)).join(' ').slice(0, 300));
  for (const kind of ['warn', 'error']) {
    const original = console[kind].bind(console);
    console[kind] = (...args) => { keep(kind, args); original(...args); };
  }
  // The browser's note that a layout observer ran late is not the page's fault.
  addEventListener('error', e => { if (!/^ResizeObserver loop/.test(e.message)) keep('uncaught', [e.message]); });
  addEventListener('unhandledrejection', e => keep('unhandled', [e.reason]));
  const router = document.querySelector('#app').__vue_app__.config.globalProperties.$router;
  const call = (c, body) => fetch('ipc://localhost/' + c, {method: 'POST',
    headers: {'Content-Type': 'application/json'}, body: JSON.stringify(body)}).then(r => r.ok ? r.json() : null);
  (async () => {
    // A store game with an in-game store and add-ons, so their pages have
    // something of their own to show.
    const b = await call('browse_store', {page: 1, limit: 24, filters: null});
    let gameId = null, dlcId = null;
    for (const g of (b && b.games) || []) {
      const s = await call('get_in_game_store', {gameId: g.id});
      const d = await call('get_game_dlcs', {gameId: g.id});
      const dlcs = Array.isArray(d) ? d : [];
      if (!dlcId && dlcs.length) dlcId = dlcs[0].id;
      if (s && s.enabled && !gameId) gameId = g.id;
      if (s && s.enabled && dlcs.length) { gameId = g.id; dlcId = dlcs[0].id; break; }
    }
    const values = {gameId, dlcId};
    const rail = [...document.querySelectorAll('[data-testid=side-rail] a[data-testid^=rail-]')]
      .map(a => a.dataset.testid.slice('rail-'.length));
    const routes = router.getRoutes()
      .filter(r => r.name && r.components && r.components.default && !r.meta.isAuthPage)
      .map(r => {
        const missing = [];
        const path = r.path.replace(/:(\w+)/g, (_, k) => values[k] ?? (missing.push(k), ':' + k));
        return {name: String(r.name), path, rail: rail.includes(String(r.name)), missing};
      });
    // The rail's pages first, in the rail's order.
    routes.sort((a, b) => (a.rail ? rail.indexOf(a.name) : rail.length) - (b.rail ? rail.indexOf(b.name) : rail.length));
    // The pages a library game opens with its id in the query (its context
    // menu, the forum's links), opened so once more with an owned game.
    const owned = await call('get_user_library', {});
    const ownedId = Array.isArray(owned) && owned.length ? owned[0].game.id : null;
    for (const name of ['mods', 'guides', 'guide-editor']) {
      const r = routes.find(r => r.name === name);
      if (!r) continue;
      routes.push({name, path: r.path + '?gameId=' + ownedId, rail: false, missing: ownedId ? [] : ['the owned game'],
                   step: name + '-of-a-game'});
    }
    q.plan = {rail, routes};
  })().catch(e => { q.plan = {error: String(e)}; });
  return 'waiting';
})())js";

// Opens the plan's route `index` and waits until its page has settled (its
// text unchanged for a moment, nothing loading, nothing wrong; at most 8 s),
// then answers "route <json>" with what the page showed and the problems
// seen.
std::string route_script(std::size_t index) {
  return "(() => { const i = " + std::to_string(index) + ";" + R"js(
  const q = window.__pq;
  const t = q.plan.routes[i];
  const router = document.querySelector('#app').__vue_app__.config.globalProperties.$router;
  if (!q.at || q.at.index !== i) {
    q.at = {index: i, since: Date.now(), stableAt: Date.now(), text: null, reports: q.reports.length};
    const link = t.rail && document.querySelector('[data-testid=side-rail] a[data-testid=rail-' + t.name + ']');
    if (link) link.click(); else router.push(t.path).catch(() => {});
    return 'waiting';
  }
  const shown = (e) => e.getClientRects().length > 0;
  const main = document.querySelector('main');
  const current = router.currentRoute.value;
  const record = current.matched[current.matched.length - 1];
  const instance = record && record.instances.default;
  const root = instance && instance.$el && instance.$el.nodeType === 1 ? instance.$el : main;
  const text = root ? root.innerText.trim() : '';
  const loading = !!(main && [...main.querySelectorAll('[data-testid$=-loading], [aria-busy=true]')].some(shown))
    || /^Loading/m.test(text);
  if (text !== q.at.text || loading || !instance) { q.at.text = text; q.at.stableAt = Date.now(); }
  const waited = Date.now() - q.at.since;
  if ((Date.now() - q.at.stableAt < 800 || waited < 1200) && waited < 8000) return 'waiting';

  const problems = [];
  if (current.name !== t.name) problems.push('landed on ' + String(current.name) + ' (' + current.fullPath + ')');
  if (!instance) problems.push('no page mounted');
  if (loading) problems.push('still loading after ' + waited + ' ms');
  if (t.missing.length) problems.push('no value for its parameter ' + t.missing.join(', '));
  if (text.length < 40) problems.push('next to no text: "' + text + '"');
  if (main.querySelector('.pq-placeholder')) problems.push('a placeholder page');
  for (const w of [/on its way/i, /coming soon —|checkout coming soon/i, /not (built|implemented|available) yet/i, /placeholder/i])
    if (w.test(text)) problems.push('placeholder wording ' + w);
  const alerts = [...main.querySelectorAll(
    '[role=alert], [data-testid$=-error], [data-testid$=-failed], [data-testid$=-unavailable], [data-testid$=-load-failed]')]
    .filter(shown).map(e => (e.dataset.testid || e.getAttribute('role')) + ': ' + e.innerText.trim().slice(0, 160));
  for (const a of alerts) problems.push('error shown: ' + a);
  const dialog = document.querySelector('[data-testid=error-message]');
  if (dialog && shown(dialog)) problems.push('error dialog: ' + dialog.textContent.trim());
  const toasts = [...document.querySelectorAll('[data-testid=toast]')].map(e => e.innerText.trim())
    .filter(x => /fail|error|could not|couldn't|not found/i.test(x));
  for (const x of toasts) problems.push('toast: ' + x);
  const everything = document.body.innerText;
  const missing = everything.match(/Command \S+ not found/);
  if (missing) problems.push('the page says ' + missing[0]);
  // A title without cloud saves is answered "save_not_found", which the
  // client takes as none.
  for (const r of q.reports.slice(q.at.reports)) if (!/save_not_found/.test(r)) problems.push('console: ' + r);
  // A page that looks wrong is given the whole time: a loaded machine can
  // be slow to bring its content.
  if (problems.length && waited < 8000) return 'waiting';
  const heading = root && root.querySelector('h1, h2');
  return 'route ' + JSON.stringify({name: t.name, path: current.fullPath,
    page: instance ? instance.$options.__name || instance.$options.name || '?' : null,
    heading: heading ? heading.innerText.trim().slice(0, 60) : '', chars: text.length, ms: waited, problems});
})())js";
}

// What the walk saw, and the lines the launcher's and the service's logs
// gained while each page was open.
struct RoutesStage {
  struct Visit {
    std::string name, path, page, heading;
    std::vector<std::string> problems;
  };
  std::vector<Visit> visits;
  std::vector<std::string> rail;
  std::string plan_error;
  std::filesystem::path launcher_log, service_log;
  std::size_t launcher_seen = 0, service_seen = 0;

  // The lines `file` gained since the last look for which `keep` holds.
  static std::vector<std::string> gained(const std::filesystem::path& file, std::size_t& seen,
                                         const std::function<bool(const std::string&)>& keep) {
    std::vector<std::string> out;
    auto text = read_file(file);
    if (!text.ok() || text->size() <= seen) return out;
    // Only whole lines: a line being written is taken on the next look.
    const std::size_t end = text->rfind('\n');
    if (end == std::string::npos || end < seen) return out;
    std::size_t at = seen;
    while (at <= end) {
      const std::size_t nl = text->find('\n', at);
      std::string line = text->substr(at, nl - at);
      if (keep(line)) out.push_back(std::move(line));
      at = nl + 1;
    }
    seen = end + 1;
    return out;
  }

  // The log lines that name a fault: a command the program lacks, a request
  // the service answered 404 or failed.
  std::vector<std::string> log_faults() {
    std::vector<std::string> faults;
    for (auto& l : gained(launcher_log, launcher_seen, [](const std::string& line) {
           const auto c = line.find("Command ");
           return c != std::string::npos && line.find(" not found", c) != std::string::npos;
         }))
      faults.push_back("launcher: " + l);
    if (!service_log.empty())
      for (auto& l : gained(service_log, service_seen, [](const std::string& line) {
             // A title without cloud saves is answered 404 "save_not_found",
             // which the client takes as none.
             const bool expected = line.ends_with(" save_not_found");
             return (line.rfind("pq-dev-service: 404 ", 0) == 0 && !expected) ||
                    line.find(" failed: ") != std::string::npos;
           }))
        faults.push_back("service: " + l);
    return faults;
  }

  // Takes the page's verdict of one route with the log lines gained since the
  // previous one.
  void visited(const std::string& answer) {
    Visit v;
    auto parsed = json::parse(answer.substr(6));
    if (!parsed.ok() || !parsed->is_object()) {
      v.problems.push_back("an answer that does not read: " + answer);
    } else {
      auto text_of = [&](const char* key) {
        const json::Value* f = parsed->find(key);
        return f && f->is_string() ? f->as_string() : std::string();
      };
      v.name = text_of("name");
      v.path = text_of("path");
      v.page = text_of("page");
      v.heading = text_of("heading");
      if (const json::Value* p = parsed->find("problems"); p && p->is_array())
        for (const auto& e : p->as_array())
          if (e.is_string()) v.problems.push_back(e.as_string());
      const json::Value* chars = parsed->find("chars");
      const json::Value* ms = parsed->find("ms");
      std::printf("     %-24s %-40s %s, %s characters, settled in %s ms\n", v.name.c_str(), v.path.c_str(),
                  v.page.c_str(), chars ? json::to_text(*chars).c_str() : "?", ms ? json::to_text(*ms).c_str() : "?");
    }
    for (auto& f : log_faults()) v.problems.push_back(std::move(f));
    visits.push_back(std::move(v));
  }

  void checks() const {
    check(plan_error.empty(), "the route table was read from the page " + plan_error);
    auto railed = [&](const char* name) { return std::find(rail.begin(), rail.end(), name) != rail.end(); };
    check(railed("store") && railed("library"), "the side rail links the store and the library");
    auto visited_route = [&](const std::string& name) {
      return std::any_of(visits.begin(), visits.end(), [&](const Visit& v) { return v.name == name; });
    };
    bool rail_walked = !rail.empty();
    for (const auto& r : rail) rail_walked = rail_walked && visited_route(r);
    check(rail_walked, "every page of the side rail was opened (" + std::to_string(rail.size()) + ")");
    check(visits.size() >= 15, "the walk opened the router's pages (" + std::to_string(visits.size()) + ")");
    for (const auto& v : visits) {
      std::string what = v.name + " (" + v.path + ") shows its own page " + v.page;
      if (!v.heading.empty()) what += " \"" + v.heading + "\"";
      for (const auto& p : v.problems) what += "\n       " + p;
      check(v.problems.empty(), what);
    }
  }
};

RoutesStage routes_stage;

// The code-spans benchmark (bench/desktop/code-spans; only when named): a
// store game page whose description is "`a " repeated to each size in KB of
// PQ_BENCH_CODE_SPANS, PQ_BENCH_RUNS times a size, each on a game page of its
// own. The page's answer is rewritten where it arrives (the page's fetch of
// the command), so the description reaches the page exactly as the store's
// would. Timed in the page, from the in-app navigation until the
// description's text is in the page and the next frame is drawn.
std::string code_spans_script(const std::string& sizes, int runs) {
  return R"js((() => {
  const q = (window.__pq = window.__pq || {});
  if (q.bench) return q.bench.done ? 'bench ' + JSON.stringify(q.bench.times) : 'waiting';
  q.bench = { done: false, times: {} };
  const sizes = [)js" +
         sizes + R"js(];
  const runs = )js" +
         std::to_string(runs) + R"js(;
  const byId = (id) => document.querySelector('[data-testid="' + id + '"]');
  const until = async (test) => { while (!test()) await new Promise((r) => setTimeout(r, 20)); };
  const go = (path) => {
    history.pushState(history.state, '', path);
    dispatchEvent(new PopStateEvent('popstate', { state: history.state }));
  };
  let description = '';
  const fetched = window.fetch;
  window.fetch = async (input, init) => {
    const answer = await fetched(input, init);
    if (!String(input).endsWith('/get_game_details') || !answer.ok) return answer;
    const game = JSON.parse(await answer.text());
    game.description = description;
    return new Response(JSON.stringify(game), { status: answer.status, headers: answer.headers });
  };
  (async () => {
    try {
      go('/store');
      await until(() => document.querySelectorAll('[data-testid=game-card]').length > 0);
      const home = await (await fetched('ipc://localhost/get_store_home', { method: 'POST',
        headers: { 'Content-Type': 'application/json' }, body: '{}' })).json();
      const ids = [...new Set(Object.values(home).flat().map((e) => e && e.game && e.game.id).filter(Boolean))];
      let n = 0;
      for (const kb of sizes) {
        const size = kb * 1024;
        description = '`a '.repeat(Math.ceil(size / 3)).slice(0, size);
        q.bench.times[kb] = [];
        for (let r = 0; r < runs; r++) {
          const id = ids[n++ % ids.length];
          go('/library');
          await until(() => !byId('about-text'));
          await new Promise((resolve) => setTimeout(resolve, 300));
          const start = performance.now();
          go('/store/game/' + id);
          const shown = () => {
            const about = byId('about-text');
            return about !== null && about.childElementCount > 0 && (about.textContent || '').length > size / 3;
          };
          await new Promise((resolve) => {
            const check = () => (shown() ? requestAnimationFrame(() => setTimeout(resolve, 0)) : setTimeout(check, 5));
            check();
          });
          q.bench.times[kb].push(Math.round(performance.now() - start));
        }
      }
    } catch (e) {
      q.bench.times.error = String(e);
    }
    q.bench.done = true;
  })();
  return 'waiting';
})())js";
}
// The browse benchmark (bench/desktop/browse; only when named): ten pages
// visited in turn, each through its link where the page shows one (the side
// rail, a store card) and through the router otherwise, PQ_BENCH_DWELL_MS
// (1200 unless told) on each, round after round until `minutes` have passed.
// The poll answers "round N" as each round ends, then "browsed N".
std::string browse_script(double minutes, int dwell_ms) {
  return R"js((() => {
  const q = (window.__pq = window.__pq || {});
  if (q.browse) return q.browse.done ? 'browsed ' + q.browse.round : 'round ' + q.browse.round;
  q.browse = { done: false, round: 0 };
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const pages = ['/store', 'game', '/browse', '/wishlist', '/cart', '/', '/marketplace', '/forum', '/friends', '/downloads'];
  const go = (path) => {
    if (path === 'game') {
      const card = document.querySelector('a[href^="/store/game/"]');
      if (card) return card.click();
      path = '/store';
    }
    const link = document.querySelector('a[href="' + path + '"]');
    if (link) return link.click();
    history.pushState(history.state, '', path);
    dispatchEvent(new PopStateEvent('popstate', { state: history.state }));
  };
  const end = Date.now() + )js" +
         std::to_string(static_cast<long>(minutes * 60000)) + R"js(;
  (async () => {
    while (Date.now() < end) {
      for (const p of pages) { go(p); await sleep()js" +
         std::to_string(dwell_ms) + R"js(); }
      q.browse.round++;
    }
    q.browse.done = true;
  })();
  return 'round 0';
})())js";
}

// The memory (PSS, MiB) of the web processes below this one, from /proc.
double web_process_pss_mib() {
  std::vector<std::pair<long, long>> parents;  // pid, parent
  std::vector<long> web;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    auto stat = read_file(entry.path() / "stat");
    if (!stat.ok()) continue;
    const auto open = stat->find('('), close = stat->rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 4 > stat->size()) continue;
    const long pid = std::atol(name.c_str());
    parents.emplace_back(pid, std::atol(stat->c_str() + close + 4));
    if (stat->compare(open + 1, 15, "WebKitWebProces") == 0) web.push_back(pid);
  }
  auto below_us = [&](long pid) {
    for (int depth = 0; depth < 16 && pid > 1; ++depth) {
      if (pid == static_cast<long>(::getpid())) return true;
      auto it = std::find_if(parents.begin(), parents.end(), [&](const auto& p) { return p.first == pid; });
      if (it == parents.end()) return false;
      pid = it->second;
    }
    return false;
  };
  double kib = 0;
  for (const long pid : web) {
    if (!below_us(pid)) continue;
    auto rollup = read_file("/proc/" + std::to_string(pid) + "/smaps_rollup");
    if (!rollup.ok()) continue;
    const auto at = rollup->find("\nPss:");
    if (at != std::string::npos) kib += std::atof(rollup->c_str() + at + 5);
  }
  return kib / 1024;
}

// Answers the folder chooser the page opened with `folder`: moves it there,
// then accepts it once it shows that folder. False while no chooser is
// shown or it is still loading the folder.
bool answer_folder_chooser(const std::filesystem::path& folder) {
  GList* toplevels = gtk_window_list_toplevels();
  GtkWidget* chooser = nullptr;
  for (GList* l = toplevels; l; l = l->next)
    if (GTK_IS_FILE_CHOOSER_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data)))
      chooser = GTK_WIDGET(l->data);
  g_list_free(toplevels);
  if (!chooser) return false;
  char* current = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(chooser));
  const bool there = current && folder == current;
  g_free(current);
  if (!there) {
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), folder.c_str());
    return false;
  }
  gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (const char* seconds = std::getenv(kGameSeconds)) {
    std::this_thread::sleep_for(std::chrono::seconds(std::atoi(seconds)));
    return 0;
  }
  if (argc < 3) {
    std::fprintf(stderr,
                 "usage: desktop_dev_service_e2e sign-in|store|in-game|library|play|restore|friends|marketplace|forum|"
                 "checkout|purchase|a11y|deep-link|used-copy|second-account|minor-plan|uninstall-running|repair|first-"
                 "backup|saves|support|external|emulators|first-run|collections|routes|code-spans|browse|large-library|"
                 "remembered|install-folder|download-offline|link-closed|link-service-down|unreachable WORK_DIR\n");
    return 2;
  }
  const std::string stage = argv[1];
  const std::filesystem::path work = argv[2];
  // The launcher's own log of each stage, shown by the script when a stage fails.
  log::Config log_config;
  log_config.to_stdout = false;
  log_config.folder = work / "logs";
  log_config.base_name = stage;
  log::init(log_config);

  const app::ServiceAddresses& addresses = app::service_addresses();
  check(addresses.development, "the launcher took the development service at " + addresses.auth_url);
  auto services = app::make_auth_services(std::make_unique<FileCredentialStore>(work / "credentials.json"),
                                          auth::RosterFile(work, [] { return std::string("com.example.e2e"); }),
                                          app::build_auth_config(), addresses.api_url + "/api", roaming_app_data_dir());
  auto auth_state = services.state;

  const assets::AssetTable& table = assets::AssetTable::embedded();
  auto host = testing::test_host("dev-service", table, {},
                                 assets::with_media_origin(assets::production_policy(), addresses.api_url));
  // Named as the program names its window (app::run).
  host.application_name = std::string(app::kProductName);
  host.website_data_dir = work / "webview";
  host.asset_scope_root = roaming_app_data_dir();
  if (stage == "deep-link") {
    // The running launcher as the desktop knows it: the program's own
    // application id, one instance on the session bus, so that the program
    // the desktop entry starts hands its link over to this window.
    host.application_id = std::string(kAppIdentifier);
    host.single_instance = true;
  }
  std::vector<std::string> args{argv[0]};
  // A launcher started by a link while none runs: the link is its argument,
  // its addresses come from dev-service.json alone (the script sets no
  // variable); the link names ada's first game.
  std::string linked_title;
  if (stage == "link-closed" || stage == "link-service-down") {
    check(!std::getenv("PQ_API_URL") && !std::getenv("PQ_AUTH_URL"),
          "the launcher started by the link has no address variables");
    std::string linked_id = "0e0c0f5e-0000-4000-8000-000000000000";
    ::setenv("PQ_API_URL", addresses.api_url.c_str(), 1);  // for act_as only
    if (auto list = json::parse(act_as("ada", "GET", "/api/library/me/list"));
        list.ok() && list->is_array() && !list->as_array().empty())
      if (const json::Value* g = list->as_array().front().find("game")) {
        linked_id = g->find("id")->as_string();
        linked_title = g->find("title")->as_string();
      }
    ::unsetenv("PQ_API_URL");
    args.push_back("pylora-quenfel://v1/games/" + linked_id + "/launch");
  }
  testing::TestWindow window(std::move(host), args);
  auto& backend = window.backend;
  auto commands = std::make_shared<ipc::CommandTable>(program::build_command_table());
  auto app = app::build_in_window(app::assemble(commands, args, std::move(services), platform::make_linux_shell()),
                                  app::build_app_context(), backend, window.runtime);

  auto steps = std::make_shared<Steps>();
  steps->backend = &backend;
  auto main_poll = [&](std::string script, std::function<bool(const std::string&)> answer) {
    return Poll{&backend, "main", std::move(script), std::move(answer)};
  };
  std::string library_answer, covers, message, installed_title, install_folder;
  std::string title_running;  // an emulator title's button while its emulator ran
  std::string hint, profile_status, profile_answer, restored_page, versions_table, first_backup;
  std::string switched_menu, refused;
  // The large-library stage: the games the service was seeded with.
  const long large_library =
      std::getenv("PQ_E2E_LARGE_LIBRARY") ? std::atol(std::getenv("PQ_E2E_LARGE_LIBRARY")) : 5000;
  bool switched_form = false;
  std::string video_src, save_state, bug_form, bug_sent, bug_kept;
  unsigned long dialog_window = 0;
  bool clicked = false, escaped = false;
  std::string french_dialog;  // the signing dialog's message with the interface in French
  gint64 seen_at = 0;         // when the signing dialog was first seen
  bool early_click_in_time = false, signed_by_early_click = false;
  int signing_dialogs = 0;  // native signing dialogs seen by the checkout
  std::string last_pay, cart_total;
  std::vector<std::string> signing_texts;  // what each native signing dialog said
  std::string card_answers;                // the card step's payments asked by a page script
  // The purchase and used-copy stages: what the store, the checkout, the
  // prompt and the balance showed.
  EditionToBuy edition;
  std::string edition_card, edition_total, edition_paying, sign_lines, balance_before, balance_after;
  std::string redeemed, used_price, used_row, cart_notice, plan_before, plan_after;
  // The native signing dialog, answered "Sign" once it has been shown a
  // while (a click as it appears is held back).
  auto answer_signing = [&]() {
    const unsigned long w = confirm_dialog_window();
    if (!w) {
      dialog_window = 0;
      return;
    }
    if (w != dialog_window) {
      dialog_window = w;
      seen_at = g_get_monotonic_time();
      ++signing_dialogs;
      signing_texts.push_back(confirm_dialog_message());
      return;
    }
    if (g_get_monotonic_time() - seen_at > 1'200'000) {
      answer_confirm_dialog(w, true);
      seen_at = g_get_monotonic_time();
    }
  };
  if (stage == "sign-in") {
    steps->steps = {
        {"sign-in-page", main_poll(kClickSignIn, [](const std::string& r) { return r == "clicked"; })},
        {"service-form", Poll{&backend, std::string(auth::kSignInWebviewLabel),
                              "(() => { const u = document.getElementById('username');"
                              " if (!u) return 'waiting'; u.value = 'ada'; return 'filled'; })()",
                              [](const std::string& r) { return r == "filled"; }}},
        {"form-sent", Poll{&backend, std::string(auth::kSignInWebviewLabel),
                           "(() => { document.getElementById('submit').click(); return 'sent'; })()",
                           [](const std::string& r) { return r == "sent"; }}},
        {"shell", main_poll(kShell, [](const std::string& r) { return r == "shell"; })},
        {"library",
         main_poll(call_script("library", "get_user_library"), [](const std::string& r) { return r == "done"; })},
        {"library-answer", main_poll("window.__pq.library",
                                     [&](const std::string& r) {
                                       library_answer = r;
                                       return true;
                                     })},
        // The covers reach the media cache after the list came; the cached
        // list names them by their local addresses then.
        {"cached", main_poll(call_script("cached", "get_cached_user_library_list",
                                         "t.startsWith('[{') && !t.includes('\"main_image\":\"http')"),
                             [](const std::string& r) { return r == "done"; })},
        {"covers", main_poll(kDrawCovers,
                             [&](const std::string& r) {
                               if (r == "waiting") return false;
                               covers = r;
                               return true;
                             })},
    };
  } else if (stage == "store") {
    steps->steps = {
        {"store-shell", main_poll(kShell, [](const std::string& r) { return r == "shell"; })},
        {"store-home", main_poll("(() => { if (document.querySelector('[data-testid=featured]')) return 'home';"
                                 " const b = document.querySelector('[data-testid=rail-store]');"
                                 " if (b && !b.dataset.pqClicked) { b.dataset.pqClicked = '1'; b.click(); }"
                                 " return 'waiting'; })()",
                                 [](const std::string& r) { return r == "home"; })},
        // Once the owned list is in (some cards read as owned), a game ada
        // does not own opens.
        {"game-page", main_poll("(() => { if (document.querySelector('[data-testid=game-title]')) return 'page';"
                                " const cards = [...document.querySelectorAll('[data-testid=game-card]')];"
                                " if (!cards.some((c) => c.querySelector('[data-testid=owned-badge]')))"
                                " return 'waiting';"
                                " const c = cards.find((c) => !c.querySelector('[data-testid=owned-badge]'));"
                                " if (c && !c.dataset.pqClicked) { c.dataset.pqClicked = '1'; c.click(); }"
                                " return 'waiting'; })()",
                                [](const std::string& r) { return r == "page"; })},
        {"game-images", main_poll("(() => { const i = document.querySelector('.game-store img.info-cover');"
                                  " return i && i.complete ? 'drawn ' + i.naturalWidth : 'waiting'; })()",
                                  [&](const std::string& r) {
                                    if (r.rfind("drawn ", 0) != 0) return false;
                                    covers = r.substr(6);
                                    return true;
                                  })},
        {"added-to-cart", main_poll("(() => { const n = document.querySelector('[data-testid=cart-link]');"
                                    " if (n && n.textContent.includes('(1)')) return 'added';"
                                    " const b = document.querySelector('[data-testid=add-to-cart]');"
                                    " if (b && !b.dataset.pqClicked) { b.dataset.pqClicked = '1'; b.click(); }"
                                    " return 'waiting'; })()",
                                    [](const std::string& r) { return r == "added"; })},
        // The review verdicts are emoji: drawn in colour only when the system
        // has a colour emoji font.
        {"reviews",
         main_poll("(() => { const r = document.querySelector('[data-testid=reviews]');"
                   " if (!r) return 'waiting';"
                   " if (!r.dataset.pqShown) { r.dataset.pqShown = '1'; r.scrollIntoView(); return 'waiting'; }"
                   " const c = document.createElement('canvas'); c.width = c.height = 40;"
                   " const g = c.getContext('2d'); g.font = '32px sans-serif'; g.textBaseline = 'top';"
                   " g.fillText('\\u{1F44D}', 2, 2);"
                   " const d = g.getImageData(0, 0, 40, 40).data; let coloured = 0;"
                   " for (let i = 0; i < d.length; i += 4)"
                   " if (d[i + 3] && (Math.abs(d[i] - d[i + 1]) > 40 || Math.abs(d[i + 1] - d[i + 2]) > 40))"
                   " ++coloured;"
                   " return 'emoji ' + coloured; })()",
                   [&](const std::string& r) {
                     if (r.rfind("emoji ", 0) != 0) return false;
                     message = r.substr(6);
                     return true;
                   })},
    };
  } else if (stage == "in-game") {
    // A game with an in-game store: its requirements verdict with the frame
    // rate on this computer, its in-game store with a purchase, and the
    // Account section listing this computer.
    const std::string click_once =
        "const once = (sel) => { const b = document.querySelector(sel);"
        " if (b && !b.dataset.pqClicked) { b.dataset.pqClicked = '1'; b.click(); } };";
    steps->steps = {
        {"in-game-shell", main_poll(kShell, [](const std::string& r) { return r == "shell"; })},
        {"in-game-account", main_poll(kCompleteAccount, [](const std::string& r) { return r == "complete"; })},
        {"in-game-find",
         main_poll("(() => { const q = window.__pq = window.__pq || {}; if (q.store_game) return 'found';"
                   " if (q.finding) return 'waiting'; q.finding = true;"
                   " const call = (c, body) => fetch('ipc://localhost/' + c, {method: 'POST',"
                   " headers: {'Content-Type': 'application/json'}, body: JSON.stringify(body)})"
                   ".then(r => r.ok ? r.json() : null);"
                   " call('browse_store', {page: 1, limit: 12, filters: null}).then(async (b) => {"
                   " for (const g of (b && b.games) || []) { const s = await call('get_in_game_store', {gameId: g.id});"
                   " if (s && s.enabled) { q.store_game = g.id; break; } } q.finding = false; });"
                   " return 'waiting'; })()",
                   [](const std::string& r) { return r == "found"; })},
        {"requirements-verdict",
         main_poll("(() => { const q = window.__pq; const path = '/store/game/' + q.store_game;"
                   " if (location.pathname !== path) { history.pushState(history.state, '', path);"
                   " dispatchEvent(new PopStateEvent('popstate', {state: history.state})); return 'waiting'; }"
                   " const f = document.querySelector('[data-testid=compat-fps-here]');"
                   " const v = document.querySelector('[data-testid=compat-verdict]');"
                   " if (!f || !v) return 'waiting';"
                   // Scrolled into view a moment before the answer, so the
                   // step's screenshot shows the section.
                   " if (!q.shownAt) { q.shownAt = Date.now();"
                   " document.querySelector('[data-testid=requirements]').scrollIntoView({block: 'start'});"
                   " return 'waiting'; }"
                   " if (Date.now() - q.shownAt < 600) return 'waiting';"
                   " return 'fps ' + v.textContent.trim() + ' / ' + f.textContent.trim(); })()",
                   [&](const std::string& r) {
                     if (r.rfind("fps ", 0) != 0) return false;
                     message = r.substr(4);
                     return true;
                   })},
        {"in-game-store", main_poll("(() => { " + click_once +
                                        " if (document.querySelector('[data-testid=block-membership]')) return 'store';"
                                        " once('[data-testid=in-game-store-link]'); return 'waiting'; })()",
                                    [](const std::string& r) { return r == "store"; })},
        {"in-game-bought",
         main_poll("(() => { " + click_once +
                       " const t = [...document.querySelectorAll('[data-testid=toast]')].map(e => e.textContent);"
                       " const done = t.find(x => x.includes('Purchased')); if (done) return 'bought ' + done.trim();"
                       " once('[data-testid^=buy-]:not([data-testid=buy-featured])'); return 'waiting'; })()",
                   [&](const std::string& r) {
                     if (r.rfind("bought ", 0) != 0) return false;
                     installed_title = r.substr(7);
                     return true;
                   })},
        {"account-devices",
         main_poll(
             "(() => { " + click_once +
                 " const d = document.querySelector('[data-testid=account-devices]');"
                 " if (d) return 'devices ' + d.textContent.trim();"
                 " once('[data-testid=account-button]');"
                 " const m = document.querySelector('[data-testid=account-menu]');"
                 " const b = m && [...m.querySelectorAll('button')].find(x => x.textContent.includes('Settings'));"
                 " if (b && !b.dataset.pqClicked) { b.dataset.pqClicked = '1'; b.click(); }"
                 " return 'waiting'; })()",
             [&](const std::string& r) {
               if (r.rfind("devices ", 0) != 0) return false;
               hint = r.substr(8);
               return true;
             })},
    };
  } else if (stage == "library") {
    // The seeded large game, whose chunks come slowly: its download is
    // started and cancelled from the Downloads page.
    std::string large_title, large_id;
    if (auto list = json::parse(act_as("ada", "GET", "/api/library/me/list")); list.ok() && list->is_array())
      for (const auto& e : list->as_array()) {
        const json::Value* g = e.find("game");
        const json::Value* image = g ? g->find("main_image") : nullptr;
        const json::Value* title = g ? g->find("title") : nullptr;
        const json::Value* id = g ? g->find("id") : nullptr;
        if (image && image->is_string() && image->as_string().find("/media/games/57/") != std::string::npos && title &&
            title->is_string() && id && id->is_string()) {
          large_title = title->as_string();
          large_id = id->as_string();
        }
      }
    check(!large_title.empty(), "ada owns the seeded large game");
    // What a download has put on disk: its staged chunks and the files it is
    // building in the game's folder.
    const std::vector<std::filesystem::path> download_folders = {roaming_app_data_dir() / "downloads" / "staging",
                                                                 roaming_app_data_dir() / "library" / large_id};
    auto staged_files = [download_folders] {
      std::size_t n = 0;
      for (const auto& folder : download_folders) {
        std::error_code ec;
        for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
          if (it->is_regular_file(ec)) ++n;
      }
      return n;
    };
    // Each step clicks at most once (the element is marked) and waits for
    // what the click leads to.
    steps->steps = {
        {"library-shell", main_poll(kShell, [](const std::string& r) { return r == "shell"; })},
        {"library-page", main_poll("(() => { if (document.querySelector('[data-testid=library-items]')) return 'page';"
                                   " const b = document.querySelector('[data-testid=rail-library]');"
                                   " if (b && !b.dataset.pqClicked) { b.dataset.pqClicked = '1'; b.click(); }"
                                   " return 'waiting'; })()",
                                   [](const std::string& r) { return r == "page"; })},
        {"owned-game-page",
         main_poll("(() => { const t = document.querySelector('[data-testid=owned-game-title]');"
                   " if (t) return 'page ' + t.textContent.trim();"
                   " const o = document.querySelector('[data-testid=selection-open]');"
                   " if (o) { o.click(); return 'waiting'; }"
                   " const i = document.querySelector('[data-testid^=library-item-][data-installed=false] button');"
                   " if (i && !i.dataset.pqClicked) { i.dataset.pqClicked = '1'; i.click(); }"
                   " return 'waiting'; })()",
                   [&](const std::string& r) {
                     if (r.rfind("page ", 0) != 0) return false;
                     installed_title = r.substr(5);
                     return true;
                   })},
        {"installed",
         main_poll("(() => { const b = document.querySelector('[data-testid=game-primary]');"
                   " if (!b) return 'waiting'; const text = b.textContent.trim();"
                   " if (text === 'Play') return 'installed';"
                   " if (text === 'Install' && !b.dataset.pqClicked) { b.dataset.pqClicked = '1'; b.click(); }"
                   " return 'waiting ' + text; })()",
                   [](const std::string& r) { return r == "installed"; })},
        {"installed-path",
         main_poll(
             "(() => { const p = document.querySelector('[data-testid=install-path]');"
             " const text = p ? p.textContent.trim() : ''; return text.startsWith('/') ? 'path' : 'waiting ' + text;"
             " })()",
             [](const std::string& r) { return r == "path"; })},
        {"library-installed", main_poll("(() => { const items = document.querySelector('[data-testid=library-items]');"
                                        " if (items) { const t = [...items.querySelectorAll('[data-installed=true] "
                                        ":is(.pq-library-card__title, .pq-library-row__title)')]"
                                        " .map(e => e.textContent.trim()); return 'list ' + JSON.stringify(t); }"
                                        " const b = document.querySelector('[data-testid=back-to-library]');"
                                        " if (b && !b.dataset.pqClicked) { b.dataset.pqClicked = '1'; b.click(); }"
                                        " return 'waiting'; })()",
                                        // The list takes the install from its event, which can
                                        // come after the page is back: wait for it (a timeout
                                        // names the last list seen).
                                        [&](const std::string& r) {
                                          if (r.rfind("list ", 0) != 0) return false;
                                          if (r.find("\"" + installed_title + "\"") == std::string::npos) return false;
                                          check(true, "the library shows " + installed_title + " installed");
                                          return true;
                                        })},
        // The large game's Install, then Cancel on its row of the Downloads
        // page once chunks are staged: the row goes, and so do the chunks.
        {"download-started",
         main_poll("(() => { const q = (window.__pq = window.__pq || {}); const want = " + json::to_text(large_title) +
                       ";"
                       " const row = document.querySelector('[data-testid^=download-cancel-]');"
                       " if (row) return 'row ' + (document.querySelector('[data-testid=download-percent]')"
                       "?.textContent ?? '');"
                       " const t = document.querySelector('[data-testid=owned-game-title]');"
                       " if (t && t.textContent.trim() === want) {"
                       " const b = document.querySelector('[data-testid=game-primary]');"
                       " if (b && b.textContent.trim() === 'Install' && !q.largeInstall) { q.largeInstall = 1;"
                       " b.click(); return 'waiting'; }"
                       " const d = document.querySelector('[data-testid=rail-downloads]');"
                       " if (q.largeInstall && d && !q.largeRail) { q.largeRail = 1; d.click(); } return 'waiting'; }"
                       " const o = document.querySelector('[data-testid=selection-open]');"
                       " if (o && q.largeCard) { o.click(); return 'waiting'; }"
                       " const c = [...document.querySelectorAll('.pq-library-card__title, .pq-library-row__title')]"
                       " .find(e => e.textContent.trim() === want);"
                       " if (!c) { const b = document.querySelector('[data-testid=back-to-library]');"
                       " if (b) b.click(); return 'waiting'; }"
                       " c.scrollIntoView({block: 'center'});"
                       " const b = c.closest('[data-testid^=library-item-]')?.querySelector('button');"
                       " if (b && !q.largeCard) { q.largeCard = 1; b.click(); } return 'waiting'; })()",
                   [staged_files](const std::string& r) { return r.rfind("row ", 0) == 0 && staged_files() > 0; })},
        {"download-cancelled",
         main_poll("(() => { const q = (window.__pq = window.__pq || {});"
                   " const c = document.querySelector('[data-testid^=download-cancel-]');"
                   " if (c) { if (!q.largeCancel) { q.largeCancel = 1; c.click(); } return 'waiting'; }"
                   " return q.largeCancel ? 'gone ' + JSON.stringify([...document.querySelectorAll("
                   "'.pq-downloads__line strong')].map(e => e.textContent.trim())) :"
                   " 'waiting'; })()",
                   [staged_files, large_title](const std::string& r) {
                     if (r.rfind("gone ", 0) != 0 || staged_files() != 0) return false;
                     check(r.find(large_title) == std::string::npos,
                           "the cancelled download left the Downloads page (" + r + ")");
                     check(staged_files() == 0, "what the cancelled download had put on disk is gone");
                     return true;
                   })},
        {"settings", main_poll("(() => { if (document.querySelector('[data-testid=settings-account]')) return 'open';"
                               " const menu = document.querySelector('[data-testid=account-menu]');"
                               " const item = menu && [...menu.querySelectorAll('button')]"
                               " .find(b => b.textContent.trim() === 'Settings');"
                               " if (item) { item.click(); return 'waiting'; }"
                               " const b = document.querySelector('[data-testid=account-button]');"
                               " if (b && !b.dataset.pqClicked) { b.dataset.pqClicked = '1'; b.click(); }"
                               " return 'waiting'; })()",
                               [](const std::string& r) { return r == "open"; })},
        {"settings-downloads",
         main_poll("(() => { const f = document.querySelector('[data-testid=install-folder-effective]');"
                   " if (f) return 'folder ' + f.textContent.trim();"
                   " const t = document.querySelector('[data-testid=settings-tab-downloads]');"
                   " if (t && !t.dataset.pqClicked) { t.dataset.pqClicked = '1'; t.click(); }"
                   " return 'waiting'; })()",
                   [&](const std::string& r) {
                     if (r.rfind("folder ", 0) != 0) return false;
                     install_folder = r.substr(7);
                     return true;
                   })},
        {"settings-on-this-pc",
         main_poll("(() => { const c = document.querySelector('[data-testid=local-count]');"
                   " const d = document.querySelector('[data-testid^=local-disk-]');"
                   " if (c && d) return 'view ' + d.querySelector('strong').textContent.trim();"
                   " const t = document.querySelector('[data-testid=settings-tab-local-storage]');"
                   " if (t && !t.dataset.pqClicked) { t.dataset.pqClicked = '1'; t.click(); }"
                   " return 'waiting'; })()",
                   [&](const std::string& r) {
                     if (r.rfind("view ", 0) != 0) return false;
                     check(r == "view System", "On this PC shows the system disk (" + r.substr(5) + ")");
                     return true;
                   })},
        {"settings-on-this-pc-game",
         main_poll("(() => { const t = [...document.querySelectorAll('[data-testid^=local-game-]')]"
                   " .map(e => e.textContent); return 'games ' + JSON.stringify(t); })()",
                   [&](const std::string& r) {
                     return r.rfind("games ", 0) == 0 && r.find(installed_title) != std::string::npos;
                   })},
        // A dialog opened from Settings lies above it: the point at its
        // middle belongs to it.
        {"settings-recovery-on-top",
         main_poll("(() => { const d = document.querySelector('[data-testid=recovery-dialog]');"
                   " if (d) { const r = d.getBoundingClientRect();"
                   "   const at = document.elementFromPoint(r.left + r.width / 2, r.top + 12);"
                   "   return d.contains(at) ? 'top' : 'under'; }"
                   " const sec = document.querySelector('[data-testid=settings-security]');"
                   " const s = document.querySelector('[data-testid=save-recovery]');"
                   " if (s) { s.click(); return 'waiting'; }"
                   " if (sec && sec.dataset.pqSeen > 20) return 'absent';"
                   " if (sec) { sec.dataset.pqSeen = (Number(sec.dataset.pqSeen) || 0) + 1; return 'waiting'; }"
                   " const t = document.querySelector('[data-testid=settings-tab-security]');"
                   " if (t) t.click(); return 'waiting'; })()",
                   [&](const std::string& r) {
                     if (r == "waiting") return false;
                     check(r == "top" || r == "absent", "the recovery dialog lies above Settings (" + r + ")");
                     return true;
                   })},
        {"settings-closed",
         main_poll(
             "(() => { const d = document.querySelector('[data-testid=recovery-dialog]');"
             " if (d) { const n = [...d.querySelectorAll('button')].find(b => b.textContent.trim() === 'Not now');"
             "   if (n) n.click(); return 'waiting'; }"
             " const c = document.querySelector('[data-testid=settings-close]');"
             " if (c) { c.click(); return 'waiting'; } return 'closed'; })()",
             [](const std::string& r) { return r == "closed"; })},
        {"library-selection",
         main_poll("(() => { const p = document.querySelector('[data-testid=library-selection]');"
                   " if (p) return 'panel';"
                   " const b = document.querySelector('[data-testid^=library-open-]');"
                   " if (b && !b.dataset.pqPicked) { b.dataset.pqPicked = '1'; b.click(); }"
                   " else if (!b) { const r = document.querySelector('[data-testid=rail-library]'); if (r) r.click(); }"
                   " return 'waiting'; })()",
                   [](const std::string& r) { return r == "panel"; })},
        {"library-dark", main_poll("(() => { document.documentElement.classList.add('dark'); return 'dark'; })()",
                                   [](const std::string& r) { return r == "dark"; })},
        {"library-dark-shown", main_poll("'shown'", [](const std::string& r) { return r == "shown"; })},
        {"library-light", main_poll("(() => { document.documentElement.classList.remove('dark'); return 'light'; })()",
                                    [](const std::string& r) { return r == "light"; })},
        {"library-light-shown", main_poll("'shown'", [](const std::string& r) { return r == "shown"; })},
        // The page in French, then back to the language the run began with.
        {"french-settings", main_poll("(() => { const l = document.querySelector('[data-testid=display-language]');"
                                      " if (l) { (window.__pq = window.__pq || {}).language = l.value; l.value = 'fr';"
                                      "   l.dispatchEvent(new Event('change')); return 'set'; }"
                                      " const t = document.querySelector('[data-testid=settings-tab-display]');"
                                      " if (t) { t.click(); return 'waiting'; }"
                                      " const menu = document.querySelector('[data-testid=account-menu]');"
                                      " const item = menu && [...menu.querySelectorAll('button')]"
                                      " .find(b => b.textContent.trim() === 'Settings');"
                                      " if (item) { item.click(); return 'waiting'; }"
                                      " const b = document.querySelector('[data-testid=account-button]');"
                                      " if (b) b.click(); return 'waiting'; })()",
                                      [](const std::string& r) { return r == "set"; })},
        {"french-library", main_poll("(() => { const c = document.querySelector('[data-testid=settings-close]');"
                                     " if (c) { c.click(); return 'waiting'; }"
                                     " const n = document.querySelector('[data-testid=library-count]');"
                                     " return n ? 'count ' + n.textContent.trim() : 'waiting'; })()",
                                     [&](const std::string& r) {
                                       if (r.rfind("count ", 0) != 0) return false;
                                       check(r.find("trié par") != std::string::npos,
                                             "the library reads in French (" + r + ")");
                                       return true;
                                     })},
        {"english-again",
         main_poll("(() => { const l = document.querySelector('[data-testid=display-language]');"
                   " if (l) { l.value = (window.__pq || {}).language || 'system'; l.dispatchEvent(new Event('change'));"
                   "   const c = document.querySelector('[data-testid=settings-close]'); if (c) c.click();"
                   "   return 'reset'; }"
                   " const t = document.querySelector('[data-testid=settings-tab-display]');"
                   " if (t) { t.click(); return 'waiting'; }"
                   " const b = document.querySelector('[data-testid=account-button]');"
                   " if (b && !document.querySelector('[data-testid=account-menu]')) { b.click(); return 'waiting'; }"
                   " const menu = document.querySelector('[data-testid=account-menu]');"
                   " const item = menu && [...menu.querySelectorAll('button')].find(x => "
                   "/Paramètres|Settings/.test(x.textContent));"
                   " if (item) item.click(); return 'waiting'; })()",
                   [](const std::string& r) { return r == "reset"; })},
        // The language's write is done before the run ends: the next stage
        // starts in English again.
        {"english-shown",
         main_poll("(() => { const c = document.querySelector('[data-testid=settings-close]');"
                   " if (c) { c.click(); return 'waiting'; }"
                   " const q = window.__pq = window.__pq || {};"
                   " if (document.documentElement.lang !== 'en') return 'waiting ' + document.documentElement.lang;"
                   " q.settled = (q.settled || 0) + 1; return q.settled > 8 ? 'en' : 'waiting'; })()",
                   [](const std::string& r) { return r == "en"; })},
    };
  } else if (stage == "play") {
    auto lobby = std::make_shared<std::string>(), lobby_game = std::make_shared<std::string>();
    // The stand-in game's entry, found by its cover's address.
    const std::string entry =
        "JSON.parse(window.__pq.owned).find(e => (e.game.main_image || '').includes('/media/games/56/'))";
    steps->steps = {
        {"play-shell", main_poll(kShell, [](const std::string& r) { return r == "shell"; })},
        {"play-owned",
         main_poll(call_script("owned", "get_user_library"), [](const std::string& r) { return r == "done"; })},
        {"play-library", main_poll("(() => { if (document.querySelector('[data-testid=library-items]')) return 'page';"
                                   " const b = document.querySelector('[data-testid=rail-library]');"
                                   " if (b && !b.dataset.pqClicked) { b.dataset.pqClicked = '1'; b.click(); }"
                                   " return 'waiting'; })()",
                                   [](const std::string& r) { return r == "page"; })},
        {"play-game-page",
         main_poll(
             "(() => { const want = " + entry + ".game.title; window.__pq.hours = " + entry +
                 ".hours || 0;"
                 " const t = document.querySelector('[data-testid=owned-game-title]');"
                 " if (t && t.textContent.trim() === want) return 'page ' + want;"
                 " const title = [...document.querySelectorAll('.pq-library-card__title, .pq-library-row__title')]"
                 " .find(e => e.textContent.trim() === want);"
                 " const item = title && title.closest('[data-testid^=library-item-]');"
                 " const b = item && item.querySelector('button');"
                 " const o = document.querySelector('[data-testid=selection-open]');"
                 " const picked = document.querySelector('[data-testid=selection-title]');"
                 " if (o && picked && picked.textContent.trim() === want) { o.click(); return 'waiting ' + want; }"
                 " if (b && !b.dataset.pqClicked) { b.dataset.pqClicked = '1'; b.click(); }"
                 " return 'waiting ' + want; })()",
             [&](const std::string& r) {
               if (r.rfind("page ", 0) != 0) return false;
               installed_title = r.substr(5);
               return true;
             })},
        {"play-installed",
         main_poll("(() => { const b = document.querySelector('[data-testid=game-primary]');"
                   " if (!b) return 'waiting'; const text = b.textContent.trim();"
                   " if (text === 'Play') return 'installed';"
                   " if (text === 'Install' && !b.dataset.pqClicked) { b.dataset.pqClicked = '1'; b.click(); }"
                   " return 'waiting ' + text; })()",
                   [](const std::string& r) { return r == "installed"; })},
        {"play-clicked", main_poll("(() => { const b = document.querySelector('[data-testid=game-primary]');"
                                   " if (!b || b.textContent.trim() !== 'Play') return 'waiting';"
                                   " b.click(); return 'clicked'; })()",
                                   [](const std::string& r) { return r == "clicked"; })},
        // The game plays for about three seconds and reports an hour.
        {"play-time",
         main_poll("(() => { const q = window.__pq; if (!q.again_busy) { q.again_busy = true;"
                   " fetch('ipc://localhost/get_user_library', {method: 'POST', headers: {'Content-Type': "
                   "'application/json'}, body: '{}'}).then(r => r.text()).then(x => { q.owned = x; q.again_busy = "
                   "false; }); }"
                   " const now = " +
                       entry +
                       ".hours || 0; return now > q.hours ? 'hours ' + q.hours + ' -> ' + now : 'waiting ' + now; })()",
                   [&](const std::string& r) {
                     if (r.rfind("hours ", 0) != 0) return false;
                     message = r.substr(6);
                     return true;
                   })},
        {"play-page-hours",
         main_poll("(() => { const b = document.querySelector('[data-testid=back-to-library]');"
                   " if (b && !b.dataset.pqClicked) { b.dataset.pqClicked = '1'; b.click(); return 'waiting'; }"
                   " return document.querySelector('[data-testid=library-items]') ? 'list' : 'waiting'; })()",
                   [](const std::string& r) { return r == "list"; })},
        // Played again as a player plays it: the game stays and opens a
        // lobby, and grace, online, is invited from the friends page.
        {"lobby-game-page",
         main_poll("(() => { const q = window.__pq; const want = " + entry +
                       ".game.title;"
                       " const t = document.querySelector('[data-testid=owned-game-title]');"
                       " if (t && t.textContent.trim() === want) return 'page';"
                       " if (!q.lobbyPage) { q.lobbyPage = 1; history.pushState(history.state, '', '/?game=' + " +
                       entry +
                       ".id);"
                       " dispatchEvent(new PopStateEvent('popstate', {state: history.state})); }"
                       " return 'waiting'; })()",
                   [](const std::string& r) {
                     if (r != "page") return false;
                     // The game the next Play starts inherits this.
                     ::setenv("PQ_DEV_GAME_STAYS", "1", 1);
                     // grace's own launcher (the friends stage's) goes
                     // offline: from now on the service plays her.
                     act_as("grace", "PUT", "/api/presence/me", R"({"game_id":""})");
                     return true;
                   })},
        {"lobby-played", main_poll("(() => { const b = document.querySelector('[data-testid=game-primary]');"
                                   " if (!b || b.textContent.trim() !== 'Play') return 'waiting';"
                                   " b.click(); return 'clicked'; })()",
                                   [](const std::string& r) { return r == "clicked"; })},
        {"lobby-open", main_poll(entry + ".game.id",
                                 [lobby, lobby_game](const std::string& game_id) {
                                   auto mine = json::parse(act_as("ada", "GET", "/api/p2p/lobbies/me"));
                                   const json::Value* l = mine.ok() ? mine->find("lobby") : nullptr;
                                   if (!l || !l->is_object()) return false;
                                   *lobby = l->find("lobby_id")->as_string();
                                   *lobby_game = game_id;
                                   return true;
                                 })},
        // The staying game unlocks its first-launch achievement, and the
        // game page's count shows it without a reload.
        {"lobby-achievement",
         main_poll("document.querySelector('[data-testid=game-achievements-count]')?.textContent.trim() ?? 'none'",
                   [](const std::string& r) { return r.rfind("1/2", 0) == 0; })},
        {"lobby-invited",
         main_poll("(() => { const q = window.__pq;"
                   " const n = document.querySelector('[data-testid=friends-notice]')?.textContent.trim() ?? '';"
                   " if (n.startsWith('Invited')) return 'notice ' + n;"
                   " if (!document.querySelector('[data-testid=friends-page]')) {"
                   " const b = document.querySelector('[data-testid=rail-friends]'); if (b && !q.lobbyRail) {"
                   " q.lobbyRail = 1; b.click(); } return 'waiting'; }"
                   " const i = document.querySelector('[data-testid=friend-invite]');"
                   " if (i) { if (!q.lobbyInvite) { q.lobbyInvite = 1; i.click(); } return 'waiting ' + n; }"
                   " const r = [...document.querySelectorAll('.pq-friends__row')].find(e =>"
                   " e.querySelector('.pq-friend-row__name')?.textContent.trim() === 'grace');"
                   " if (r && !q.lobbyRow) { q.lobbyRow = 1; r.click(); } return r ? 'row' : 'waiting ' + n; })()",
                   // grace came online in the game by herself when the lobby
                   // opened (the service plays her), so she can be invited.
                   [&](const std::string& r) {
                     if (r.rfind("notice ", 0) != 0) return false;
                     hint = r.substr(7);
                     return true;
                   })},
        // Invited, she joins the lobby.
        {"lobby-joined", main_poll("'tick'",
                                   [lobby](const std::string&) {
                                     auto hers = json::parse(act_as("grace", "GET", "/api/p2p/lobbies/me"));
                                     const json::Value* l = hers.ok() ? hers->find("lobby") : nullptr;
                                     return l && l->is_object() && l->find("lobby_id")->as_string() == *lobby;
                                   })},
        // grace's conversation with ada holds the invitation.
        {"lobby-invite-received",
         main_poll("'tick'",
                   [&](const std::string&) {
                     const std::string listed = act_as("grace", "GET", "/api/chat/conversations");
                     if (listed.find("with me!") == std::string::npos) return false;
                     profile_answer = listed.find("PLAY_INVITE") != std::string::npos ? "PLAY_INVITE" : "a message";
                     return true;
                   })},
    };
  } else if (stage == "first-backup") {
    // An owned game's save folder picked by hand (set_save_path, as the
    // folder dialog's choice does): empty, "Back up now" says nothing was
    // backed up; with a file in it, "Backed up" and the tab lists its size.
    const std::filesystem::path picked = work / "picked-save";
    std::error_code ec;
    std::filesystem::remove_all(picked, ec);
    std::filesystem::create_directories(picked, ec);
    const std::string entry = "JSON.parse(window.__pq.owned)[7]";
    const std::string backup_toast =
        "(() => { const q = window.__pq; const k = 'backup' + q.round;"
        " const t = [...document.querySelectorAll('[data-testid=toast]')].map(e => e.textContent.replace(/\\s+/g, ' ')"
        ".trim()).filter(x => /backed up/i.test(x));"
        " const state = document.querySelector('[data-testid=properties-cloud-state]')?.textContent"
        ".replace(/\\s+/g, ' ').trim() ?? '';"
        " if (q[k] && t.length && t.join() !== q.seen) { q.seen = t.join(); return 'toast ' + t.join(' || ') +"
        " ' ## ' + state; }"
        " if (q[k]) return 'waiting';"
        " const b = document.querySelector('[data-testid=properties-cloud-backup]');"
        " if (b && !b.disabled) { q[k] = true; b.click(); }"
        " return 'waiting ' + state; })()";
    steps->steps = {
        {"pick-shell", main_poll(kShell, [](const std::string& r) { return r == "shell"; })},
        {"pick-owned",
         main_poll(call_script("owned", "get_user_library"), [](const std::string& r) { return r == "done"; })},
        {"pick-folder",
         main_poll("(() => { const q = window.__pq; if (q.pathSet !== undefined) return 'set ' + q.pathSet;"
                   " if (!q.pathBusy) { q.pathBusy = true; q.round = 1;"
                   " fetch('ipc://localhost/set_save_path', {method: 'POST', headers: {'Content-Type':"
                   " 'application/json'}, body: JSON.stringify({subject: 'pylora:' + " +
                       entry + ".id, path: '" + picked.string() +
                       "'})}).then(r => r.text()).then(x => { q.pathSet = x; }); }"
                       " return 'waiting'; })()",
                   [&](const std::string& r) {
                     if (r.rfind("set ", 0) != 0) return false;
                     hint = r.substr(4);
                     return true;
                   })},
        {"pick-properties",
         main_poll("(() => { const q = window.__pq; const want = " + entry +
                       ".game.title;"
                       " if (document.querySelector('[data-testid=properties-cloud]')) return 'cloud';"
                       " const tab = document.querySelector('[data-testid=properties-tab-cloud]');"
                       " if (tab) { tab.click(); return 'waiting'; }"
                       " const t = document.querySelector('[data-testid=owned-game-title]');"
                       " if (t && t.textContent.trim() === want) {"
                       " const g = document.querySelector('[data-testid=game-properties]'); if (g) g.click();"
                       " return 'waiting'; }"
                       " if (!q.pickPage) { q.pickPage = 1; history.pushState(history.state, '', '/?game=' + " +
                       entry +
                       ".id);"
                       " dispatchEvent(new PopStateEvent('popstate', {state: history.state})); }"
                       " return 'waiting'; })()",
                   [](const std::string& r) { return r == "cloud"; })},
        {"pick-empty-backup", main_poll(backup_toast,
                                        [&, picked](const std::string& r) {
                                          if (r.rfind("toast ", 0) != 0) return false;
                                          message = r.substr(6);
                                          // A save appears in the folder.
                                          (void)write_file_atomic(picked / "slot1.sav", std::string(2048, 's'));
                                          return true;
                                        })},
        {"pick-second-round", main_poll("(() => { window.__pq.round = 2; return 'next'; })()",
                                        [](const std::string& r) { return r == "next"; })},
        {"pick-backup", main_poll(backup_toast,
                                  [&](const std::string& r) {
                                    if (r.rfind("toast ", 0) != 0) return false;
                                    profile_status = r.substr(6);
                                    return true;
                                  })},
        {"pick-listed",
         main_poll("(() => { const s = document.querySelector('[data-testid=properties-cloud-state]')?.textContent"
                   ".replace(/\\s+/g, ' ').trim() ?? '';"
                   " return /Synced/.test(s) && !/ 0 B in the cloud/.test(s) ? 'state ' + s : 'waiting ' + s; })()",
                   [&](const std::string& r) {
                     if (r.rfind("state ", 0) != 0) return false;
                     profile_answer = r.substr(6);
                     return true;
                   })},
    };
  } else if (stage == "uninstall-running") {
    // The stand-in game, installed by "play", runs (it stays, with a lobby):
    // Uninstall is refused and its files stay; once it has ended the
    // uninstall goes through, no finished download is left, and Install
    // brings it back to Play.
    const std::string entry =
        "JSON.parse(window.__pq.owned).find(e => (e.game.main_image || '').includes('/media/games/56/'))";
    const std::string primary_is =
        "(() => { const b = document.querySelector('[data-testid=game-primary]');"
        " return b ? 'primary ' + b.textContent.trim() : 'waiting'; })()";
    // Manage → Uninstall → the confirmation's Uninstall (the `n`th time);
    // then what the page says.
    auto uninstall = [](const std::string& n) {
      return "(() => { const q = window.__pq; const k = 'uninstall" + n +
             "';"
             " const e = document.querySelector('[data-testid=game-error]');"
             " const p = document.querySelector('[data-testid=game-primary]');"
             " if (q[k] && p && p.textContent.trim() === 'Install') return 'uninstalled';"
             " if (q[k] && e && e.textContent.trim() !== q.lastError) {"
             " q.lastError = e.textContent.trim(); return 'error ' + q.lastError; }"
             " const a = document.querySelector('[data-testid=confirm-accept]');"
             " if (a) { a.click(); q[k] = true; return 'waiting'; }"
             " if (q[k]) return 'waiting';"
             " const u = document.querySelector('[data-testid=manage-uninstall]');"
             " if (u) { u.click(); return 'waiting'; }"
             " const m = document.querySelector('[data-testid=game-manage]'); if (m) m.click();"
             " return 'waiting'; })()";
    };
    auto stop_game = [] {
      std::error_code ec;
      for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
        auto environ = read_file(e.path() / "environ");
        if (!environ.ok() || environ->find("PQ_DEV_GAME_STAYS=1") == std::string::npos) continue;
        auto comm = read_file(e.path() / "comm");
        if (!comm.ok() || (comm->rfind("Game.exe", 0) != 0 && comm->rfind("pq-dev-game", 0) != 0)) continue;
        ::kill(std::atoi(e.path().filename().c_str()), SIGTERM);
      }
    };
    steps->steps = {
        {"running-shell", main_poll(kShell, [](const std::string& r) { return r == "shell"; })},
        {"running-owned",
         main_poll(call_script("owned", "get_user_library"), [](const std::string& r) { return r == "done"; })},
        {"running-page",
         main_poll("(() => { const q = window.__pq; const want = " + entry +
                       ".game.title;"
                       " const t = document.querySelector('[data-testid=owned-game-title]');"
                       " if (t && t.textContent.trim() === want) return 'page ' + want;"
                       " if (!q.runningPage) { q.runningPage = 1; history.pushState(history.state, '', '/?game=' + " +
                       entry +
                       ".id);"
                       " dispatchEvent(new PopStateEvent('popstate', {state: history.state})); }"
                       " return 'waiting'; })()",
                   [&](const std::string& r) {
                     if (r.rfind("page ", 0) != 0) return false;
                     installed_title = r.substr(5);
                     ::setenv("PQ_DEV_GAME_STAYS", "1", 1);
                     return true;
                   })},
        {"running-played", main_poll("(() => { const b = document.querySelector('[data-testid=game-primary]');"
                                     " if (!b || b.textContent.trim() !== 'Play') return 'waiting';"
                                     " b.click(); return 'clicked'; })()",
                                     [](const std::string& r) { return r == "clicked"; })},
        // It runs: it opened its lobby through the launcher's server.
        {"running-lobby", main_poll("'tick'",
                                    [](const std::string&) {
                                      auto mine = json::parse(act_as("ada", "GET", "/api/p2p/lobbies/me"));
                                      const json::Value* l = mine.ok() ? mine->find("lobby") : nullptr;
                                      return l && l->is_object();
                                    })},
        {"running-refused", main_poll(uninstall("1"),
                                      [&](const std::string& r) {
                                        if (r.rfind("error ", 0) != 0 && r != "uninstalled") return false;
                                        message = r;
                                        return true;
                                      })},
    };
    // Nor are its files checked under it (a check that fails would offer an
    // update that rewrites them).
    steps->steps.push_back(
        {"running-verify-refused",
         main_poll("(() => { const q = window.__pq; if (q.verifyText) return 'answer ' + q.verifyText;"
                   " if (!q.verifyBusy) { q.verifyBusy = true;"
                   " fetch('ipc://localhost/verify_game_integrity', {method: 'POST', headers:"
                   " {'Content-Type': 'application/json'}, body: JSON.stringify({gameId: " +
                       entry +
                       ".game.id})}).then(r => r.text()).then(x => { q.verifyText = x; }); }"
                       " return 'waiting'; })()",
                   [](const std::string& r) {
                     return r.find("Close the game before checking its files.") != std::string::npos;
                   })});
    steps->steps.push_back(
        {"running-kept", main_poll("(() => { const q = window.__pq; if (q.pathText) return 'path ' + q.pathText;"
                                   " if (!q.pathBusy) { q.pathBusy = true;"
                                   " fetch('ipc://localhost/get_game_install_path', {method: 'POST', headers:"
                                   " {'Content-Type': 'application/json'}, body: JSON.stringify({gameId: " +
                                       entry +
                                       ".game.id})}).then(r => r.text()).then(x => { q.pathText = x; }); }"
                                       " return 'waiting'; })()",
                                   [&, stop_game](const std::string& r) {
                                     if (r.rfind("path ", 0) != 0) return false;
                                     hint = r.substr(5);
                                     // The player closes the game.
                                     ::unsetenv("PQ_DEV_GAME_STAYS");
                                     stop_game();
                                     return true;
                                   })});
    steps->steps.push_back(
        {"ended-play", main_poll(primary_is, [](const std::string& r) { return r == "primary Play"; })});
    steps->steps.push_back({"ended-uninstalled", main_poll(uninstall("2"), [&](const std::string& r) {
                              if (r != "uninstalled" && r.rfind("error ", 0) != 0) return false;
                              profile_status = r;
                              return true;
                            })});
    steps->steps.push_back({"ended-downloads", main_poll(call_script("jobs", "list_downloads"),
                                                         [](const std::string& r) { return r == "done"; })});
    steps->steps.push_back(
        {"ended-jobs", main_poll("window.__pq.jobs + ' | ' + " + entry + ".game.id", [&](const std::string& r) {
           profile_answer = r;
           return true;
         })});
    steps->steps.push_back(
        {"reinstalled", main_poll("(() => { const b = document.querySelector('[data-testid=game-primary]');"
                                  " if (!b) return 'waiting'; const text = b.textContent.trim();"
                                  " if (text === 'Play') return 'installed';"
                                  " if (text === 'Install' && !b.dataset.pqClicked) { b.dataset.pqClicked = '1';"
                                  " b.click(); }"
                                  " return 'waiting ' + text; })()",
                                  [](const std::string& r) { return r == "installed"; })});
  } else if (stage == "repair") {
    // The game "play" installed, one of its files damaged on disk: the game
    // menu's check fails and offers Update, whose install mends the file;
    // then the page says Play and that every file checked out.
    const std::string entry =
        "JSON.parse(window.__pq.owned).find(e => (e.game.main_image || '').includes('/media/games/56/'))";
    steps->steps = {
        {"repair-shell", main_poll(kShell, [](const std::string& r) { return r == "shell"; })},
        {"repair-owned",
         main_poll(call_script("owned", "get_user_library"), [](const std::string& r) { return r == "done"; })},
        {"repair-page",
         main_poll("(() => { const q = window.__pq; const want = " + entry +
                       ".game.title;"
                       " const t = document.querySelector('[data-testid=owned-game-title]');"
                       " const p = document.querySelector('[data-testid=game-primary]');"
                       " if (t && t.textContent.trim() === want && p && p.textContent.trim() === 'Play')"
                       "   return 'page ' + want;"
                       " if (!q.repairPage) { q.repairPage = 1; history.pushState(history.state, '', '/?game=' + " +
                       entry +
                       ".id);"
                       " dispatchEvent(new PopStateEvent('popstate', {state: history.state})); }"
                       " return 'waiting'; })()",
                   [&](const std::string& r) {
                     if (r.rfind("page ", 0) != 0) return false;
                     installed_title = r.substr(5);
                     return true;
                   })},
        // Its folder, and one of its files overwritten.
        {"repair-damaged",
         main_poll("(() => { const q = window.__pq; if (q.pathText) return 'path ' + q.pathText;"
                   " if (!q.pathBusy) { q.pathBusy = true;"
                   " fetch('ipc://localhost/get_game_install_path', {method: 'POST', headers:"
                   " {'Content-Type': 'application/json'}, body: JSON.stringify({gameId: " +
                       entry +
                       ".game.id})}).then(r => r.text()).then(x => { q.pathText = x; }); }"
                       " return 'waiting'; })()",
                   [&](const std::string& r) {
                     if (r.rfind("path ", 0) != 0) return false;
                     auto answer = json::parse(r.substr(5));
                     const json::Value* path = answer.ok() ? answer->find("path") : nullptr;
                     if (!path || !path->is_string()) {
                       hint = "no install path: " + r;
                       return true;
                     }
                     std::vector<std::filesystem::path> files;
                     std::error_code ec;
                     for (const auto& e : std::filesystem::recursive_directory_iterator(path->as_string(), ec))
                       if (e.is_regular_file() && e.path().filename().string().rfind(".pylora", 0) != 0)
                         files.push_back(e.path());
                     std::sort(files.begin(), files.end());
                     if (!files.empty()) (void)write_file_atomic(files.front(), "damaged on disk");
                     hint = std::to_string(files.size()) + " files, " +
                            (files.empty() ? std::string("none") : files.front().filename().string()) + " damaged";
                     return true;
                   })},
        // Manage → Verify: the check fails and the button offers Update.
        {"repair-checked", main_poll("(() => { const q = window.__pq;"
                                     " const e = document.querySelector('[data-testid=game-error]');"
                                     " const p = document.querySelector('[data-testid=game-primary]');"
                                     " if (q.verifyAsked && e && p) return 'checked ' + e.textContent.trim() + '|' +"
                                     " p.textContent.trim();"
                                     " const v = document.querySelector('[data-testid=manage-verify]');"
                                     " if (v && !q.verifyAsked) { q.verifyAsked = 1; v.click(); return 'waiting'; }"
                                     " const m = document.querySelector('[data-testid=game-manage]');"
                                     " if (m && !q.verifyAsked) m.click();"
                                     " return 'waiting'; })()",
                                     [&](const std::string& r) {
                                       if (r.rfind("checked ", 0) != 0) return false;
                                       message = r.substr(8);
                                       return true;
                                     })},
        // Update mends it: Play again, and the page's result line.
        {"repair-mended",
         main_poll("(() => { const q = window.__pq;"
                   " const p = document.querySelector('[data-testid=game-primary]');"
                   " if (!p) return 'waiting';"
                   " const text = p.textContent.trim();"
                   " if (text === 'Update' && !q.updateAsked) { q.updateAsked = 1; p.click(); return 'waiting'; }"
                   " const v = document.querySelector('[data-testid=verify-result]');"
                   " q.repairSeen = text + '|' + (v ? v.textContent.trim() : '');"
                   " if (q.updateAsked && text === 'Play' && v && v.textContent.includes('verified'))"
                   "   return 'mended ' + q.repairSeen;"
                   " return 'waiting ' + q.repairSeen; })()",
                   [&](const std::string& r) {
                     profile_answer = r;
                     return r.rfind("mended ", 0) == 0;
                   })},
    };
  } else if (stage == "second-account") {
    // kim completes her account (a birth date of 30 years ago), then "Switch
    // account" and "Add another account" sign kid in: his "Complete your
    // account" starts empty, and takes a birth date of 16 years ago.
    auto sign_in_as = [&](const std::string& who) {
      return Poll{&backend, std::string(auth::kSignInWebviewLabel),
                  "(() => { const u = document.getElementById('username');"
                  " if (!u) return 'waiting'; u.value = '" +
                      who + "'; document.getElementById('submit').click(); return 'sent'; })()",
                  [](const std::string& r) { return r == "sent"; }};
    };
    steps->steps = {
        {"kim-sign-in", main_poll(kClickSignIn, [](const std::string& r) { return r == "clicked"; })},
        {"kim-form", sign_in_as("kim")},
        {"kim-shell", main_poll(kShell, [](const std::string& r) { return r == "shell"; })},
        {"kim-account", main_poll(kCompleteAccount, [](const std::string& r) { return r == "complete"; })},
        // A user name the service had not seen arrives with nothing of
        // anyone's: no games, no balance, no friends.
        {"kim-owned",
         main_poll(call_script("kimOwned", "get_user_library"), [](const std::string& r) { return r == "done"; })},
        {"kim-balance",
         main_poll(call_script("kimBalance", "get_wallet_balance"), [](const std::string& r) { return r == "done"; })},
        {"kim-friends",
         main_poll(call_script("kimFriends", "get_friends"), [](const std::string& r) { return r == "done"; })},
        {"kim-empty",
         main_poll("(() => { const q = window.__pq; const owned = JSON.parse(q.kimOwned);"
                   " const friends = JSON.parse(q.kimFriends); const balance = JSON.parse(q.kimBalance);"
                   " return [Array.isArray(owned) ? owned.length : 'no list', Array.isArray(friends) ? friends.length"
                   " : 'no list', balance.balance].join(' '); })()",
                   [](const std::string& r) { return r == "0 0 0"; })},
        {"kim-switch", main_poll("(() => { if (document.querySelector('[data-testid=login-page]')) return 'login';"
                                 " const s = document.querySelector('[data-testid=switch-account]');"
                                 " if (s && !s.disabled) { s.click(); return 'waiting'; }"
                                 " const b = document.querySelector('[data-testid=account-button]');"
                                 " if (b) b.click(); return 'waiting'; })()",
                                 [](const std::string& r) { return r == "login"; })},
        {"kid-sign-in", main_poll("(() => { const b = [...document.querySelectorAll('button')]"
                                  " .find((x) => x.textContent.trim() === 'Add another account');"
                                  " if (!b || b.disabled) return 'waiting'; b.click(); return 'clicked'; })()",
                                  [](const std::string& r) { return r == "clicked"; })},
        {"kid-form", sign_in_as("kid")},
        {"kid-empty-form",
         main_poll("(() => { const d = document.querySelector('[data-testid=complete-account]');"
                   " if (!d || !document.querySelector('[data-testid=side-rail]')) return 'waiting';"
                   " const v = (id) => (d.querySelector('select[data-testid=' + id + ']')"
                   " ?? d.querySelector('[data-testid=' + id + '] select')).value;"
                   " return 'form ' + ['profile-day', 'profile-month', 'profile-year'].map(v).join('/'); })()",
                   [&](const std::string& r) {
                     if (r.rfind("form ", 0) != 0) return false;
                     hint = r.substr(5);
                     return true;
                   })},
        {"kid-account",
         main_poll(complete_account_script("1", "3", 16), [](const std::string& r) { return r == "complete"; })},
    };
  } else if (stage == "minor-plan") {
    // kid (16) goes Plus from the Plan section: a parent agrees first (the
    // service's link, followed here), then the checkout asks for the card
    // like anyone's; nothing says Plus is active before it is paid, and the
    // plan the card pays is his own.
    steps->steps = {
        {"minor-shell", main_poll(kShell, [](const std::string& r) { return r == "shell"; })},
        {"minor-go-plus",
         main_poll("(() => { if (document.querySelector('[data-testid=premium-checkout]')) return 'checkout';"
                   " const g = document.querySelector('[data-testid=plan-go-plus]');"
                   " if (g) { if (!g.disabled) g.click(); return 'waiting'; }"
                   " const t = document.querySelector('[data-testid=settings-tab-plan]');"
                   " if (t) { if (!t.dataset.pqClicked) { t.dataset.pqClicked = '1'; t.click(); }"
                   " return 'waiting'; }"
                   " const menu = document.querySelector('[data-testid=account-menu]');"
                   " const item = menu && [...menu.querySelectorAll('button')]"
                   " .find(b => b.textContent.trim() === 'Settings');"
                   " if (item) { item.click(); return 'waiting'; }"
                   " const b = document.querySelector('[data-testid=account-button]');"
                   " if (b) b.click(); return 'waiting'; })()",
                   [](const std::string& r) { return r == "checkout"; })},
        // The checkout opens on the choice of a tier: Plus's room and
        // history, its two prices and what a year saves; then "Continue".
        {"minor-choose",
         main_poll(
             "(() => { const d = document.querySelector('[data-testid=premium-choose]');"
             " const p = d && d.querySelector('[data-testid=premium-tier-plus]');"
             " const c = document.querySelector('[data-testid=premium-choose-continue]');"
             " if (!p || !c) return 'waiting: ' + (document.querySelector('[data-testid=premium-checkout]')"
             " ?.textContent ?? 'no checkout').slice(0, 300);"
             " const x = (s) => (p.querySelector('[data-testid=' + s + ']')?.textContent ?? '').trim();"
             " const r = [x('premium-tier-limits'), x('premium-pick-plus-month'), x('premium-pick-plus-year'),"
             " x('premium-tier-saving')].join(' | ');"
             " c.click(); return 'choose ' + r; })()",
             [](const std::string& r) {
               if (r.rfind("choose ", 0) != 0) return false;
               check(r == "choose 54 GB \u00b7 90 days of history | $4.99 per month | $49.90 per year | 2 months free",
                     "the premium checkout's choice names Plus's room, history, prices and saving (" + r + ")");
               return true;
             })},
        {"minor-ask-parent",
         main_poll("(() => { const q = window.__pq = window.__pq || {};"
                   " if (document.querySelector('[data-testid=premium-parent-waiting]')) return 'sent';"
                   " const e = document.querySelector('input[data-testid=premium-parent-email],"
                   " [data-testid=premium-parent-email] input');"
                   " const a = document.querySelector('input[data-testid=premium-parent-agree],"
                   " [data-testid=premium-parent-agree] input');"
                   " const s = document.querySelector('[data-testid=premium-parent-send]');"
                   " if (!e || !a || !s) return 'waiting';"
                   " if (e.value !== 'mum@example.test') { e.value = 'mum@example.test';"
                   " e.dispatchEvent(new Event('input')); }"
                   " if (!a.checked) a.click();"
                   " if (!s.disabled && !q.parentSent) { q.parentSent = true; s.click(); }"
                   " return 'waiting'; })()",
                   [&](const std::string& r) {
                     if (r != "sent") return false;
                     // The parent follows the link the service mailed.
                     const char* log_file = std::getenv("PQ_E2E_SERVICE_LOG");
                     auto log_text = log_file ? read_file(log_file) : Result<std::string>(err("no service log"));
                     const std::string marker = "to agree, open ";
                     const auto at = log_text.ok() ? log_text->rfind(marker) : std::string::npos;
                     if (at == std::string::npos) return false;
                     const auto end = log_text->find('\n', at);
                     const std::string link = log_text->substr(at + marker.size(), end - at - marker.size());
                     const auto path = link.find("/dev/");
                     if (path == std::string::npos) return false;
                     profile_answer = parent_consents(link.substr(path));
                     return true;
                   })},
        {"minor-card",
         main_poll("(() => { const q = window.__pq = window.__pq || {};"
                   " const d = document.querySelector('[data-testid=premium-checkout]');"
                   " if (!d) return 'waiting';"
                   " if (d.querySelector('[data-testid=card-frame]'))"
                   " return 'card ' + (d.querySelector('[data-testid=premium-done]') ? 'done' : 'unpaid');"
                   " const c = d.querySelector('[data-testid=premium-parent-check]');"
                   " if (c) { if (!c.disabled) c.click(); return 'waiting'; }"
                   " const s = d.querySelector('[data-testid=premium-submit]');"
                   " if (s && !s.disabled && !q.premiumSent) { q.premiumSent = true; s.click(); }"
                   " const done = d.querySelector('[data-testid=premium-done]');"
                   " return done ? 'done ' + done.textContent.trim() : 'waiting'; })()",
                   [&](const std::string& r) {
                     if (r.rfind("card ", 0) != 0 && r.rfind("done ", 0) != 0) return false;
                     message = r;
                     return true;
                   })},
        // The card form pays in the page's frame; the service takes the
        // next read of the plan as the payment provider's word.
        {"minor-paid", main_poll(call_script("plan", "get_plan"),
                                 [&](const std::string& r) {
                                   if (r != "done") return false;
                                   return true;
                                 })},
        {"minor-plan-read", main_poll("window.__pq.plan",
                                      [&](const std::string& r) {
                                        installed_title = r;
                                        return true;
                                      })},
    };
  } else if (stage == "deep-link") {
    // A launch link opened through the desktop's opener, as a click on a
    // desktop shortcut does: xdg-open starts the program of the registered
    // entry, which hands the link to this window; the window asks
    // "Launch …?" (answered Cancel).
    auto game = std::make_shared<std::pair<std::string, std::string>>();  // id, title
    steps->steps = {
        {"link-shell", main_poll(kShell, [](const std::string& r) { return r == "shell"; })},
        {"link-owned",
         main_poll(call_script("owned", "get_user_library"), [](const std::string& r) { return r == "done"; })},
        {"link-opened",
         main_poll("JSON.stringify(JSON.parse(window.__pq.owned)[0].game)",
                   [game](const std::string& r) {
                     auto g = json::parse(r);
                     if (!g.ok() || !g->is_object()) return false;
                     game->first = g->find("id")->as_string();
                     game->second = g->find("title")->as_string();
                     const std::string link = "pylora-quenfel://v1/games/" + game->first + "/launch";
                     gchar* opener[] = {const_cast<gchar*>("xdg-open"), const_cast<gchar*>(link.c_str()), nullptr};
                     GError* error = nullptr;
                     if (!g_spawn_async(nullptr, opener, nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr,
                                        &error)) {
                       check(false, std::string("xdg-open started (") + error->message + ")");
                       g_error_free(error);
                     }
                     return true;
                   })},
        {"link-asked",
         main_poll("(() => { const b = document.querySelector('[data-testid=confirm-accept]');"
                   " const d = b && b.closest('[role=dialog],[role=alertdialog]');"
                   " if (!d) return 'waiting';"
                   " const title = (d.querySelector('h2,h1,[id$=title]') || d).textContent.trim();"
                   " const cancel = [...d.querySelectorAll('button')].find(x => x !== b && x.textContent.trim() === "
                   "'Cancel');"
                   " if (cancel) cancel.click(); return 'asked ' + title; })()",
                   [&](const std::string& r) {
                     if (r.rfind("asked ", 0) != 0) return false;
                     message = r.substr(6);
                     return true;
                   })},
        {"link-answered", main_poll("document.querySelector('[data-testid=confirm-accept]') ? 'open' : 'closed'",
                                    [&installed_title, game](const std::string& r) {
                                      installed_title = game->second;
                                      return r == "closed";
                                    })},
    };
  } else if (stage == "restore") {
    steps->steps = {
        {"restored-shell", main_poll(kShell, [](const std::string& r) { return r == "shell"; })},
        {"account-menu", main_poll("(() => { const b = document.querySelector('[data-testid=account-button]');"
                                   " if (!b) return 'waiting'; b.click(); return 'open'; })()",
                                   [](const std::string& r) { return r == "open"; })},
        {"signed-out",
         main_poll("(() => { const b = document.querySelector('[data-testid=sign-out]');"
                   " if (b && !b.disabled) b.click();"
                   " return document.querySelector('[data-testid=login-page]') ? 'login' : 'waiting'; })()",
                   [](const std::string& r) { return r == "login"; })},
    };
  } else if (stage == "friends") {
    // grace acts through the service's test hooks: her presence, her
    // message; ada's window shows both and shares a news post to her.
    auto game = std::make_shared<std::pair<std::string, std::string>>();  // id, title
    auto presence_sent = std::make_shared<bool>(false);
    auto message_sent = std::make_shared<bool>(false);
    steps->steps = {
        {"friends-shell", main_poll(kShell, [](const std::string& r) { return r == "shell"; })},
        {"owned",
         main_poll(call_script("owned", "get_user_library"), [](const std::string& r) { return r == "done"; })},
        {"owned-game", main_poll("JSON.stringify(JSON.parse(window.__pq.owned)[0].game)",
                                 [game](const std::string& r) {
                                   auto g = json::parse(r);
                                   if (!g.ok() || !g->is_object()) return false;
                                   game->first = g->find("id")->as_string();
                                   game->second = g->find("title")->as_string();
                                   return true;
                                 })},
        {"friends-page", main_poll("(() => { if (document.querySelector('[data-testid=friends-page]')) return 'page';"
                                   " const b = document.querySelector('[data-testid=rail-friends]');"
                                   " if (b && !b.dataset.pqClicked) { b.dataset.pqClicked = '1'; b.click(); }"
                                   " return 'waiting'; })()",
                                   [](const std::string& r) { return r == "page"; })},
        {"grace-listed", main_poll(friend_row_script("grace"),
                                   [&](const std::string& r) {
                                     if (r.rfind("offline ", 0) != 0) return false;
                                     message = r;
                                     return true;
                                   })},
        // Her launcher says what she plays now.
        {"grace-playing", main_poll(friend_row_script("grace"),
                                    [&, game, presence_sent](const std::string& r) {
                                      if (!*presence_sent) {
                                        *presence_sent = true;
                                        act_as("grace", "PUT", "/api/presence/me",
                                               R"({"game_id":")" + game->first + R"("})");
                                      }
                                      if (r.find("Playing " + game->second) == std::string::npos) return false;
                                      profile_status = r;
                                      return true;
                                    })},
        {"chat-open", main_poll("(() => { const rows = [...document.querySelectorAll('.pq-friends__row')];"
                                " const r = rows.find((e) => e.textContent.includes('grace'));"
                                " if (!r) return 'waiting';"
                                " if (!r.dataset.pqClicked) { r.dataset.pqClicked = '1'; r.click(); }"
                                " return document.querySelector('[data-testid=chat-input]') ? 'open' : 'waiting'; })()",
                                [](const std::string& r) { return r == "open"; })},
        // grace writes in the conversation ada's click opened.
        {"chat-message", main_poll("(() => { const m = [...document.querySelectorAll('[data-testid=chat-message]')];"
                                   " return m.some((e) => e.textContent.includes('Lobby is up, join me'))"
                                   " ? 'arrived' : 'waiting'; })()",
                                   [message_sent](const std::string& r) {
                                     if (!*message_sent) {
                                       *message_sent = true;
                                       auto friends = json::parse(act_as("grace", "GET", "/api/friends"));
                                       std::string ada;
                                       if (friends.ok() && friends->is_array())
                                         for (const auto& f : friends->as_array())
                                           if (f.find("user")->find("pseudo")->as_string() == "ada")
                                             ada = f.find("user")->find("id")->as_string();
                                       auto opened = json::parse(act_as("grace", "POST", "/api/chat/conversations",
                                                                        R"({"friend_id":")" + ada + R"("})"));
                                       if (opened.ok() && opened->is_object())
                                         act_as(
                                             "grace", "POST",
                                             "/api/chat/conversations/" + opened->find("id")->as_string() + "/messages",
                                             R"({"content":"Lobby is up, join me"})");
                                     }
                                     return r == "arrived";
                                   })},
        {"news-dialog",
         main_poll("(() => { if (document.querySelector('[data-testid=news-body]')) return 'open';"
                   " const c = document.querySelector('[data-testid=news-card]');"
                   " if (c) { if (!c.dataset.pqClicked) { c.dataset.pqClicked = '1'; c.click(); } return 'waiting'; }"
                   " if (!window.__pqNewsRoute) { window.__pqNewsRoute = 1;"
                   " history.pushState(history.state, '', '/store/game/' + JSON.parse(window.__pq.owned)[0].game.id"
                   " + '/news'); dispatchEvent(new PopStateEvent('popstate', { state: history.state })); }"
                   " return 'waiting'; })()",
                   [](const std::string& r) { return r == "open"; })},
        {"share-picker", main_poll("(() => { const f = [...document.querySelectorAll('[data-testid^=share-friend-]')]"
                                   " .find((e) => e.textContent.includes('grace'));"
                                   " if (f) return 'listed ' + f.textContent.trim();"
                                   " const b = document.querySelector('[data-testid=news-share]');"
                                   " if (b && !b.dataset.pqClicked) { b.dataset.pqClicked = '1'; b.click(); }"
                                   " return 'waiting'; })()",
                                   [](const std::string& r) { return r.rfind("listed ", 0) == 0; })},
        {"shared",
         main_poll("(() => { const f = [...document.querySelectorAll('[data-testid^=share-friend-]')]"
                   " .find((e) => e.textContent.includes('grace'));"
                   " if (f) { if (!f.dataset.pqClicked) { f.dataset.pqClicked = '1'; f.click(); } return 'waiting'; }"
                   " return document.querySelector('[data-testid=share-picker]') ? 'waiting' : 'closed'; })()",
                   [&](const std::string& r) {
                     if (r != "closed") return false;
                     // What grace's conversation holds now.
                     auto list = json::parse(act_as("grace", "GET", "/api/chat/conversations"));
                     if (list.ok() && list->is_array() && !list->as_array().empty())
                       profile_answer = act_as("grace", "GET",
                                               "/api/chat/conversations/" +
                                                   list->as_array()[0].find("id")->as_string() + "/messages?limit=30");
                     return true;
                   })},
    };
  } else if (stage == "marketplace") {
    steps->steps = {
        {"market-shell", main_poll(kShell, [](const std::string& r) { return r == "shell"; })},
        {"market-rows", main_poll("(() => { const n = document.querySelectorAll('[data-testid^=market-row-]').length;"
                                  " if (n) return 'rows ' + n;"
                                  " const b = document.querySelector('[data-testid=rail-marketplace]');"
                                  " if (b && !b.dataset.pqClicked) { b.dataset.pqClicked = '1'; b.click(); }"
                                  " return 'waiting'; })()",
                                  [&](const std::string& r) {
                                    if (r.rfind("rows ", 0) != 0) return false;
                                    message = r.substr(5);
                                    return true;
                                  })},
        {"session-key", main_poll(call_script("eph", "create_ephemeral_account_key"),
                                  [](const std::string& r) { return r == "done"; })},
        // "Sign" clicked as soon as the dialog is seen is held back; clicked
        // again once the dialog has been shown for a while, it signs.
        {"sign-dialog", main_poll(sign_script("signed"),
                                  [&](const std::string&) {
                                    dialog_window = confirm_dialog_window();
                                    if (!dialog_window) return false;
                                    seen_at = g_get_monotonic_time();
                                    answer_confirm_dialog(dialog_window, true);
                                    early_click_in_time = g_get_monotonic_time() - seen_at < 700'000;
                                    return true;
                                  })},
        {"signed", main_poll(sign_script("signed"),
                             [&](const std::string& r) {
                               if (r == "answered") {
                                 signed_by_early_click = !clicked;
                                 return true;
                               }
                               if (!clicked && g_get_monotonic_time() - seen_at > 1'600'000) {
                                 clicked = true;
                                 answer_confirm_dialog(dialog_window, true);
                               }
                               return false;
                             })},
        {"cancel-dialog", main_poll(sign_script("cancelled"),
                                    [&](const std::string&) {
                                      dialog_window = confirm_dialog_window();
                                      return dialog_window != 0;
                                    })},
        {"cancelled", main_poll(sign_script("cancelled"),
                                [&](const std::string& r) {
                                  if (r == "answered") return true;
                                  if (dialog_window && !escaped) {
                                    escaped = true;
                                    answer_confirm_dialog(dialog_window, false);
                                  }
                                  return false;
                                })},
        // With the interface in French the dialog's own texts are French.
        {"french", main_poll(locale_script("fr"), [](const std::string& r) { return r == "done"; })},
        {"french-dialog", main_poll(sign_script("french"),
                                    [&](const std::string&) {
                                      const unsigned long w = confirm_dialog_window("Confirmer la signature");
                                      if (!w) return false;
                                      french_dialog = confirm_dialog_message("Confirmer la signature");
                                      if (french_dialog.empty()) return false;
                                      screenshot("market-french-dialog");
                                      answer_confirm_dialog(w, false);
                                      return true;
                                    })},
        {"french-cancelled", main_poll(sign_script("french"), [](const std::string& r) { return r == "answered"; })},
        {"english", main_poll(locale_script("en"), [](const std::string& r) { return r == "done"; })},
        {"answers", main_poll("JSON.stringify([window.__pq.signed, window.__pq.cancelled])",
                              [&](const std::string& r) {
                                profile_answer = r;
                                return true;
                              })},
    };
  } else if (stage == "a11y") {
    // What a screen reader and the keyboard meet in the real window: the
    // window's name, the key set-up's PIN field (after "This is my computer"
    // pressed with Return, the digits typed land in it) and the native
    // signing dialog's title, then the focus back in the page once Escape
    // closed it. The reads go through the accessibility bus (atspi-read).
    auto reader = std::make_shared<ScreenReaderRead>();
    const std::string store = "document.querySelector('#app').__vue_app__.config.globalProperties.$pinia._s";
    steps->steps = {
        {"a11y-shell", main_poll(kShell, [](const std::string& r) { return r == "shell"; })},
        {"a11y-frame", main_poll("'read'",
                                 [&, reader](const std::string&) {
                                   auto lines = reader->poll(reader);
                                   if (!lines) return false;
                                   message = *lines;
                                   reader->reset();
                                   return true;
                                 })},
        // The set-up opened over the library, its first choice focused; Return
        // is pressed in the window.
        {"a11y-key-setup", main_poll("(() => { const k = document.querySelector('[data-testid=key-setup-dialog]');"
                                     " if (!k) { " +
                                         store +
                                         ".get('account-keys').dialog = 'first_login'; return 'waiting'; }"
                                         " const b = k.querySelector('[data-testid=key-setup-software]');"
                                         " if (!b) return 'waiting'; b.focus();"
                                         " return document.activeElement === b ? 'focused' : 'waiting'; })()",
                                     [&](const std::string& r) {
                                       if (r != "focused") return false;
                                       const unsigned long w = window_named("Pylora Quenfel");
                                       if (w) press_keys(w, "key Return");
                                       return w != 0;
                                     })},
        {"a11y-pin-typed",
         main_poll("(() => { const p = document.querySelector('[data-testid=pin-input]');"
                   " if (!p) return 'waiting'; return 'pin ' + (document.activeElement === p) + ' ' + p.value; })()",
                   [&](const std::string& r) {
                     // Typed once, as soon as the step shows; read once the
                     // keys had time to arrive.
                     if (r.rfind("pin ", 0) != 0) return false;
                     if (!seen_at) {
                       if (const unsigned long w = window_named("Pylora Quenfel")) press_keys(w, "type 1357");
                       seen_at = g_get_monotonic_time();
                       return false;
                     }
                     if (r != "pin true 1357" && g_get_monotonic_time() - seen_at < 3'000'000) return false;
                     hint = r;
                     return true;
                   })},
        {"a11y-pin-field", main_poll("'read'",
                                     [&, reader](const std::string&) {
                                       auto lines = reader->poll(reader);
                                       if (!lines) return false;
                                       profile_status = *lines;
                                       reader->reset();
                                       return true;
                                     })},
        {"a11y-key-setup-closed",
         main_poll("(() => { " + store +
                       ".get('account-keys').dialog = null;"
                       " const b = document.querySelector('[data-testid=bell]'); b?.focus();"
                       " return !document.querySelector('[data-testid=key-setup-dialog]') && b &&"
                       " document.activeElement === b ? 'closed' : 'waiting'; })()",
                   [](const std::string& r) { return r == "closed"; })},
        {"a11y-session-key", main_poll(call_script("eph", "create_ephemeral_account_key"),
                                       [](const std::string& r) { return r == "done"; })},
        {"a11y-sign-dialog", main_poll(sign_script("a11y"),
                                       [&, reader](const std::string&) {
                                         if (!confirm_dialog_window()) return false;
                                         auto lines = reader->poll(reader);
                                         if (!lines) return false;
                                         profile_answer = *lines;
                                         answer_confirm_dialog(confirm_dialog_window(), false);
                                         return true;
                                       })},
        {"a11y-sign-closed", main_poll(sign_script("a11y"), [](const std::string& r) { return r == "answered"; })},
        // Once the dialog is gone the page has the keyboard again, on the
        // control that had it.
        {"a11y-focus-back",
         main_poll("(() => { const a = document.activeElement;"
                   " return document.hasFocus() ? 'page ' + (a?.dataset?.testid ?? a?.tagName) : 'waiting'; })()",
                   [&](const std::string& r) {
                     if (confirm_dialog_window() || r.rfind("page ", 0) != 0) return false;
                     library_answer = r;
                     return true;
                   })},
    };
  } else if (stage == "forum") {
    // Routes change as the router sees a link followed: a new history entry and a popstate.
    const std::string go =
        "const go = (p) => { if (location.pathname + location.search === p) return;"
        " history.pushState(history.state, '', p);"
        " dispatchEvent(new PopStateEvent('popstate', { state: history.state })); };";
    steps->steps = {
        {"forum-shell", main_poll(kShell, [](const std::string& r) { return r == "shell"; })},
        // The account is completed first (an adult's date of birth), so its dialog
        // leaves the pages in view; it comes a moment after the shell, or not at all.
        {"account-complete", main_poll(kCompleteAccount, [](const std::string& r) { return r == "complete"; })},
        {"forum-search", main_poll("(() => { if (location.pathname !== '/forum') {"
                                   " const b = document.querySelector('[data-testid=rail-forum]');"
                                   " if (b && !b.dataset.pqClicked) { b.dataset.pqClicked = '1'; b.click(); }"
                                   " return 'waiting'; }"
                                   " const s = document.querySelector('[data-testid=forum-search]');"
                                   " if (!s) return 'waiting';"
                                   " if (!s.dataset.pqTyped) { s.dataset.pqTyped = '1'; s.value = 'e';"
                                   " s.dispatchEvent(new Event('input')); return 'waiting'; }"
                                   " return document.querySelectorAll('[data-testid=forum-card]').length >= 2"
                                   " ? 'found' : 'waiting'; })()",
                                   [](const std::string& r) { return r == "found"; })},
        {"forum-hub", main_poll("(() => { const q = window.__pq = window.__pq || {};"
                                " const s = document.querySelector('[data-testid=forum-search]');"
                                " if (!q.followed) { const f = [...document.querySelectorAll("
                                "'[data-testid=forum-card-follow]')].slice(0, 2);"
                                " f.forEach((b) => b.click()); q.followed = true; return 'waiting'; }"
                                " if (s.value !== '') { s.value = ''; s.dispatchEvent(new Event('input'));"
                                " return 'waiting'; }"
                                " const h = document.querySelector('[data-testid=forum-page] h2');"
                                " return h && h.textContent.trim() === 'Forums you follow' &&"
                                " document.querySelectorAll('[data-testid=forum-card]').length === 2"
                                " ? 'hub' : 'waiting'; })()",
                                [](const std::string& r) { return r == "hub"; })},
        {"forum-threads", main_poll("(() => { if (document.querySelector('[data-testid=forum-thread]'))"
                                    " return 'threads';"
                                    " const c = document.querySelector('[data-testid=forum-card] .game-open');"
                                    " if (c && !c.dataset.pqClicked) { c.dataset.pqClicked = '1'; c.click(); }"
                                    " return 'waiting'; })()",
                                    [](const std::string& r) { return r == "threads"; })},
        {"forum-thread", main_poll("(() => { if (document.querySelector('[data-testid=forum-post]')) {"
                                   " window.__pq.game = location.pathname.split('/').pop(); return 'thread'; }"
                                   " const t = document.querySelector('[data-testid=forum-thread]');"
                                   " if (t && !t.dataset.pqClicked) { t.dataset.pqClicked = '1'; t.click(); }"
                                   " return 'waiting'; })()",
                                   [](const std::string& r) { return r == "thread"; })},
        {"game-guides", main_poll("(() => { " + go +
                                      " go('/store/game/' + window.__pq.game + '/guides');"
                                      " return document.querySelector('[data-testid=guide-featured]')"
                                      " ? 'guides' : 'waiting'; })()",
                                  [](const std::string& r) { return r == "guides"; })},
        // The frame is given a few seconds to draw the player.
        {"guide-video", main_poll("(() => { const q = window.__pq;"
                                  " const f = document.querySelector('[data-testid=guide-video] iframe');"
                                  " if (!f) { const b = document.querySelector('[data-testid=guide-featured]');"
                                  " if (b && !b.dataset.pqClicked) { b.dataset.pqClicked = '1'; b.click(); }"
                                  " return 'waiting'; }"
                                  " if (!q.videoAt) { f.scrollIntoView({ block: 'center' }); q.videoAt = Date.now();"
                                  " return 'waiting'; }"
                                  " return Date.now() - q.videoAt > 4000 ? 'src ' + f.src : 'waiting'; })()",
                                  [&](const std::string& r) {
                                    if (r.rfind("src ", 0) != 0) return false;
                                    video_src = r.substr(4);
                                    return true;
                                  })},
        {"editor-open", main_poll("(() => { " + go +
                                      " go('/guides/editor?gameId=' + window.__pq.game);"
                                      " return document.querySelector('[data-testid=editor-title]')"
                                      " ? 'editor' : 'waiting'; })()",
                                  [](const std::string& r) { return r == "editor"; })},
        {"editor-saved",
         main_poll("(() => { const q = window.__pq;"
                   " const state = document.querySelector('[data-testid=editor-save-state]')?.textContent.trim() ?? '';"
                   " if (!q.edited) { const t = document.querySelector('[data-testid=editor-title]');"
                   " t.value = 'Harbour route, charted'; t.dispatchEvent(new Event('input'));"
                   " document.querySelector('[data-testid=add-section]').click(); q.edited = 1; return 'waiting'; }"
                   " if (q.edited === 1) { const f = document.querySelector('[data-testid=first-block]');"
                   " if (!f) return 'waiting'; f.click(); q.edited = 2; return 'waiting'; }"
                   " if (q.edited === 2) { const b = document.querySelector('[data-testid=block-text]');"
                   " if (!b) return 'waiting'; b.value = 'Leave the harbour at dawn and keep the lighthouse"
                   " on your left.'; b.dispatchEvent(new Event('input')); q.edited = 3; return 'waiting'; }"
                   " q.saved = state.startsWith('Saved') ? (q.saved || 0) + 1 : 0;"
                   " return q.saved >= 3 ? 'state ' + state : 'waiting'; })()",
                   [&](const std::string& r) {
                     if (r.rfind("state ", 0) != 0) return false;
                     save_state = r.substr(6);
                     return true;
                   })},
    };
  } else if (stage == "checkout") {
    steps->steps = {
        {"checkout-shell", main_poll(kShell, [](const std::string& r) { return r == "shell"; })},
        // The seeded profile lacks a birth date: "Complete your account"
        // comes first, then the key setup.
        {"complete-account", main_poll(kCompleteForKey, [](const std::string& r) { return r == "done"; })},
        // The first login on this device: a key protected by a PIN.
        {"key-setup", main_poll(kKeySetup,
                                [&](const std::string& r) {
                                  answer_signing();
                                  return r == "keyed";
                                })},
        {"store-balance", main_poll("(() => { const b = document.querySelector('[data-testid=store-balance]');"
                                    " if (b && /[0-9]/.test(b.textContent)) return 'balance ' + b.textContent.trim();"
                                    " const r = document.querySelector('[data-testid=rail-store]');"
                                    " if (r && !r.dataset.pqClicked) { r.dataset.pqClicked = '1'; r.click(); }"
                                    " return 'waiting'; })()",
                                    [&](const std::string& r) {
                                      if (r.rfind("balance ", 0) != 0) return false;
                                      message = r.substr(8);
                                      return true;
                                    })},
        {"deposit-dialog", main_poll(menu_dialog_script("Add funds", "deposit-dialog"),
                                     [](const std::string& r) { return r == "shown"; })},
        {"deposit-closed",
         main_poll("document.querySelector('[data-testid=deposit-dialog]') ? (document.dispatchEvent("
                   "new KeyboardEvent('keydown', {key: 'Escape', bubbles: true})), 'open') : 'closed'",
                   [](const std::string& r) { return r == "closed"; })},
        {"redeem-dialog", main_poll(menu_dialog_script("Redeem a code", "redeem-dialog"),
                                    [](const std::string& r) { return r == "shown"; })},
        {"redeem-closed", main_poll("document.querySelector('[data-testid=redeem-dialog]') ? (document.dispatchEvent("
                                    "new KeyboardEvent('keydown', {key: 'Escape', bubbles: true})), 'open') : 'closed'",
                                    [](const std::string& r) { return r == "closed"; })},
        {"cart",
         main_poll("(() => { const t = document.querySelector('[data-testid=cart-total]');"
                   " if (document.querySelector('[data-testid=cart-row]') && t) return 'rows ' + t.textContent.trim();"
                   " if (document.querySelector('[data-testid=cart-empty]')) return 'empty';"
                   " const c = document.querySelector('[data-testid=cart-link]');"
                   " if (c && !c.dataset.pqClicked) { c.dataset.pqClicked = '1'; c.click(); }"
                   " return 'waiting'; })()",
                   [&](const std::string& r) {
                     if (r == "empty") std::printf("FAIL the cart left by the store stage is empty\n");
                     if (r.rfind("rows ", 0) == 0) cart_total = r.substr(5);
                     return r.rfind("rows ", 0) == 0 || r == "empty";
                   })},
        // By card: the card form's frame loads and tells the page its height.
        {"card-frame",
         main_poll(pay_cart_script(false,
                                   "(() => { const f = document.querySelector('[data-testid=card-frame]');"
                                   " return f && f.style.height && f.style.height !== '360px'; })()"),
                   [&](const std::string& r) {
                     answer_signing();
                     last_pay = r;
                     return r == "paid";
                   })},
        {"card-frame-shown", main_poll("(() => { const q = window.__pq = window.__pq || {};"
                                       " if (!q.frameShown) { q.frameShown = Date.now(); return 'waiting'; }"
                                       " return Date.now() - q.frameShown > 1500 ? 'shown' : 'waiting'; })()",
                                       [](const std::string& r) { return r == "shown"; })},
        // With the purchase signed, its card confirmation goes out; a wallet
        // payment of a purchase nobody signed is refused natively.
        {"card-confirmed",
         main_poll("(() => { const q = window.__pq = window.__pq || {};"
                   " if (typeof q.forged === 'string' && typeof q.confirmed === 'string')"
                   " return 'done ' + q.forged + ' | ' + q.confirmed;"
                   " if (q.cardAsked) return 'waiting'; q.cardAsked = true;"
                   " const p = document.querySelector('#app').__vue_app__.config.globalProperties.$pinia;"
                   " const id = p._s.get('purchase').quote.payment_transaction_id;"
                   " const ask = (c, b) => fetch('ipc://localhost/' + c, {method: 'POST', headers: {'Content-Type':"
                   " 'application/json'}, body: JSON.stringify(b)}).then(r => r.text());"
                   " ask('complete_wallet_payment', {paymentTransactionId: 'pt-forged'}).then(x => { q.forged = x; });"
                   " ask('confirm_store_payment', {paymentTransactionId: id, confirmationToken: 'tok_e2e'})"
                   " .then(x => { q.confirmed = x; });"
                   " return 'asked'; })()",
                   [&](const std::string& r) {
                     if (r.rfind("done ", 0) != 0) return false;
                     card_answers = r.substr(5);
                     return true;
                   })},
        {"card-cancelled",
         main_poll("(() => { const b = document.querySelector('[data-testid=payment-cancel]');"
                   " if (b) { b.click(); return 'waiting'; }"
                   " return document.querySelector('[data-testid=cart-checkout]') ? 'cart' : 'waiting';"
                   " })()",
                   [](const std::string& r) { return r == "cart"; })},
        // From the balance: signed, paid, the cart empties.
        {"wallet-paid", main_poll(pay_cart_script(true, "document.querySelector('[data-testid=cart-empty]') !== null"),
                                  [&](const std::string& r) {
                                    answer_signing();
                                    last_pay = r;
                                    return r == "paid";
                                  })},
        {"balance-after", main_poll("(() => { const b = document.querySelector('[data-testid=store-balance]');"
                                    " return b ? 'balance ' + b.textContent.trim() : 'waiting'; })()",
                                    [&](const std::string& r) {
                                      if (r.rfind("balance ", 0) != 0 || r.substr(8) == message) return false;
                                      hint = r.substr(8);
                                      return true;
                                    })},
        {"library",
         main_poll(call_script("library", "get_user_library"), [](const std::string& r) { return r == "done"; })},
        {"library-answer", main_poll("window.__pq.library",
                                     [&](const std::string& r) {
                                       library_answer = r;
                                       return true;
                                     })},
    };
  } else if (stage == "purchase") {
    // A Deluxe Edition ada lacks; a deposit first so that the balance pays it whole.
    edition = edition_to_buy("ada");
    act_as("ada", "POST", "/api/wallet/deposit", R"({"amount":10000})");
    act_as("ada", "POST", "/api/wallet/deposit/confirm", R"({"payment_intent_id":"pi_e2e"})");
    const std::string router = "document.querySelector('#app').__vue_app__.config.globalProperties.$router";
    steps->steps = {
        {"purchase-shell", main_poll(kShell, [](const std::string& r) { return r == "shell"; })},
        {"balance-before", main_poll(kStoreBalance,
                                     [&](const std::string& r) {
                                       if (r.rfind("balance ", 0) != 0) return false;
                                       balance_before = r.substr(8);
                                       return true;
                                     })},
        // The edition's card on its game's page: the last amount is what it costs now.
        {"edition-card", main_poll("(() => { const q = window.__pq = window.__pq || {};"
                                   " const c = [...document.querySelectorAll('[data-testid=edition]')]"
                                   " .find((e) => e.textContent.includes('Deluxe Edition'));"
                                   " if (c) return 'card ' + c.textContent.replace(/\\s+/g, ' ').trim();"
                                   " if (!q.gamePushed) { q.gamePushed = true; " +
                                       router + ".push('/store/game/" + edition.game +
                                       "'); }"
                                       " return 'waiting'; })()",
                                   [&](const std::string& r) {
                                     if (r.rfind("card ", 0) != 0) return false;
                                     edition_card = r.substr(5);
                                     return true;
                                   })},
        {"edition-checkout",
         main_poll("(() => { const d = document.querySelector('[data-testid=edition-checkout]');"
                   " const t = d && d.querySelector('[data-testid=edition-total]');"
                   " if (t) return 'total ' + t.textContent.trim() + ' | ' +"
                   " d.querySelector('[data-testid=edition-paying]').textContent.replace(/\\s+/g, ' ').trim();"
                   " const c = [...document.querySelectorAll('[data-testid=edition]')]"
                   " .find((e) => e.textContent.includes('Deluxe Edition'));"
                   " const b = c && c.querySelector('[data-testid=edition-buy]');"
                   " if (b && !b.dataset.pqClicked) { b.dataset.pqClicked = '1'; b.click(); }"
                   " return 'waiting'; })()",
                   [&](const std::string& r) {
                     if (r.rfind("total ", 0) != 0) return false;
                     const auto bar = r.find(" | ");
                     edition_total = r.substr(6, bar - 6);
                     edition_paying = r.substr(bar + 3);
                     return true;
                   })},
        // From the balance: the switch on, then "Purchase".
        {"edition-balance",
         main_poll("(() => { const s = document.querySelector('[data-testid=edition-use-balance] [role=switch]')"
                   " ?? document.querySelector('[data-testid=edition-use-balance][role=switch]');"
                   " if (!s) return 'waiting';"
                   " if (s.getAttribute('aria-checked') !== 'true') { s.click(); return 'off'; }"
                   " const b = document.querySelector('[data-testid=edition-purchase]');"
                   " if (b && !b.disabled) { b.click(); return 'bought'; } return 'waiting'; })()",
                   [](const std::string& r) { return r == "bought"; })},
        {"edition-signed", main_poll(sign_prompt_script("!document.querySelector('[data-testid=edition-checkout]')"),
                                     [&](const std::string& r) {
                                       answer_signing();
                                       last_pay = r;
                                       return r == "done";
                                     })},
        // The purchase's toast turns to "Added to library" (not, after its
        // time, to "Still processing").
        {"library-toast", main_poll("(() => { const t = document.body.textContent;"
                                    " return t.includes('Added to library') && !t.includes('Adding to library')"
                                    " ? 'added' : 'waiting'; })()",
                                    [](const std::string& r) { return r == "added"; })},
        {"sign-lines", main_poll("window.__pq.signLines || ''",
                                 [&](const std::string& r) {
                                   sign_lines = r;
                                   return true;
                                 })},
        {"balance-after", main_poll(kStoreBalance,
                                    [&](const std::string& r) {
                                      if (r.rfind("balance ", 0) != 0 || r.substr(8) == balance_before) return false;
                                      balance_after = r.substr(8);
                                      return true;
                                    })},
        // The demo's product key, typed whole into the first group in lower case.
        {"redeem-open", main_poll(menu_dialog_script("Redeem a code", "redeem-dialog"),
                                  [](const std::string& r) { return r == "shown"; })},
        {"redeemed",
         main_poll("(() => { const d = document.querySelector('[data-testid=redeem-dialog]');"
                   " if (!d) return 'waiting';"
                   " const done = d.querySelector('[data-testid=redeem-done]');"
                   " if (done) return 'done ' + done.textContent.trim();"
                   " const err = d.querySelector('[data-testid=redeem-error]');"
                   " if (err) return 'error ' + err.textContent.trim();"
                   " const g = d.querySelector('[data-testid=redeem-group]');"
                   " const i = g && (g.tagName === 'INPUT' ? g : g.querySelector('input'));"
                   " if (i && !d.dataset.pqTyped) { d.dataset.pqTyped = '1';"
                   " i.value = 'demky-game0-00001-pq2y7-r4ztw';"
                   " i.dispatchEvent(new Event('input', {bubbles: true})); return 'typed'; }"
                   " const c = d.querySelector('[data-testid=redeem-continue]');"
                   " if (c && !c.disabled && !c.dataset.pqClicked) { c.dataset.pqClicked = '1'; c.click(); }"
                   " const a = d.querySelector('input[data-testid=redeem-accept]');"
                   " if (a && !a.checked) a.click();"
                   " const v = d.querySelector('[data-testid=redeem-activate]');"
                   " if (v && !v.disabled && !v.dataset.pqClicked) { v.dataset.pqClicked = '1'; v.click(); }"
                   " return 'waiting'; })()",
                   [&](const std::string& r) {
                     if (r.rfind("done ", 0) != 0 && r.rfind("error ", 0) != 0) return false;
                     redeemed = r;
                     return true;
                   })},
        {"library",
         main_poll(call_script("library", "get_user_library"), [](const std::string& r) { return r == "done"; })},
        {"library-answer", main_poll("window.__pq.library",
                                     [&](const std::string& r) {
                                       library_answer = r;
                                       return true;
                                     })},
    };
  } else if (stage == "refund-purchase") {
    // The edition the purchase stage bought, named by a refund request of
    // the account's own scope at its price in dollars.
    const std::string router = "document.querySelector('#app').__vue_app__.config.globalProperties.$router";
    steps->steps = {
        {"refund-shell", main_poll(kShell, [](const std::string& r) { return r == "shell"; })},
        {"refund-account", main_poll(kCompleteAccount, [](const std::string& r) { return r == "complete"; })},
        {"refund-options",
         main_poll(
             "(() => { const q = window.__pq = window.__pq || {};"
             " const p = document.querySelector('[data-testid=page-support]');"
             " if (!q.refundPushed) { q.refundPushed = true; " +
                 router +
                 ".push('/support?new=refund'); }"
                 " if (!p) return 'waiting for the page';"
                 " if (p.querySelector('[data-testid=support-no-purchase]')) return 'options none';"
                 " const s = p.querySelector('select[data-testid=support-purchase]')"
                 " ?? p.querySelector('[data-testid=support-purchase] select');"
                 " if (!s) return 'waiting for the form ' + (p.querySelector('[data-testid=support-form-category]')"
                 " ?.textContent ?? '');"
                 " const o = [...s.options].map(o => o.text.trim()).filter(Boolean);"
                 " return o.length ? 'options ' + o.join(' || ') : 'waiting for the purchases'; })()",
             [&](const std::string& r) {
               if (r.rfind("options ", 0) != 0) return false;
               hint = r.substr(8);
               return true;
             })},
    };
  } else if (stage == "used-copy") {
    steps->steps = {
        {"grace-sign-in", main_poll(kClickSignIn, [](const std::string& r) { return r == "clicked"; })},
        {"grace-form", Poll{&backend, std::string(auth::kSignInWebviewLabel),
                            "(() => { const u = document.getElementById('username');"
                            " if (!u) return 'waiting'; u.value = 'grace'; document.getElementById('submit').click();"
                            " return 'sent'; })()",
                            [](const std::string& r) { return r == "sent"; }}},
        {"grace-shell", main_poll(kShell, [](const std::string& r) { return r == "shell"; })},
        {"grace-account", main_poll(kCompleteForKey, [](const std::string& r) { return r == "done"; })},
        {"grace-key", main_poll(kKeySetup,
                                [&](const std::string& r) {
                                  answer_signing();
                                  return r == "keyed";
                                })},
        {"grace-balance", main_poll(kStoreBalance,
                                    [&](const std::string& r) {
                                      if (r.rfind("balance ", 0) != 0) return false;
                                      balance_before = r.substr(8);
                                      return true;
                                    })},
        // The first row she can buy: its listing's price, then "Buy used".
        {"buy-used", main_poll("(() => { const q = window.__pq = window.__pq || {};"
                               " if (q.usedAdded) { const n = document.querySelector('[data-testid=cart-link]');"
                               " return n && n.textContent.includes('(1)') ? 'added ' + q.usedPrice : 'waiting'; }"
                               " const b = [...document.querySelectorAll('[data-testid^=buy-used-]')]"
                               " .find((e) => !e.disabled);"
                               " if (!b) { const r = document.querySelector('[data-testid=rail-marketplace]');"
                               " if (r && !r.dataset.pqClicked) { r.dataset.pqClicked = '1'; r.click(); }"
                               " return 'waiting'; }"
                               " q.usedPrice = b.closest('.pq-market__price').querySelector('strong')"
                               ".textContent.trim();"
                               " q.usedAdded = true; b.click(); return 'clicked'; })()",
                               [&](const std::string& r) {
                                 if (r.rfind("added ", 0) != 0) return false;
                                 used_price = r.substr(6);
                                 return true;
                               })},
        {"used-cart",
         main_poll("(() => { const row = document.querySelector('[data-testid=cart-row]');"
                   " const c = document.querySelector('[data-testid=cart-checkout]');"
                   " if (row && c) return 'row ' + row.textContent.replace(/\\s+/g, ' ').trim() + ' | ' +"
                   " (c.disabled ? 'disabled ' : 'enabled ') +"
                   " (document.querySelector('[data-testid=cart-page]').textContent.includes('not available')"
                   " ? 'unsold' : 'sold');"
                   " const l = document.querySelector('[data-testid=cart-link]');"
                   " if (l && !l.dataset.pqClicked) { l.dataset.pqClicked = '1'; l.click(); }"
                   " return 'waiting'; })()",
                   [&](const std::string& r) {
                     if (r.rfind("row ", 0) != 0 || r.find("enabled") == std::string::npos) return false;
                     const auto bar = r.find(" | ");
                     used_row = r.substr(4, bar - 4);
                     cart_notice = r.substr(bar + 3);
                     return true;
                   })},
        {"used-paid", main_poll(pay_cart_script(true, "document.querySelector('[data-testid=cart-empty]') !== null"),
                                [&](const std::string& r) {
                                  answer_signing();
                                  last_pay = r;
                                  return r == "paid";
                                })},
        {"grace-balance-after", main_poll(kStoreBalance,
                                          [&](const std::string& r) {
                                            if (r.rfind("balance ", 0) != 0 || r.substr(8) == balance_before)
                                              return false;
                                            balance_after = r.substr(8);
                                            return true;
                                          })},
        // A plan code from the Plan section of the settings: a month of Plus
        // for her free account, which the section then shows.
        {"plan-section", main_poll("(() => { const p = document.querySelector('[data-testid=plan-current]');"
                                   " if (p) return 'plan ' + p.textContent.replace(/\\s+/g, ' ').trim();"
                                   " const t = document.querySelector('[data-testid=settings-tab-plan]');"
                                   " if (t) { if (!t.dataset.pqClicked) { t.dataset.pqClicked = '1'; t.click(); }"
                                   " return 'waiting'; }"
                                   " const menu = document.querySelector('[data-testid=account-menu]');"
                                   " const item = menu && [...menu.querySelectorAll('button')]"
                                   " .find(b => b.textContent.trim() === 'Settings');"
                                   " if (item) { item.click(); return 'waiting'; }"
                                   " const b = document.querySelector('[data-testid=account-button]');"
                                   " if (b) b.click();"
                                   " return 'waiting'; })()",
                                   [&](const std::string& r) {
                                     if (r.rfind("plan ", 0) != 0) return false;
                                     plan_before = r.substr(5);
                                     return true;
                                   })},
        {"plan-code",
         main_poll("(() => { const p = document.querySelector('[data-testid=plan-current]');"
                   " const q = window.__pq = window.__pq || {};"
                   " if (q.planRedeemed && p && p.textContent.includes('Granted'))"
                   " return 'plan ' + p.textContent.replace(/\\s+/g, ' ').trim();"
                   " const e = document.querySelector('[data-testid=plan-code-error]');"
                   " if (e) return 'error ' + e.textContent.trim();"
                   " const r = document.querySelector('[data-testid=plan-code-redeem]');"
                   " if (r) { if (!r.disabled && !q.planRedeemed) { q.planRedeemed = true; r.click(); }"
                   " return 'waiting'; }"
                   " const i = document.querySelector('input[data-testid=plan-code-input]');"
                   " if (i && i.value !== 'free30') { i.value = 'free30';"
                   " i.dispatchEvent(new Event('input', {bubbles: true})); return 'typed'; }"
                   " const c = document.querySelector('[data-testid=plan-code-check]');"
                   " if (c && !c.disabled && !c.dataset.pqClicked) { c.dataset.pqClicked = '1'; c.click(); }"
                   " return 'waiting'; })()",
                   [&](const std::string& r) {
                     if (r.rfind("plan ", 0) != 0 && r.rfind("error ", 0) != 0) return false;
                     plan_after = r;
                     return true;
                   })},
    };
  } else if (stage == "saves") {
    // Cloud saves on (the library asks for its items with the switch on),
    // Half-Life's proposed folder confirmed, backed up, a save file changed
    // and uploaded by the watch, the older version restored; then the first
    // owned game's folder set to the played save, whose backup meets the
    // cloud's newer one, and the conflict settled.
    const char* prefix = std::getenv("WINEPREFIX");
    const std::filesystem::path wine = prefix ? prefix : "";
    const std::filesystem::path quick = wine / "drive_c" / "Program Files (x86)" / "Steam" / "steamapps" / "common" /
                                        "Half-Life" / "valve" / "SAVE" / "quick.sav";
    std::string played;  // the played save's folder name, the owned game's title without punctuation
    std::error_code ec;
    // The first owned game's played save holds slot1.sav; the second's, with
    // no cloud save yet, profile.sav.
    std::string fresh;
    for (const auto& e : std::filesystem::directory_iterator(wine / "drive_c" / "users" / "demo" / "Saved Games", ec)) {
      if (std::filesystem::exists(e.path() / "slot1.sav")) played = e.path().filename().string();
      if (std::filesystem::exists(e.path() / "profile.sav")) fresh = e.path().filename().string();
    }
    check(!played.empty() && !fresh.empty(),
          "the service's prefix holds the owned games' played saves (" + played + ", " + fresh + ")");
    // The detail of a subject, asked again on every poll: "versions <n>".
    auto versions = [](const std::string& subject) {
      return "(() => { const q = window.__pq; const k = 'v_' + " + subject +
             "; if (!q[k + '_busy']) { q[k + '_busy'] = 1;"
             " fetch('ipc://localhost/get_cloud_save_detail', {method: 'POST', headers: {'Content-Type':"
             " 'application/json'}, body: JSON.stringify({subject: " +
             subject +
             "})}).then(r => r.json()).then(x => { q[k] = x; q[k + '_busy'] = 0; })"
             " .catch(() => { q[k + '_busy'] = 0; }); }"
             " const d = q[k]; return d && Array.isArray(d.versions) ? 'versions ' + d.versions.length"
             " : 'waiting'; })()";
    };
    auto count = [](const std::string& r) { return r.rfind("versions ", 0) == 0 ? std::stoi(r.substr(9)) : -1; };
    const std::string toast =
        "const toast = (t) => [...document.querySelectorAll('[data-testid=toast]')]"
        ".some(e => e.textContent.includes(t));";
    steps->steps = {
        {"saves-shell", main_poll(kShell, [](const std::string& r) { return r == "shell"; })},
        {"saves-account", main_poll(kCompleteAccount, [](const std::string& r) { return r == "complete"; })},
        {"saves-library",
         main_poll("(() => { if (document.querySelector('[data-testid=library-external]')) return 'page';"
                   " const b = document.querySelector('[data-testid=rail-library]');"
                   " if (b && !b.dataset.pqClicked) { b.dataset.pqClicked = '1'; b.click(); }"
                   " return 'waiting'; })()",
                   [](const std::string& r) { return r == "page"; })},
        // A scan with the switch on: Half-Life's folder is proposed.
        {"saves-scanned",
         main_poll(
             "(() => { const q = window.__pq;"
             " const s = document.querySelector('[data-testid=library-scan-start]');"
             " if (s && !q.scanned) { q.scanned = 1; s.click(); return 'waiting'; }"
             " const r = document.querySelector('[data-testid=library-rescan]');"
             " if (!r || r.disabled) return 'waiting';"
             " if (!q.scanned) { q.scanned = 1; r.click(); return 'waiting'; }"
             " const a = document.querySelector('[data-testid^=library-sync-][data-state=candidate]');"
             " if (!a) return 'waiting'; a.scrollIntoView({block: 'center'});"
             " q.hl = a.dataset.testid.slice('library-sync-'.length);"
             " return 'proposed ' + a.closest('li').querySelector('.pq-library-card__title, .pq-library-row__title')"
             ".textContent.trim(); })()",
             [&](const std::string& r) {
               if (r.rfind("proposed ", 0) != 0) return false;
               message = r.substr(9);
               return true;
             })},
        {"saves-confirmed",
         main_poll(std::string("(() => { const q = window.__pq;") + kMenuFor +
                       " const x = document.querySelector('[data-testid=save-exclusion-dialog]');"
                       " if (x) { const s = x.querySelector('[data-testid=save-exclusion-save]');"
                       " if (s && !s.disabled && !s.dataset.pqClicked) { s.dataset.pqClicked = '1'; s.click(); }"
                       " return 'waiting'; }"
                       " const d = document.querySelector('[data-testid=save-confirm-dialog]');"
                       " if (d) { const y = d.querySelector('[data-testid=save-confirm-yes]');"
                       " if (!q.path) q.path = d.querySelector('[data-testid=save-confirm-path]').textContent.trim();"
                       " if (y && !y.dataset.pqClicked) { y.dataset.pqClicked = '1'; y.click(); } return 'waiting'; }"
                       " const a = syncAction(q.hl);"
                       " if (!a) return 'waiting'; a.scrollIntoView({block: 'center'}); const t = a.textContent.trim();"
                       " if (t === 'Check the folder') { if (!q.asked) { q.asked = 1; a.click(); } return 'waiting'; }"
                       " return q.path ? 'confirmed ' + q.path + ' then ' + t : 'waiting'; })()",
                   // The folder's first backup may already be under way ("Cancel").
                   [&](const std::string& r) {
                     if (r.rfind("confirmed ", 0) != 0) return false;
                     check(r.find("valve") != std::string::npos && (r.find("then Back up now") != std::string::npos ||
                                                                    r.find("then Cancel") != std::string::npos),
                           "the proposed folder was confirmed (" + r + ")");
                     return true;
                   })},
        // Backed up by the button, or by the folder's own first backup: a
        // click that meets that one under way fails and is made again.
        {"saves-backed-up",
         main_poll("(() => { const q = window.__pq; " + toast + kMenuFor +
                       " if (toast('Backed up')) return 'backed';"
                       " if (" +
                       versions("window.__pq.hl") +
                       " !== 'waiting' && q['v_' + q.hl].versions.length > 0)"
                       " return 'backed';"
                       " const a = syncAction(q.hl);"
                       " if (a && a.textContent.trim() === 'Back up now' && !(Date.now() - (q.backedUp || 0) < 5000))"
                       " { q.backedUp = Date.now(); a.click(); }"
                       " return 'waiting'; })()",
                   [](const std::string& r) { return r == "backed"; })},
        {"saves-first-version", main_poll(versions("window.__pq.hl"),
                                          [&, quick](const std::string& r) {
                                            if (count(r) < 1) return false;
                                            // The game writes its save while the launcher watches.
                                            (void)write_file_atomic(quick, "save, after the second level");
                                            return true;
                                          })},
        {"saves-change-uploaded", main_poll(versions("window.__pq.hl"),
                                            [&](const std::string& r) {
                                              if (count(r) < 2) return false;
                                              check(true, "the changed save file was uploaded (" + r + ")");
                                              return true;
                                            })},
        // The save page: the older version restored (the folder is a game's
        // install folder, so the restore asks first).
        {"saves-restored",
         main_poll(
             "(() => { const q = window.__pq; " + toast + kMenuFor +
                 " if (toast('Restored')) return 'restored';"
                 " const c = document.querySelector('[data-testid=confirm-accept]');"
                 " if (c) { if (!c.dataset.pqClicked) { c.dataset.pqClicked = '1'; c.click(); } return 'waiting'; }"
                 " const p = document.querySelector('[data-testid=save-page]');"
                 " if (!p) { menuFor(document.querySelector('[data-testid=\"library-item-' + q.hl + '\"]'));"
                 " const o = document.querySelector('[data-testid=\"library-saves-' + q.hl + '\"]');"
                 " if (o && !o.dataset.pqClicked) { o.dataset.pqClicked = '1'; o.click(); } return 'waiting'; }"
                 " const older = q['v_' + q.hl].versions.slice(-1)[0].id;"
                 " const v = p.querySelector('[data-testid=\"save-version-' + older + '\"]');"
                 " if (!v) return 'waiting'; v.scrollIntoView({block: 'center'});"
                 " const b = p.querySelector('[data-testid=save-version-restore]');"
                 " if (!b) { const o = v.querySelector('button'); if (o && !o.dataset.pqClicked) {"
                 " o.dataset.pqClicked = '1'; o.click(); } return 'waiting'; }"
                 " if (!b.disabled && !b.dataset.pqClicked) { b.dataset.pqClicked = '1'; b.click(); }"
                 " return 'waiting'; })()",
             [&, quick](const std::string& r) {
               if (r != "restored") return false;
               auto text = read_file(quick);
               check(text.ok() && *text == "save", "the older version is back in the folder (" +
                                                       (text.ok() ? *text : std::string("unreadable")) + ")");
               return true;
             })},
        // The restored version is the current save: the page shows it backed
        // up (not a conflict with the newer version, which stays in the
        // history), and today's versions name this machine.
        {"saves-restored-current",
         main_poll("(() => { const p = document.querySelector('[data-testid=save-page]');"
                   " if (!p) return 'waiting';"
                   " const rows = [...p.querySelectorAll('li[data-testid^=\"save-version-\"]')];"
                   " const day = p.querySelector('[data-testid=save-day] h4')?.textContent.trim() ?? '';"
                   " const head = rows[0]?.querySelector('.pq-save-page__version')?.textContent.trim() ?? '';"
                   " const title = p.querySelector('[data-testid=save-banner-title]')?.textContent.trim() ?? '';"
                   " if (p.dataset.state !== 'synced' || rows.length < 3) return 'waiting ' + p.dataset.state;"
                   " return 'current ' + title + ' | ' + day + ' | ' + head; })()",
                   [&](const std::string& r) {
                     if (r.rfind("current ", 0) != 0) return false;
                     restored_page = r.substr(8);
                     return true;
                   })},
        // The first owned game, kept in the cloud: its game page's properties.
        {"saves-owned-properties",
         main_poll("(() => { const q = window.__pq; const want = '" + played +
                       "';"
                       " if (document.querySelector('[data-testid=properties-cloud]')) return 'cloud';"
                       " const tab = document.querySelector('[data-testid=properties-tab-cloud]');"
                       " if (tab) { tab.click(); return 'waiting'; }"
                       " const g = document.querySelector('[data-testid=game-properties]');"
                       " if (g) { g.click(); return 'waiting'; }"
                       " const o = document.querySelector('[data-testid=selection-open]');"
                       " if (o) { o.click(); return 'waiting'; }"
                       " const t = [...document.querySelectorAll('.pq-library-card__title, .pq-library-row__title')]"
                       " .find(e => e.textContent.replace(/[^A-Za-z0-9 ]/g, '') === want);"
                       " if (!t) return 'waiting'; t.scrollIntoView({block: 'center'});"
                       " const b = t.closest('[data-testid^=library-item-]')?.querySelector('button');"
                       " if (b && !b.dataset.pqClicked) { b.dataset.pqClicked = '1'; b.click(); }"
                       " return 'waiting'; })()",
                   [](const std::string& r) { return r == "cloud"; })},
        // Its folder set to the played save: the backup after the change meets
        // the cloud's newer version.
        {"saves-conflict",
         main_poll(
             "(() => { const want = '" + played +
                 "';"
                 " const state = document.querySelector('[data-testid=properties-cloud-state]')?.textContent.trim() ?? "
                 "'';"
                 " if (document.querySelector('[data-testid=properties-cloud-conflict]')) return 'conflict ' + state;"
                 " const d = document.querySelector('[data-testid=save-folder-dialog]');"
                 " if (d) { const c = [...d.querySelectorAll('[data-testid=save-folder-candidate]')]"
                 " .find(e => e.textContent.includes(want));"
                 " const u = c?.querySelector('[data-testid=save-folder-use]');"
                 " if (u && !u.dataset.pqClicked) { u.dataset.pqClicked = '1'; u.click(); } return 'waiting'; }"
                 " const f = document.querySelector('[data-testid=properties-cloud-folder]');"
                 " if (f && !f.dataset.pqClicked) { f.dataset.pqClicked = '1'; f.click(); }"
                 " return 'waiting ' + state + ' ' + "
                 "(document.querySelector('[data-testid=save-folder-dialog]')?.textContent ?? ''); })()",
             [&](const std::string& r) {
               if (r.rfind("conflict ", 0) != 0) return false;
               profile_status = r.substr(9);
               return true;
             })},
        {"saves-settled",
         main_poll("(() => { " + toast +
                       " if (toast('Conflict resolved')) return 'settled ' +"
                       " (document.querySelector('[data-testid=properties-cloud-state]')?.textContent.trim() ?? '');"
                       " const d = document.querySelector('[data-testid=save-conflict-dialog]');"
                       " if (d) { const k = d.querySelector('[data-testid=save-conflict-keep-local]');"
                       " if (k && !k.dataset.pqClicked) { k.dataset.pqClicked = '1'; k.click(); } return 'waiting'; }"
                       " const c = document.querySelector('[data-testid=properties-cloud-conflict]');"
                       " if (c && !c.dataset.pqClicked) { c.dataset.pqClicked = '1'; c.click(); }"
                       " return 'waiting'; })()",
                   [&](const std::string& r) {
                     if (r.rfind("settled ", 0) != 0) return false;
                     profile_answer = r.substr(8);
                     return true;
                   })},
        // Its game page lists the versions: the two seeded ones from the
        // seeded machines and the one kept from here, the current one.
        {"saves-versions-table",
         main_poll("(() => { const c = document.querySelector('[data-testid=properties-close]');"
                   " if (c) { c.click(); return 'waiting'; }"
                   " const t = document.querySelector('[data-testid=save-versions]');"
                   " const rows = t ? [...t.querySelectorAll('tbody tr')] : [];"
                   " if (rows.length < 3) return 'waiting'; t.scrollIntoView({block: 'center'});"
                   " return 'table ' + rows.map(r => [...r.querySelectorAll('td')].slice(0, 3)"
                   " .map(d => d.textContent.trim().replace(/\\s+/g, ' ')).join(' / ')).join(' | '); })()",
                   [&](const std::string& r) {
                     if (r.rfind("table ", 0) != 0) return false;
                     versions_table = r.substr(6);
                     return true;
                   })},
        // The second owned game, played here and not yet in the cloud: its
        // properties propose the folder the search found, and once it is
        // confirmed its first backup is made.
        {"saves-fresh-properties",
         main_poll("(() => { const q = window.__pq; const want = '" + fresh +
                       "';"
                       " const plain = (e) => (e?.textContent ?? '').replace(/[^A-Za-z0-9 ]/g, '').trim();"
                       " if (document.querySelector('[data-testid=properties-cloud]'))"
                       " return q.freshKey ? 'cloud' : 'waiting';"
                       " const tab = document.querySelector('[data-testid=properties-tab-cloud]');"
                       " if (tab) { tab.click(); return 'waiting'; }"
                       " const page = plain(document.querySelector('[data-testid=owned-game-title]'));"
                       " if (page === want && q.freshKey) { const g = document.querySelector("
                       "'[data-testid=game-properties]'); if (g) g.click(); return 'waiting'; }"
                       " const o = document.querySelector('[data-testid=selection-open]');"
                       " if (o && q.freshKey) { o.click(); return 'waiting'; }"
                       " const t = [...document.querySelectorAll('.pq-library-card__title, .pq-library-row__title')]"
                       " .find(e => plain(e) === want);"
                       " if (!t) { const b = document.querySelector('[data-testid=rail-library]');"
                       " if (b && !q.freshRail) { q.freshRail = 1; b.click(); } return 'waiting'; }"
                       " t.scrollIntoView({block: 'center'}); const card = t.closest('[data-testid^=library-item-]');"
                       " const b = card?.querySelector('button');"
                       " if (b && !b.dataset.pqClicked) { b.dataset.pqClicked = '1';"
                       " q.freshKey = card.dataset.testid.slice('library-item-'.length); b.click(); }"
                       " return 'waiting'; })()",
                   [](const std::string& r) { return r == "cloud"; })},
        {"saves-fresh-confirmed",
         main_poll("(() => { const q = window.__pq;"
                   " const x = document.querySelector('[data-testid=save-exclusion-dialog]');"
                   " if (x) { const s = x.querySelector('[data-testid=save-exclusion-save]');"
                   " if (s && !s.disabled && !s.dataset.pqClicked) { s.dataset.pqClicked = '1'; s.click(); }"
                   " return 'waiting'; }"
                   " const d = document.querySelector('[data-testid=save-confirm-dialog]');"
                   " if (d) { const y = d.querySelector('[data-testid=save-confirm-yes]');"
                   " if (y && !y.dataset.pqClicked) { y.dataset.pqClicked = '1'; y.click(); } return 'waiting'; }"
                   " const state = document.querySelector('[data-testid=properties-cloud-state]')?.textContent.trim()"
                   " ?? '';"
                   " const a = document.querySelector('[data-testid=properties-cloud-settle]');"
                   " if (a) { if (!q.freshAsked) { q.freshAsked = 1; q.freshProposed = state + ' | ' +"
                   " document.querySelector('[data-testid=properties-cloud-path]')?.textContent.trim(); a.click(); }"
                   " return 'waiting ' + state; }"
                   " return q.freshProposed ? 'confirmed ' + q.freshProposed + ' then ' + state : 'waiting'; })()",
                   [fresh](const std::string& r) {
                     if (r.rfind("confirmed ", 0) != 0) return false;
                     check(r.find("Is this the folder?") != std::string::npos && r.find(fresh) != std::string::npos,
                           "the owned game's properties proposed its played save's folder (" + r + ")");
                     return true;
                   })},
        {"saves-fresh-backed-up",
         main_poll("(() => { const q = window.__pq;"
                   " const state = document.querySelector('[data-testid=properties-cloud-state]')?.textContent.trim()"
                   " ?? '';"
                   " const n = " +
                       versions("'pylora:' + window.__pq.freshKey") +
                       ";"
                       " if (n.startsWith('versions ') && n !== 'versions 0' && state.startsWith('Synced'))"
                       " return 'backed ' + n + ' | ' + state;"
                       " const b = document.querySelector('[data-testid=properties-cloud-backup]');"
                       " if (b && !b.disabled && state.startsWith('No backup yet') &&"
                       " !(Date.now() - (q.freshBackup || 0) < 5000)) { q.freshBackup = Date.now(); b.click(); }"
                       " return 'waiting ' + state + ' ' + n; })()",
                   [&](const std::string& r) {
                     if (r.rfind("backed ", 0) != 0) return false;
                     first_backup = r.substr(7);
                     return true;
                   })},
    };
  } else if (stage == "support") {
    if (const char* home = std::getenv("HOME")) {
      std::error_code made;
      std::filesystem::create_directories(std::filesystem::path(home) / "Documents", made);
      // The launcher's log as the bug report reads it, with an address, a
      // home folder and a token that must not leave this PC.
      std::filesystem::create_directories(logs_dir(), made);
      const UtcTime now = UtcTime::from_unix_millis(
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
              .count());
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
        {"support-shell", main_poll(kShell, [](const std::string& r) { return r == "shell"; })},
        {"support-account", main_poll(kCompleteAccount, [](const std::string& r) { return r == "complete"; })},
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
                     if (r.rfind("sent ", 0) != 0 && r.rfind("error ", 0) != 0 && r != "closed") return false;
                     bug_sent = r;
                     const std::string reference =
                         r.substr(5, r.find(" | ") == std::string::npos ? 0 : r.find(" | ") - 5);
                     if (auto kept = json::parse(act_as("ada", "GET", "/dev/bug-reports"));
                         kept.ok() && kept->is_array())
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
                     if (r.rfind("saved ", 0) == 0 || r.rfind("error ", 0) == 0) {
                       save_state = r;
                       return true;
                     }
                     (void)answer_folder_dialog(std::string(folder_dialog::kTitleDataExportFolder));
                     return false;
                   })},
    };
  } else if (stage == "external") {
    external_stage.prepare();
    steps->steps = external_stage.steps(&backend);
  } else if (stage == "emulators") {
    // The fixture prefix's RetroArch folder and ROM folder, each picked in
    // the native folder chooser from the Emulators tab; its titles listed,
    // and one played through the emulator's program, which the stand-in
    // "wine" hands to a stand-in recording what it was asked to run.
    const char* prefix = std::getenv("WINEPREFIX");
    const std::filesystem::path users = std::filesystem::path(prefix ? prefix : "") / "drive_c" / "users" / "demo";
    const std::filesystem::path emulator_root = users / "AppData" / "Roaming" / "RetroArch";
    const std::filesystem::path rom_folder = users / "ROMs";
    const std::filesystem::path launched = work / "emulator-launched.txt";
    const std::filesystem::path stand_in = work / "emulator-stand-in";
    std::error_code ec;
    std::filesystem::remove(launched, ec);
    (void)write_file_atomic(stand_in, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + launched.string() + "'\n");
    std::filesystem::permissions(stand_in, std::filesystem::perms::owner_all, ec);
    ::setenv("PQ_DEV_STAND_IN_GAME", stand_in.c_str(), 1);
    // Presses a button of the tab once: `id` is its test id.
    auto press = [](const std::string& id) {
      return " { const b = document.querySelector('[data-testid=\"" + id +
             "\"]'); if (b && !b.disabled && !b.dataset.pqClicked) { b.dataset.pqClicked = '1'; b.click(); } }";
    };
    // Every emulator's titles, as "<emulator>:<title>|...", in page order.
    const std::string titles =
        " const titles = [...document.querySelectorAll('[data-testid^=emulator-titles-]')].flatMap(t =>"
        " [...t.querySelectorAll('tr[data-testid^=emulator-title-]')].map(r =>"
        " t.dataset.testid.slice('emulator-titles-'.length) + ':' +"
        " r.querySelector('.pq-emulators__open')?.textContent.trim()));";
    steps->steps = {
        {"emulators-shell", main_poll(kShell, [](const std::string& r) { return r == "shell"; })},
        {"emulators-account", main_poll(kCompleteAccount, [](const std::string& r) { return r == "complete"; })},
        {"emulators-tab",
         main_poll("(() => { if (document.querySelector('[data-testid=library-emulators]')) return 'tab';" +
                       press("rail-library") + press("library-tab-emulators") + " return 'waiting'; })()",
                   [](const std::string& r) { return r == "tab"; })},
        // "Add emulator folder": the chooser answered with RetroArch's folder,
        // which is recognised at once (or picked from the detected ones).
        {"emulators-folder-added",
         main_poll("(() => { const f = document.querySelector('[data-testid=emulator-folders-retroarch]');"
                   " if (f && f.textContent.includes('RetroArch')) return 'added ' + f.textContent.trim();" +
                       press("emulator-picker-detected-retroarch") + press("emulators-add-folder") +
                       " return 'waiting'; })()",
                   [&, emulator_root](const std::string& r) {
                     (void)answer_folder_chooser(emulator_root);
                     if (r.rfind("added ", 0) != 0) return false;
                     message = r.substr(6);
                     return true;
                   })},
        // "Add another" ROM folder on mGBA's card (its program is found in
        // Program Files): the rescan after it lists the ROM-only game.
        {"emulators-roms-added",
         main_poll("(() => {" + titles +
                       " if (titles.includes('mgba:Lantern Knight')) return 'titles ' + titles.join('|');" +
                       press("emulator-add-rom-mgba") + " return 'waiting ' + titles.join('|'); })()",
                   [&, rom_folder](const std::string& r) {
                     (void)answer_folder_chooser(rom_folder);
                     if (r.rfind("titles ", 0) != 0) return false;
                     installed_title = r.substr(7);
                     return true;
                   })},
        // Play on the ROM-only game: the emulator's program is started with it.
        {"emulators-played",
         main_poll("(() => { const e = document.querySelector('[data-testid=emulators-error]');"
                   " if (e) return 'error ' + e.textContent.trim();"
                   " const r = [...document.querySelectorAll('tr[data-testid^=emulator-title-]')]"
                   " .find(r => r.textContent.includes('Lantern Knight'));"
                   " const b = r?.querySelector('[data-testid^=emulator-play-]');"
                   " if (b && !b.dataset.pqClicked) { b.dataset.pqClicked = '1'; b.click(); return 'clicked'; }"
                   " return b ? 'started' : 'waiting'; })()",
                   [&, launched](const std::string& r) {
                     if (r.rfind("error ", 0) == 0) {
                       hint = r;
                       return true;
                     }
                     auto text = read_file(launched);
                     if (!text.ok()) return false;
                     hint = *text;
                     return true;
                   })},
        // The title's button says Running while the launcher watches its
        // emulator, then Play again once it ended.
        {"emulators-ran",
         main_poll("(() => { const r = [...document.querySelectorAll('tr[data-testid^=emulator-title-]')]"
                   " .find(r => r.textContent.includes('Lantern Knight'));"
                   " const b = r?.querySelector('[data-testid^=emulator-play-]');"
                   " return b ? b.textContent.trim() + '|' + b.disabled : 'waiting'; })()",
                   [&](const std::string& r) {
                     if (r.rfind("Running|", 0) == 0 && title_running.empty()) title_running = r;
                     return !title_running.empty() && r == "Play|false";
                   })},
    };
  } else if (stage == "first-run") {
    // The first start of the library for the account: the scan of the
    // service's prefix starts by itself, then the games found outside the
    // launchers are offered; one is refused as not a game, one is added,
    // joins the other games, and its page opens.
    const std::string rows =
        " const rows = () => [...document.querySelectorAll('li[data-testid^=discovered-]')].map(li =>"
        " ({li, title: li.querySelector('.pq-discovered__title')?.textContent.trim()}));"
        " const row = (title) => rows().find(r => r.title === title);";
    steps->steps = {
        {"first-run-shell", main_poll(kShell, [](const std::string& r) { return r == "shell"; })},
        // No button starts it: the screen scans, then discovery runs.
        {"first-run-found",
         main_poll("(() => { const q = window.__pq = window.__pq || {};" + rows +
                       " const f = document.querySelector('[data-testid=first-run]');"
                       " if (!f) { if (document.querySelector('[data-testid=library-items]')) return 'no first run';"
                       " const b = document.querySelector('[data-testid=rail-library]');"
                       " if (b && !b.dataset.pqClicked) { b.dataset.pqClicked = '1'; b.click(); } return 'waiting'; }"
                       " const phase = f.dataset.phase; q.phases = q.phases || [];"
                       " if (q.phases.at(-1) !== phase) q.phases.push(phase);"
                       " if (phase === 'done' || phase === 'failed') return 'ended ' + phase + ' ' + f.textContent;"
                       " if (phase !== 'found') return 'waiting';"
                       " return 'found ' + q.phases.join('>') + ' | ' + rows().map(r => r.title).join('|'); })()",
                   [&](const std::string& r) {
                     if (r == "waiting") return false;
                     message = r;
                     return true;
                   })},
        // "Not a game" takes Star Pilot off the list, and it stays off.
        {"first-run-refused",
         main_poll("(() => { const q = window.__pq;" + rows +
                       " const e = document.querySelector('[data-testid=discovered-error]');"
                       " if (e) return 'error ' + e.textContent.trim();"
                       " const r = row('Star Pilot');"
                       " if (!q.refusedAt) { if (!r) return 'not listed';"
                       " r.li.querySelector('[data-testid^=discovered-reject-]').click(); q.refusedAt = Date.now();"
                       " return 'waiting'; }"
                       " if (r) return 'waiting';"
                       " return Date.now() - q.refusedAt > 1500 ? 'refused' : 'waiting'; })()",
                   [&](const std::string& r) {
                     if (r == "waiting") return false;
                     refused = r;
                     return true;
                   })},
        // Lumen Drift picked and added: the screen ends on the library, which
        // lists it among the other games.
        {"first-run-added",
         main_poll("(() => { const q = window.__pq;" + rows +
                       " const e = document.querySelector('[data-testid=discovered-error]');"
                       " if (e) return 'error ' + e.textContent.trim();"
                       " const add = document.querySelector('[data-testid=discovered-add]');"
                       " if (!q.picked) { const r = row('Lumen Drift'); if (!r) return 'waiting';"
                       " r.li.querySelector('input[type=checkbox]').click(); q.picked = 1; return 'waiting'; }"
                       " if (add && !q.added) { q.addText = add.textContent.trim(); q.added = 1; add.click();"
                       " return 'waiting'; }"
                       " if (document.querySelector('[data-testid=first-run]')) return 'waiting';"
                       " const card = [...document.querySelectorAll('[data-testid^=\"library-item-external:\"]')]"
                       " .find(e => e.querySelector('.pq-library-card__title, .pq-library-row__title')"
                       "?.textContent.trim() === 'Lumen Drift');"
                       " if (!card) return 'waiting';"
                       " if (!q.rowShown) { q.rowShown = 1; card.scrollIntoView({block: 'center'}); return 'waiting'; }"
                       " q.addedKey = card.dataset.testid.slice('library-item-'.length);"
                       " return 'added Lumen Drift | ' + q.addText; })()",
                   [&](const std::string& r) {
                     if (r == "waiting") return false;
                     installed_title = r;
                     return true;
                   })},
        {"first-run-page",
         main_poll("(() => { const q = window.__pq;"
                   " const t = document.querySelector('[data-testid=external-page-title]');"
                   " if (t) return 'page ' + t.textContent.trim() + ' | ' +"
                   " (document.querySelector('[data-testid=external-page-presence]')?.textContent.trim() ?? '');"
                   // A click selects the game; its panel opens the page.
                   " const s = document.querySelector('[data-testid=selection-open]');"
                   " if (s && !s.dataset.pqClicked) { s.dataset.pqClicked = '1'; s.click(); return 'waiting'; }"
                   " const o = document.querySelector('[data-testid=\"library-open-' + q.addedKey + '\"]');"
                   " if (o && !o.dataset.pqClicked) { o.dataset.pqClicked = '1'; o.click(); }"
                   " return 'waiting'; })()",
                   [&](const std::string& r) {
                     if (r.rfind("page ", 0) != 0) return false;
                     hint = r.substr(5);
                     return true;
                   })},
    };
  } else if (stage == "collections") {
    // A smart collection made in the Collections tab with one publisher
    // rule: its card counts the owned games of that publisher, and "Filter
    // library" shows exactly those games.
    // Presses a button once: `id` is its test id.
    auto press = [](const std::string& id) {
      return " { const b = document.querySelector('[data-testid=\"" + id +
             "\"]'); if (b && !b.disabled && !b.dataset.pqClicked) { b.dataset.pqClicked = '1'; b.click(); } }";
    };
    steps->steps = {
        {"collections-shell", main_poll(kShell, [](const std::string& r) { return r == "shell"; })},
        {"collections-account", main_poll(kCompleteAccount, [](const std::string& r) { return r == "complete"; })},
        {"collections-library", main_poll(call_script("owned", "get_user_library", "t.startsWith('[{')"),
                                          [](const std::string& r) { return r == "done"; })},
        {"collections-tab",
         main_poll("(() => { if (document.querySelector('[data-testid=collections-new]') &&"
                   " !document.querySelector('[data-testid=collections-loading]')) return 'tab';" +
                       press("rail-library") + press("library-tab-collections") + " return 'waiting'; })()",
                   [](const std::string& r) { return r == "tab"; })},
        // The editor: a name, one publisher condition, the publisher picked
        // that owns some of the games but not all of them.
        {"collections-rule",
         main_poll(
             "(() => { const q = window.__pq;"
             " const e = document.querySelector('[data-testid=collection-editor]');"
             " if (!e) {" +
                 press("collections-new") +
                 " return 'waiting'; }"
                 " const name = e.querySelector('input[data-testid=collection-editor-name]');"
                 " if (name.value !== 'By one publisher') { name.value = 'By one publisher';"
                 " name.dispatchEvent(new Event('input')); return 'waiting'; }"
                 " const picks = [...e.querySelectorAll('input[data-testid^=rule-0-pick-]')];"
                 " if (picks.length === 0) { const add = e.querySelector('select[data-testid=rule-add]');"
                 " add.value = 'publisher'; add.dispatchEvent(new Event('change')); return 'waiting'; }"
                 " if (!q.publisher) { const owned = JSON.parse(q.owned); const count = new Map();"
                 " for (const g of owned) if (g.publisher) count.set(g.publisher.id, (count.get(g.publisher.id) ?? 0) "
                 "+ 1);"
                 " const pick = picks.find(p => { const n = count.get(p.dataset.testid.slice('rule-0-pick-'.length));"
                 " return n > 0 && n < owned.length; });"
                 " if (!pick) return 'no publisher owns some games: ' + picks.length + ' choices';"
                 " q.publisher = pick.dataset.testid.slice('rule-0-pick-'.length);"
                 " q.expected = owned.filter(g => g.publisher?.id === q.publisher).map(g => g.id).sort();"
                 " pick.click(); return 'waiting'; }"
                 " const picked = e.querySelector('input[data-testid=\"rule-0-pick-' + q.publisher + '\"]');"
                 " if (!picked.checked) return 'waiting';"
                 " return 'rule ' + q.expected.length + ' | ' +"
                 " e.querySelector('[data-testid=collection-editor-count]').textContent.trim(); })()",
             [&](const std::string& r) {
               if (r.rfind("no publisher", 0) == 0) {
                 message = r;
                 return true;
               }
               if (r.rfind("rule ", 0) != 0) return false;
               message = r.substr(5);
               return true;
             })},
        // Saved: the editor closes and the new card counts its games.
        {"collections-saved",
         main_poll(
             "(() => { const q = window.__pq;"
             " const p = document.querySelector('[data-testid=collection-editor-problem]');"
             " if (p) return 'problem ' + p.textContent.trim();"
             " if (document.querySelector('[data-testid=collection-editor]')) {" +
                 press("collection-editor-save") +
                 " return 'waiting'; }"
                 " const card = [...document.querySelectorAll('.pq-collections__card')]"
                 " .find(c => c.querySelector('h3')?.textContent.trim() === 'By one publisher');"
                 " if (!card) return 'waiting';"
                 " q.collection = card.dataset.testid.slice('collection-'.length);"
                 " if (!q.cardShown) { q.cardShown = 1; card.scrollIntoView({block: 'center'}); return 'waiting'; }"
                 " return 'saved ' + card.querySelector('[data-testid^=collection-kind-]').textContent.trim() +"
                 " ' | ' + card.querySelector('[data-testid^=collection-titles-]').textContent.trim(); })()",
             [&](const std::string& r) {
               if (r.rfind("saved ", 0) != 0 && r.rfind("problem ", 0) != 0) return false;
               hint = r;
               return true;
             })},
        // "Filter library": the games listed are the publisher's, no more.
        {"collections-filtered",
         main_poll("(() => { const q = window.__pq;"
                   " const list = document.querySelector('[data-testid=library-items]');"
                   " if (!list) { const b = document.querySelector('[data-testid=\"collection-filter-' + q.collection "
                   "+ '\"]');"
                   " if (b && !b.dataset.pqClicked) { b.dataset.pqClicked = '1'; b.click(); } return 'waiting'; }"
                   " const shown = [...list.querySelectorAll(':scope > [data-testid^=library-item-]')]"
                   " .map(e => e.dataset.testid.slice('library-item-'.length)).sort();"
                   " return 'shown ' + shown.join(',') + ' expected ' + q.expected.join(','); })()",
                   [&](const std::string& r) {
                     if (r.rfind("shown ", 0) != 0) return false;
                     installed_title = r.substr(6);
                     return true;
                   })},
    };
  } else if (stage == "remembered") {
    steps->steps = {
        // The signed-out account is offered; its grant went with the sign-out,
        // so picking it opens the service's form with its e-mail filled in.
        {"who-is-playing", main_poll("(() => { const b = document.querySelector('[data-testid^=account-]');"
                                     " if (!b || b.disabled) return 'waiting'; b.click(); return 'picked'; })()",
                                     [](const std::string& r) { return r == "picked"; })},
        {"hint-form", Poll{&backend, std::string(auth::kSignInWebviewLabel),
                           "(() => { const u = document.getElementById('username');"
                           " return u ? 'hint ' + u.value : 'waiting'; })()",
                           [&](const std::string& r) {
                             if (r.rfind("hint ", 0) != 0) return false;
                             hint = r.substr(5);
                             return true;
                           }}},
        {"hint-sent", Poll{&backend, std::string(auth::kSignInWebviewLabel),
                           "(() => { document.getElementById('submit').click(); return 'sent'; })()",
                           [](const std::string& r) { return r == "sent"; }}},
        {"hint-shell", main_poll(kShell, [](const std::string& r) { return r == "shell"; })},
        {"settings-account",
         main_poll("(() => { if (document.querySelector('[data-testid=profile-name]')) return 'open';"
                   " const m = document.querySelector('[data-testid=account-menu]');"
                   " if (!m) { document.querySelector('[data-testid=account-button]')?.click(); return 'waiting'; }"
                   " [...m.querySelectorAll('button')].find(b => b.textContent.includes('Settings'))?.click();"
                   " return 'waiting'; })()",
                   [](const std::string& r) { return r == "open"; })},
        {"profile-saved", main_poll("(() => { const s = document.querySelector('[data-testid=profile-status]');"
                                    " if (s) return 'status ' + s.textContent.trim();"
                                    " const b = document.querySelector('[data-testid=profile-save]');"
                                    " const n = document.querySelector('[data-testid=profile-name]');"
                                    " if (!b || !n.value || b.dataset.pqClicked || b.disabled) return 'waiting';"
                                    " n.value = 'Ada Lovelace'; n.dispatchEvent(new Event('input'));"
                                    " b.dataset.pqClicked = '1'; b.click(); return 'waiting'; })()",
                                    [&](const std::string& r) {
                                      if (r.rfind("status ", 0) != 0) return false;
                                      profile_status = r.substr(7);
                                      return true;
                                    })},
        {"profile-read",
         main_poll(call_script("profile", "get_auth_profile"), [](const std::string& r) { return r == "done"; })},
        {"profile-answer", main_poll("window.__pq.profile",
                                     [&](const std::string& r) {
                                       profile_answer = r;
                                       return true;
                                     })},
        // "Switch account", then the remembered account picked again: it
        // comes back without the service's form, under its display name.
        {"switched-out",
         main_poll("(() => { const q = window.__pq;"
                   " if (document.querySelector('[data-testid=login-page]')) return 'login';"
                   " const c = document.querySelector('[data-testid=settings-close]');"
                   " if (c) { c.click(); return 'waiting'; }"
                   " const s = document.querySelector('[data-testid=switch-account]');"
                   " if (s) { if (!s.disabled && !q.switched) { q.switched = 1; s.click(); } return 'waiting'; }"
                   " document.querySelector('[data-testid=account-button]')?.click(); return 'waiting'; })()",
                   [](const std::string& r) { return r == "login"; })},
        {"switched-back",
         main_poll("(() => { const q = window.__pq;"
                   " if (document.querySelector('[data-testid=rail-library]')) {"
                   " const m = document.querySelector('[data-testid=account-menu]');"
                   " if (!m) { document.querySelector('[data-testid=account-button]')?.click(); return 'waiting'; }"
                   " return 'menu ' + (m.querySelector('.pq-account__name')?.textContent.trim() ?? ''); }"
                   " const b = document.querySelector('[data-testid^=account-]');"
                   " if (b && !b.disabled && !q.picked) { q.picked = 1; b.click(); }"
                   " return 'waiting'; })()",
                   [&](const std::string& r) {
                     // The service's form would be asked for in the sign-in view.
                     if (backend.has_webview(auth::kSignInWebviewLabel)) switched_form = true;
                     if (r.rfind("menu ", 0) != 0) return false;
                     switched_menu = r.substr(5);
                     return true;
                   })},
    };
  } else if (stage == "routes") {
    routes_stage.launcher_log = work / "logs" / "routes.log";
    if (const char* service_log = std::getenv("PQ_E2E_SERVICE_LOG")) {
      routes_stage.service_log = service_log;
      std::error_code ec;
      const auto size = std::filesystem::file_size(routes_stage.service_log, ec);
      routes_stage.service_seen = ec ? 0 : static_cast<std::size_t>(size);
    }
    steps->steps = {
        {"routes-shell", main_poll(kShell, [](const std::string& r) { return r == "shell"; })},
        {"routes-account", main_poll(kCompleteAccount, [](const std::string& r) { return r == "complete"; })},
        // The plan adds one step per route.
        {"routes-plan",
         main_poll(kRoutesPlan,
                   [walk = steps.get(), main_poll](const std::string& r) {
                     if (r.rfind("plan ", 0) != 0) return false;
                     auto plan = json::parse(r.substr(5));
                     const json::Value* error = plan.ok() && plan->is_object() ? plan->find("error") : nullptr;
                     const json::Value* list = plan.ok() && plan->is_object() ? plan->find("routes") : nullptr;
                     const json::Value* rail = plan.ok() && plan->is_object() ? plan->find("rail") : nullptr;
                     if (error || !list || !list->is_array() || !rail || !rail->is_array()) {
                       routes_stage.plan_error =
                           error && error->is_string() ? "(" + error->as_string() + ")" : "(" + r + ")";
                       return true;
                     }
                     for (const auto& name : rail->as_array())
                       if (name.is_string()) routes_stage.rail.push_back(name.as_string());
                     std::size_t index = 0;
                     for (const auto& route : list->as_array()) {
                       const json::Value* name = route.find("step");
                       if (!name) name = route.find("name");
                       walk->steps.emplace_back(
                           "route-" + (name && name->is_string() ? name->as_string() : std::to_string(index)),
                           main_poll(route_script(index), [](const std::string& a) {
                             if (a.rfind("route ", 0) != 0) return false;
                             routes_stage.visited(a);
                             return true;
                           }));
                       ++index;
                     }
                     return true;
                   })},
    };
  } else if (stage == "code-spans") {
    const char* sizes = std::getenv("PQ_BENCH_CODE_SPANS");
    const char* runs = std::getenv("PQ_BENCH_RUNS");
    std::string list = sizes && *sizes ? sizes : "60 120 240 480";
    std::replace(list.begin(), list.end(), ' ', ',');
    steps->steps = {
        {"bench-shell", main_poll(kShell, [](const std::string& r) { return r == "shell"; })},
        {"bench-account", main_poll(kCompleteAccount, [](const std::string& r) { return r == "complete"; })},
        {"bench-times", main_poll(code_spans_script(list, runs ? std::max(1, std::atoi(runs)) : 3),
                                  [&](const std::string& r) {
                                    if (r.rfind("bench ", 0) != 0) return false;
                                    message = r.substr(6);
                                    return true;
                                  })},
    };
  } else if (stage == "browse") {
    const char* minutes = std::getenv("PQ_BENCH_MINUTES");
    const char* dwell = std::getenv("PQ_BENCH_DWELL_MS");
    const double browse_minutes = minutes && *minutes ? std::atof(minutes) : 10;
    const int dwell_ms = dwell && *dwell ? std::max(100, std::atoi(dwell)) : 1200;
    const auto started = std::make_shared<std::chrono::steady_clock::time_point>();
    const auto rounds = std::make_shared<long>(-1);
    auto sample = [&message, started](const std::string& label) {
      const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - *started).count();
      char line[160];
      std::snprintf(line, sizeof line, "%s{\"at\":\"%s\",\"s\":%.1f,\"pss\":%.1f}", message.empty() ? "" : ",",
                    label.c_str(), s, web_process_pss_mib());
      message += line;
    };
    steps->steps = {
        {"bench-shell", main_poll(kShell, [](const std::string& r) { return r == "shell"; })},
        {"bench-account", main_poll(kCompleteAccount, [](const std::string& r) { return r == "complete"; })},
        {"bench-rounds", main_poll(browse_script(browse_minutes, dwell_ms),
                                   [=](const std::string& r) {
                                     const bool done = r.rfind("browsed ", 0) == 0;
                                     if (!done && r.rfind("round ", 0) != 0) return false;
                                     const long n = std::atol(r.c_str() + (done ? 8 : 6));
                                     if (*rounds < 0) {
                                       *started = std::chrono::steady_clock::now();
                                       sample("signed in");
                                     } else if (n != *rounds || done) {
                                       sample("round " + std::to_string(n));
                                     }
                                     *rounds = n;
                                     return done;
                                   })},
    };
  } else if (stage == "large-library") {
    // A service seeded with a large library (--library): ada signs in on
    // folders of her own, the first run is skipped, and the library counts
    // every game; then a search in it answers with exactly the games whose
    // title holds the text.
    steps->steps = {
        {"sign-in-page", main_poll(kClickSignIn, [](const std::string& r) { return r == "clicked"; })},
        {"service-form", Poll{&backend, std::string(auth::kSignInWebviewLabel),
                              "(() => { const u = document.getElementById('username');"
                              " if (!u) return 'waiting'; u.value = 'ada'; return 'filled'; })()",
                              [](const std::string& r) { return r == "filled"; }}},
        {"form-sent", Poll{&backend, std::string(auth::kSignInWebviewLabel),
                           "(() => { document.getElementById('submit').click(); window.__pqAt = Date.now();"
                           " return 'sent'; })()",
                           [&](const std::string& r) {
                             seen_at = g_get_monotonic_time();
                             return r == "sent";
                           }}},
        {"library-counted",
         main_poll("(() => { for (const id of ['library-first-run-skip', 'discovered-skip']) {"
                   " const b = document.querySelector('[data-testid=' + id + ']');"
                   " if (b && !b.disabled && !b.dataset.pqClicked) { b.dataset.pqClicked = '1'; b.click(); } }"
                   " const c = document.querySelector('[data-testid=library-count]');"
                   " const m = c && /([0-9]+) of ([0-9]+)/.exec(c.textContent);"
                   " return m && document.querySelector('[data-testid=library-items] > li')"
                   " ? 'count ' + m[1] + ' ' + m[2] : 'waiting'; })()",
                   [&](const std::string& r) {
                     if (r.rfind("count ", 0) != 0) return false;
                     // Every owned game counted and shown (a game an earlier stage
                     // forgot on this machine is counted, not shown).
                     std::istringstream in(r.substr(6));
                     long shown = 0, total = 0;
                     in >> shown >> total;
                     if (total < large_library || shown < large_library) return false;
                     library_answer = r;
                     hint = std::to_string((g_get_monotonic_time() - seen_at) / 1000);
                     return true;
                   })},
        {"owned-list",
         main_poll(call_script("owned", "get_user_library_list"), [](const std::string& r) { return r == "done"; })},
        // The search: the first word of the first card's title, typed into the
        // library's box; the answer is the count and the titles drawn.
        {"search-typed",
         main_poll("(() => { const t = document.querySelector('[data-testid=library-items] > li [class*=__title]');"
                   " const box = document.querySelector('[data-testid=library-search]');"
                   " if (!t || !box) return 'waiting';"
                   " const q = t.textContent.trim().split(/\\s+/)[0].toLowerCase();"
                   " window.__pq.query = q; window.__pq.typedAt = performance.now();"
                   " box.value = q; box.dispatchEvent(new Event('input', {bubbles: true}));"
                   " return 'typed ' + q; })()",
                   [&](const std::string& r) {
                     if (r.rfind("typed ", 0) != 0) return false;
                     message = r.substr(6);
                     return true;
                   })},
        {"search-answered",
         main_poll("(() => { const q = window.__pq.query;"
                   " const c = document.querySelector('[data-testid=library-count]');"
                   " const m = c && /([0-9]+) of ([0-9]+)/.exec(c.textContent);"
                   " if (!m || m[1] === m[2]) return 'waiting';"
                   " const drawn = [...document.querySelectorAll('[data-testid=library-items] > li [class*=__title]')]"
                   "   .map((e) => e.textContent.trim().toLowerCase());"
                   " const owned = JSON.parse(window.__pq.owned).filter((g) => g.game.title.toLowerCase().includes(q));"
                   " return 'answer ' + m[1] + ' ' + owned.length + ' ' + drawn.length + ' '"
                   "   + drawn.filter((t) => !t.includes(q)).length; })()",
                   [&](const std::string& r) {
                     if (r.rfind("answer ", 0) != 0) return false;
                     profile_answer = r.substr(7);
                     return true;
                   })},
    };
  } else if (stage == "install-folder") {
    // The stand-in game installed (here, if no stage did before), then the
    // install folder changed in Settings and set back: the game stays where
    // its files are, its page says where, and Move install folder says why
    // it is disabled.
    const std::string entry =
        "JSON.parse(window.__pq.owned).find(e => (e.game.main_image || '').includes('/media/games/56/'))";
    // The answer of `command` with the JSON body `body` (a script
    // expression), asked once under `key`.
    auto ipc = [](const std::string& key, const std::string& command, const std::string& body) {
      return "(() => { const q = window.__pq; if (q['" + key + "'] !== undefined) return 'answer ' + q['" + key +
             "'];"
             " if (!q['" +
             key + "_busy']) { q['" + key +
             "_busy'] = true;"
             " fetch('ipc://localhost/" +
             command +
             "', {method: 'POST', headers: {'Content-Type': 'application/json'},"
             " body: JSON.stringify(" +
             body + ")}).then(r => r.text()).then(x => { q['" + key +
             "'] = x; }); }"
             " return 'waiting'; })()";
    };
    const std::string other = (work / "other-library").string();
    auto path_of = [](const std::string& r) {
      auto answer = json::parse(r.substr(7));
      const json::Value* path = answer.ok() ? answer->find("path") : nullptr;
      const json::Value* exists = answer.ok() ? answer->find("exists") : nullptr;
      return (path && path->is_string() ? path->as_string() : std::string("?")) + "|" +
             (exists && exists->is_bool() && exists->as_bool() ? "exists" : "missing");
    };
    steps->steps = {
        {"folder-shell", main_poll(kShell, [](const std::string& r) { return r == "shell"; })},
        {"folder-owned",
         main_poll(call_script("owned", "get_user_library"), [](const std::string& r) { return r == "done"; })},
        {"folder-installed",
         main_poll("(() => { const q = window.__pq; const e = " + entry +
                       ";"
                       " if (q.folderPath && JSON.parse(q.folderPath).exists) return 'installed ' + q.folderPath;"
                       " if (!q.folderBusy) { q.folderBusy = true;"
                       " fetch('ipc://localhost/get_game_install_path', {method: 'POST', headers:"
                       " {'Content-Type': 'application/json'}, body: JSON.stringify({gameId: e.game.id})})"
                       " .then(r => r.text()).then(x => { q.folderPath = x; q.folderBusy = false;"
                       " if (!JSON.parse(x).exists && !q.folderStarted) { q.folderStarted = true;"
                       " fetch('ipc://localhost/start_game_download', {method: 'POST', headers:"
                       " {'Content-Type': 'application/json'}, body: JSON.stringify({gameId: e.game.id, title:"
                       " e.game.title, cover: ''})}); } }); }"
                       " return 'waiting'; })()",
                   [&](const std::string& r) {
                     if (r.rfind("installed ", 0) != 0) return false;
                     install_folder = r.substr(10);
                     return true;
                   })},
        {"folder-other", main_poll(ipc("otherSet", "set_download_install_directory", "{path: '" + other + "'}"),
                                   [](const std::string& r) { return r.rfind("answer ", 0) == 0; })},
        {"folder-kept", main_poll(ipc("kept", "get_game_install_path", "{gameId: " + entry + ".game.id}"),
                                  [&](const std::string& r) {
                                    if (r.rfind("answer ", 0) != 0) return false;
                                    hint = path_of(r);
                                    return true;
                                  })},
        {"folder-page",
         main_poll("(() => { const q = window.__pq;"
                   " const p = document.querySelector('[data-testid=install-path]');"
                   " const m = document.querySelector('[data-testid=game-move-folder]');"
                   " if (q.folderPage && p && m) return 'page ' + p.textContent.trim() + '|' + m.disabled + '|' +"
                   " (m.getAttribute('title') || '');"
                   " if (!q.folderPage) { q.folderPage = 1; history.pushState(history.state, '', '/?game=' + " +
                       entry +
                       ".id);"
                       " dispatchEvent(new PopStateEvent('popstate', {state: history.state})); }"
                       " return 'waiting'; })()",
                   [&](const std::string& r) {
                     if (r.rfind("page ", 0) != 0) return false;
                     message = r.substr(5);
                     return true;
                   })},
        {"folder-default", main_poll(ipc("defaultSet", "set_download_install_directory", "{path: null}"),
                                     [](const std::string& r) { return r.rfind("answer ", 0) == 0; })},
        {"folder-back", main_poll(ipc("back", "get_game_install_path", "{gameId: " + entry + ".game.id}"),
                                  [&](const std::string& r) {
                                    if (r.rfind("answer ", 0) != 0) return false;
                                    profile_answer = path_of(r);
                                    return true;
                                  })},
    };
  } else if (stage == "download-offline") {
    // The seeded large game's download (its chunks come slowly) loses the
    // network: its row says it waits for it; the network comes back and the
    // download goes on by itself; then it is cancelled.
    std::string large_id, large_title;
    if (auto list = json::parse(act_as("ada", "GET", "/api/library/me/list")); list.ok() && list->is_array())
      for (const auto& e : list->as_array()) {
        const json::Value* g = e.find("game");
        const json::Value* image = g ? g->find("main_image") : nullptr;
        if (image && image->is_string() && image->as_string().find("/media/games/57/") != std::string::npos) {
          large_id = g->find("id")->as_string();
          large_title = g->find("title")->as_string();
        }
      }
    check(!large_id.empty(), "ada owns the seeded large game");
    auto back_at = std::make_shared<gint64>(0);
    // The row's status on the Downloads page.
    const std::string row_status =
        "(() => { const rows = [...document.querySelectorAll('[data-testid=download-status]')];"
        " if (location.pathname !== '/downloads') { history.pushState(history.state, '', '/downloads');"
        " dispatchEvent(new PopStateEvent('popstate', {state: history.state})); }"
        " return rows.length ? 'status ' + rows.map(r => r.textContent.trim()).join(',') : 'waiting'; })()";
    steps->steps = {
        {"offline-shell", main_poll(kShell, [](const std::string& r) { return r == "shell"; })},
        {"offline-started",
         main_poll("(() => { const q = window.__pq = window.__pq || {}; if (q.large) return 'started ' + q.large;"
                   " if (!q.largeBusy) { q.largeBusy = true;"
                   " fetch('ipc://localhost/start_game_download', {method: 'POST', headers:"
                   " {'Content-Type': 'application/json'}, body: JSON.stringify({gameId: " +
                       json::to_compact(json::Value(large_id)) +
                       ", title: " + json::to_compact(json::Value(large_title)) +
                       ", cover: ''})}).then(r => r.text()).then(x => { q.large = x; }); }"
                       " return 'waiting'; })()",
                   [](const std::string& r) { return r.rfind("started ", 0) == 0; })},
        {"offline-downloading", main_poll(row_status,
                                          [](const std::string& r) {
                                            if (r.find("Downloading") == std::string::npos) return false;
                                            act_as("ada", "POST", "/dev/network", R"({"down":true})");
                                            return true;
                                          })},
        {"offline-waiting", main_poll(row_status,
                                      [&, back_at](const std::string& r) {
                                        if (r.find("Waiting for the network") == std::string::npos) return false;
                                        message = r.substr(7);
                                        act_as("ada", "POST", "/dev/network", R"({"down":false})");
                                        *back_at = g_get_monotonic_time();
                                        return true;
                                      })},
        {"offline-resumed", main_poll(row_status,
                                      [&, back_at](const std::string& r) {
                                        if (r.find("Downloading") == std::string::npos) return false;
                                        hint = r.substr(7);
                                        profile_answer =
                                            std::to_string((g_get_monotonic_time() - *back_at) / 1'000'000);
                                        return true;
                                      })},
        {"offline-cancelled", main_poll("(() => { const q = window.__pq; if (q.cancelled) return 'cancelled';"
                                        " const job = JSON.parse(q.large); q.cancelled = true;"
                                        " fetch('ipc://localhost/cancel_download', {method: 'POST', headers:"
                                        " {'Content-Type': 'application/json'}, body: JSON.stringify({id: job.id})});"
                                        " return 'waiting'; })()",
                                        [](const std::string& r) { return r == "cancelled"; })},
    };
  } else if (stage == "link-closed") {
    // The launcher a link started: the demo's service through
    // dev-service.json, the sign-in page first, and after signing in as ada
    // the link's game is asked about (answered Cancel).
    steps->steps = {
        {"linked-sign-in-page", main_poll(kClickSignIn, [](const std::string& r) { return r == "clicked"; })},
        {"linked-form", Poll{&backend, std::string(auth::kSignInWebviewLabel),
                             "(() => { const u = document.getElementById('username');"
                             " if (!u) return 'waiting'; u.value = 'ada'; return 'filled'; })()",
                             [](const std::string& r) { return r == "filled"; }}},
        {"linked-sent", Poll{&backend, std::string(auth::kSignInWebviewLabel),
                             "(() => { document.getElementById('submit').click(); return 'sent'; })()",
                             [](const std::string& r) { return r == "sent"; }}},
        {"linked-asked",
         main_poll("(() => { const b = document.querySelector('[data-testid=confirm-accept]');"
                   " const d = b && b.closest('[role=dialog],[role=alertdialog]');"
                   " if (!d) return 'waiting';"
                   " const title = (d.querySelector('h2,h1,[id$=title]') || d).textContent.trim();"
                   " const cancel = [...d.querySelectorAll('button')].find(x => x !== b && x.textContent.trim() === "
                   "'Cancel');"
                   " if (cancel) cancel.click(); return 'asked ' + title; })()",
                   [&](const std::string& r) {
                     if (r.rfind("asked ", 0) != 0) return false;
                     message = r.substr(6);
                     return true;
                   })},
    };
  } else if (stage == "link-service-down") {
    // The same start with the demo's service stopped: Sign In says that the
    // development service does not run, and where.
    steps->steps = {
        {"down-sign-in-page", main_poll(kClickSignIn, [](const std::string& r) { return r == "clicked"; })},
        {"down-said", main_poll("(() => { const m = document.querySelector('[data-testid=login-message]');"
                                " return m && !document.querySelector('[data-testid=sign-in]').disabled"
                                " ? 'message ' + m.textContent.trim() : 'waiting'; })()",
                                [&](const std::string& r) {
                                  if (r.rfind("message ", 0) != 0) return false;
                                  message = r.substr(8);
                                  return true;
                                })},
    };
  } else if (stage == "unreachable") {
    steps->steps = {
        {"sign-in-page", main_poll(kClickSignIn, [](const std::string& r) { return r == "clicked"; })},
        {"error-shown", main_poll("(() => { const m = document.querySelector('[data-testid=login-message]');"
                                  " return m && !document.querySelector('[data-testid=sign-in]').disabled"
                                  " ? 'message ' + m.textContent.trim() : 'waiting'; })()",
                                  [&](const std::string& r) {
                                    if (r.rfind("message ", 0) != 0) return false;
                                    message = r.substr(8);
                                    return true;
                                  })},
        {"tried-again", main_poll(kClickSignIn, [](const std::string& r) { return r == "clicked"; })},
        {"error-again", main_poll("document.querySelector('[data-testid=login-message]') &&"
                                  " !document.querySelector('[data-testid=sign-in]').disabled ? 'again' : 'waiting'",
                                  [](const std::string& r) { return r == "again"; })},
        {"login-page", main_poll(kLoginPage, [](const std::string& r) { return r == "login"; })},
    };
  } else {
    std::fprintf(stderr, "unknown stage %s\n", stage.c_str());
    return 2;
  }

  // The saves stage waits for the watch to see a changed file, the external
  // stage for a game played a minute.
  const unsigned limit = stage == "code-spans" || stage == "browse"                     ? 3600
                         : stage == "saves" || stage == "external" || stage == "routes" ? 200
                                                                                        : 100;
  window.time_limit(limit, [steps] {
    std::printf("FAIL timed out after step %s; the next step last saw: %s\n",
                steps->reached.empty() ? "(none)" : steps->reached.c_str(), steps->last_answer.c_str());
    screenshot("timeout");
  });
  backend.post([&] { Steps::run(steps); });
  fw::Builder::run(app, backend);
  rt::set_main_thread(nullptr);

  check(backend.exit_code() == 0, stage + ": every step was reached");
  if (stage == "code-spans") std::printf("bench code-spans %s\n", message.c_str());
  if (stage == "browse") std::printf("bench browse [%s]\n", message.c_str());
  if (stage == "sign-in") {
    check(auth_state->usable_session_user_id().has_value(), "the session carries the service's user id");
    auto list = json::parse(library_answer);
    const std::size_t count = list.ok() && list->is_array() ? list->as_array().size() : 0;
    check(count == 60, "the seeded library of ada has 60 owned games (" + std::to_string(count) + ")");
    check(library_answer.find("/media/games/0/cover.png") != std::string::npos,
          "the library's images are the service's");
    check(covers == "60 60", "every cover loaded in the window from the cache (" + covers + ")");
  } else if (stage == "large-library") {
    std::printf("note: %s titles counted %s ms after the sign-in form was sent\n", library_answer.c_str(),
                hint.c_str());
    std::istringstream in(profile_answer);
    long shown = -1, expected = -2, drawn = 0, strays = -1;
    in >> shown >> expected >> drawn >> strays;
    check(shown == expected && shown > 0,
          "the search \"" + message + "\" counts the owned games whose title holds it (" + profile_answer + ")");
    check(drawn > 0 && drawn <= shown && strays == 0,
          "the cards drawn are matches, and only those in view are drawn (" + profile_answer + ")");
  } else if (stage == "store") {
    check(!covers.empty() && covers != "0", "the game page's cover drew from the service (width " + covers + ")");
    check(!message.empty() && message != "0", "the review verdict emoji drew in colour (" + message + " pixels)");
  } else if (stage == "in-game") {
    check(message.find("FPS") != std::string::npos,
          "the requirements show a verdict and the frame rate (" + message + ")");
    check(installed_title.find("Balance") != std::string::npos, "an in-game item was bought (" + installed_title + ")");
    check(hint.find("This computer") != std::string::npos && hint.find("Living-room PC") != std::string::npos,
          "the Account section lists this computer beside the seeded device (" + hint + ")");
  } else if (stage == "library") {
    check(!installed_title.empty(),
          "a game that was not installed was installed from its page (" + installed_title + ")");
    check(install_folder.rfind("Games install to /", 0) == 0,
          "the Downloads section names the install folder (" + install_folder + ")");
  } else if (stage == "play") {
    check(!message.empty(), "Play on " + installed_title + " raised its play time (" + message + ")");
    check(hint == "Invited grace.", "the game's lobby took an invitation from the friends page (" + hint + ")");
    check(profile_answer == "PLAY_INVITE", "grace's conversation holds the play invitation (" + profile_answer + ")");
    // The game that stays is told to stop: it closes its lobby and ends its
    // session.
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
      auto environ = read_file(e.path() / "environ");
      if (!environ.ok() || environ->find("PQ_DEV_GAME_STAYS=1") == std::string::npos) continue;
      // The game itself, run from its install or from the stand-in wine's copy.
      auto comm = read_file(e.path() / "comm");
      if (!comm.ok() || (comm->rfind("Game.exe", 0) != 0 && comm->rfind("pq-dev-game", 0) != 0)) continue;
      ::kill(std::atoi(e.path().filename().c_str()), SIGTERM);
    }
    bool closed = false;
    for (int i = 0; i < 100 && !closed; ++i) {
      closed = act_as("ada", "GET", "/api/p2p/lobbies/me").find(R"("lobby":null)") != std::string::npos;
      if (!closed) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    check(closed, "the stopped game closed its lobby");
  } else if (stage == "first-backup") {
    check(hint == "null", "the picked folder was set (" + hint + ")");
    check(message.find("Nothing was backed up") != std::string::npos &&
              message.find("This folder is empty for now") != std::string::npos,
          "Back up now on the empty folder said nothing was backed up (" + message + ")");
    // The newest toast, after any still shown from the first round.
    const std::string toasts = profile_status.substr(0, profile_status.find(" ## "));
    const auto last_bar = toasts.rfind(" || ");
    const std::string newest = last_bar == std::string::npos ? toasts : toasts.substr(last_bar + 4);
    check(newest.find("Backed up") != std::string::npos && newest.find("Nothing was backed up") == std::string::npos,
          "with a save in it, Back up now said Backed up (" + profile_status + ")");
    check(profile_answer.find("in the cloud") != std::string::npos,
          "the first backup is listed with its size (" + profile_answer + ")");
  } else if (stage == "uninstall-running") {
    check(message == "error Close the game before uninstalling it.",
          "Uninstall of the running " + installed_title + " was refused (" + message + ")");
    check(hint.find("\"exists\":true") != std::string::npos, "its files stayed while it ran (" + hint + ")");
    check(profile_status == "uninstalled", "once it ended it was uninstalled (" + profile_status + ")");
    const auto bar = profile_answer.rfind(" | ");
    const std::string jobs = bar == std::string::npos ? profile_answer : profile_answer.substr(0, bar);
    const std::string id = bar == std::string::npos ? "" : profile_answer.substr(bar + 3);
    check(!id.empty() && jobs.find(id) == std::string::npos,
          "no finished download of it was left after the uninstall (" + profile_answer + ")");
  } else if (stage == "repair") {
    check(hint.find(" damaged") != std::string::npos && hint.rfind("0 files", 0) != 0,
          "one of " + installed_title + "'s files was damaged on disk (" + hint + ")");
    check(message.find("Integrity check failed") != std::string::npos && message.ends_with("|Update"),
          "the game menu's check found it and the button offers Update (" + message + ")");
    const std::string files = hint.substr(0, hint.find(' '));
    check(profile_answer == "mended Play|All " + files + " files verified.",
          "Update mended it: Play, and every file verified (" + profile_answer + ")");
  } else if (stage == "second-account") {
    check(hint == "//", "the second account's Complete your account starts empty, not with kim's date (" + hint + ")");
  } else if (stage == "minor-plan") {
    check(profile_answer.find("may now go ahead") != std::string::npos,
          "the parent followed the service's link and allowed it from its page (" + profile_answer.substr(0, 80) + ")");
    check(message == "card unpaid",
          "after the parent agreed, Go Plus asked for the card and said nothing was active yet (" + message + ")");
    auto plan = json::parse(installed_title);
    const json::Value* billing = plan.ok() && plan->is_object() ? plan->find("billing") : nullptr;
    const json::Value* tier = plan.ok() && plan->is_object() ? plan->find("plan") : nullptr;
    const json::Value* scheduled = billing ? billing->find("scheduled_change") : nullptr;
    check(tier && tier->is_string() && tier->as_string() == "plus" && scheduled && scheduled->is_null(),
          "paid, his plan is Plus with no other account's scheduled change (" + installed_title.substr(0, 200) + ")");
  } else if (stage == "a11y") {
    check(message.find("frame\tPylora Quenfel\n") != std::string::npos,
          "the screen reader names the window Pylora Quenfel (" + message.substr(0, 300) + ")");
    check(hint == "pin true 1357",
          "after Return on \"This is my computer\" the typed digits landed in the PIN field (" + hint + ")");
    check(profile_status.find("password text\tCreate your PIN\n") != std::string::npos,
          "the screen reader names the PIN field (" + profile_status.substr(0, 400) + ")");
    check(profile_answer.find("\tConfirm signature\n") != std::string::npos &&
              profile_answer.find("alert\tQuestion") == std::string::npos,
          "the screen reader names the native dialog by its title (" + profile_answer.substr(0, 400) + ")");
    check(library_answer == "page bell",
          "after the dialog the page had the keyboard on the bell (" + library_answer + ")");
  } else if (stage == "deep-link") {
    check(!installed_title.empty() && message == "Launch " + installed_title + "?",
          "the link opened through xdg-open reached the running window, which asked to launch " + installed_title +
              " (" + message + ")");
  } else if (stage == "restore") {
    check(!auth_state->usable_session_user_id().has_value(), "signing out ended the session");
  } else if (stage == "remembered") {
    check(hint == "ada@example.com", "the form shows the remembered account's e-mail (" + hint + ")");
    check(auth_state->usable_session_user_id().has_value(), "the e-mail signed ada in again");
    check(profile_status == "Profile updated.", "the profile saved (" + profile_status + ")");
    check(profile_answer.find("\"name\":\"Ada Lovelace\"") != std::string::npos,
          "the service keeps the new name (" + profile_answer + ")");
    check(!switched_form, "switching back to the remembered account asked for no sign-in");
    check(switched_menu == "Ada Lovelace", "the menu names the account by its display name (" + switched_menu + ")");
  } else if (stage == "friends") {
    // The row's text: the avatar's initial, the name, the status line.
    check(message.rfind("offline ", 0) == 0 && message.find("graceoffline") != std::string::npos,
          "grace is listed, offline at first (" + message + ")");
    check(profile_status.rfind("playing-other ", 0) == 0 && profile_status.find("gracePlaying ") != std::string::npos,
          "grace's pushed presence shows her game (" + profile_status + ")");
    check(profile_answer.find("Lobby is up, join me") != std::string::npos &&
              profile_answer.find("\"message_type\":\"NEWS_LINK\"") != std::string::npos,
          "the news post reached grace's conversation as a card (" + profile_answer.substr(0, 300) + ")");
  } else if (stage == "marketplace") {
    check(!message.empty() && message != "0", "the marketplace shows its seeded rows (" + message + ")");
    check(profile_answer.find("signature_hex") != std::string::npos &&
              profile_answer.find("resale_order") != std::string::npos,
          "\"Sign\" in the native dialog signed the resale order");
    if (early_click_in_time)
      check(!signed_by_early_click, "a click on \"Sign\" as the dialog appeared signed nothing");
    else
      std::printf("note: the first click came too late to test the held-back \"Sign\"\n");
    check(profile_answer.find("Signing error: Declined by the user") != std::string::npos,
          "Escape in the native dialog declined the second one (" + profile_answer + ")");
    check(french_dialog == "Mettre en vente (prix indicatif 10.00\u201325.00 USD)",
          "with the interface in French the native dialog reads in French (" + french_dialog + ")");
  } else if (stage == "forum") {
    check(video_src.rfind("https://videos.pylora-quenfel.com/embed/pq-demo-trailer", 0) == 0,
          "the guide's video plays in a frame at the video host's embed page (" + video_src + ")");
    check(save_state.rfind("Saved", 0) == 0, "the editor saved the draft by itself (" + save_state + ")");
  } else if (stage == "checkout") {
    check(message == "$50.00", "the store bar shows the seeded balance (" + message + ")");
    check(signing_dialogs >= 3, "the key's entry and both purchase signatures passed the native dialog (" +
                                    std::to_string(signing_dialogs) + " dialogs)");
    check(card_answers.find("Payment refused: this is not the purchase open now") != std::string::npos &&
              card_answers.find("\"status\":\"succeeded\"") != std::string::npos,
          "an unsigned purchase's payment was refused, the signed one's card confirmed (" + card_answers + ")");
    // "$50.00" less "$9.99" is "$40.01": the amounts as whole cents.
    auto cents = [](const std::string& money) {
      long long v = 0;
      for (char c : money)
        if (c >= '0' && c <= '9') v = v * 10 + (c - '0');
      return v;
    };
    check(!cart_total.empty() && cents(hint) == cents(message) - cents(cart_total),
          "the balance paid the cart's total (" + message + " - " + cart_total + " = " + hint + ")");
    auto list = json::parse(library_answer);
    const std::size_t count = list.ok() && list->is_array() ? list->as_array().size() : 0;
    check(count == 61, "the bought game joined the library (" + std::to_string(count) + " games)");
  } else if (stage == "purchase") {
    char shown[32];
    std::snprintf(shown, sizeof shown, "%lld.%02lld", edition.cents / 100, edition.cents % 100);
    const std::string price = shown;
    check(!edition.edition.empty(), "the service sells a Deluxe Edition ada lacks (" + edition.game + ")");
    check(edition_card.find("$" + price) != std::string::npos,
          "the edition's card shows its price $" + price + " (" + edition_card + ")");
    check(cents_of(edition_total) == edition.cents,
          "the edition checkout's total is that price (" + edition_total + ")");
    check(edition_paying.find("Deluxe Edition") != std::string::npos &&
              edition_paying.find(edition.edition) == std::string::npos,
          "the checkout names the edition, not its id (" + edition_paying + ")");
    check(sign_lines.find(price + " USD") != std::string::npos &&
              sign_lines.find("Deluxe Edition") != std::string::npos &&
              sign_lines.find(edition.edition) == std::string::npos,
          "the PIN prompt signs for the price and names the edition (" + sign_lines + ")");
    const bool native_price = std::any_of(signing_texts.begin(), signing_texts.end(), [&](const std::string& t) {
      return t.find("\nAmount: \u2068" + price + " USD\u2069\n") != std::string::npos &&
             t.find("\nItem: \u2068") != std::string::npos && t.find("Deluxe Edition") != std::string::npos &&
             t.find(edition.edition) == std::string::npos;
    });
    check(native_price, "the native signing dialog asks for the same amount and names the edition (" +
                            (signing_texts.empty() ? std::string("no dialog") : signing_texts.back()) + ")");
    check(cents_of(balance_before) - cents_of(balance_after) == edition.cents,
          "the balance dropped by that amount (" + balance_before + " - " + balance_after + ")");
    check(redeemed.rfind("done ", 0) == 0, "the demo's product key was redeemed (" + redeemed + ")");
    auto list = json::parse(library_answer);
    const std::size_t count = list.ok() && list->is_array() ? list->as_array().size() : 0;
    check(count == 63,
          "the edition's game and the key's game joined the library (" + std::to_string(count) + " games)");
  } else if (stage == "refund-purchase") {
    check(hint.find("Deluxe Edition \u00b7 $") != std::string::npos,
          "a refund request names the edition bought today at its price in dollars (" + hint + ")");
    check(hint.find("\u20ac") == std::string::npos, "every purchase is listed in dollars (" + hint + ")");
  } else if (stage == "used-copy") {
    check(used_row.find("used") != std::string::npos && used_row.find(used_price) != std::string::npos,
          "the cart holds the used copy at its listing's price " + used_price + " (" + used_row + ")");
    check(cart_notice == "enabled sold",
          "the checkout is open to her, the store sold where she lives (" + cart_notice + ")");
    check(cents_of(balance_before) - cents_of(balance_after) == cents_of(used_price),
          "the balance paid the used copy (" + balance_before + " - " + balance_after + ")");
    const bool native_price = std::any_of(signing_texts.begin(), signing_texts.end(), [&](const std::string& t) {
      return !used_price.empty() &&
             t.find("\nAmount: \u2068" + used_price.substr(1) + " USD\u2069\n") != std::string::npos &&
             t.find("\nItem: ") != std::string::npos && t.find("\nAsset: ") == std::string::npos;
    });
    check(native_price, "the native signing dialog asks for the used copy's price and names it (" +
                            (signing_texts.empty() ? std::string("no dialog") : signing_texts.back()) + ")");
    check(plan_before.find("Free") != std::string::npos && plan_after.find("Plus") != std::string::npos &&
              plan_after.find("Granted until") != std::string::npos,
          "the plan code made her free plan a granted Plus (" + plan_before + " -> " + plan_after + ")");
  } else if (stage == "saves") {
    check(message == "Half-Life", "with cloud saves on the scan proposed Half-Life's folder (" + message + ")");
    check(restored_page.find("Everything is backed up") != std::string::npos &&
              restored_page.find("| Today |") != std::string::npos &&
              restored_page.find("Unknown machine") == std::string::npos,
          "after the restore the older version is the current save, made today on a named machine (" + restored_page +
              ")");
    check(profile_status.rfind("Two versions disagree", 0) == 0,
          "the owned game's played save met the cloud's newer one (" + profile_status + ")");
    check(profile_answer.rfind("Synced", 0) == 0, "keeping this one settled the conflict (" + profile_answer + ")");
    check(versions_table.find("current") != std::string::npos &&
              versions_table.find("Living room PC") != std::string::npos &&
              versions_table.find("Unknown machine") == std::string::npos,
          "the owned game's page lists its versions with their machines (" + versions_table + ")");
    check(first_backup.rfind("versions 1 | Synced", 0) == 0,
          "the owned game with no cloud save had its first backup from its properties (" + first_backup + ")");
  } else if (stage == "support") {
    check(message.find("The game closes on the title screen") != std::string::npos &&
              message.find("Waiting for you") != std::string::npos,
          "the store game's unread request is listed, waiting for the user (" + message + ")");
    check(profile_status.find("Pylora Support") != std::string::npos &&
              profile_status.find("Could you send a bug report") != std::string::npos,
          "the request opened on the team's message (" + profile_status.substr(0, 300) + ")");
    check(profile_answer == "Open",
          "the reply reopened the request and the team's answer came back (" + profile_answer + ")");
    // "<game> | <lines> lines · <size> · last 1 hour", or the empty window.
    const std::string game = bug_form.substr(0, bug_form.find(" | "));
    const bool had_lines = bug_form.find(" lines · ") != std::string::npos;
    check(!game.empty() && (had_lines || bug_form.find("No log lines in this window.") != std::string::npos),
          "the title bar's button opened the bug report with a store game and the log window read (" + bug_form + ")");
    check(bug_sent.rfind("sent BR-", 0) == 0 && bug_sent.find("What happens next") != std::string::npos,
          "the report was sent and its reference shown (" + bug_sent.substr(0, 300) + ")");
    auto kept = json::parse(bug_kept);
    auto text_of = [&](const char* key) {
      const json::Value* v = kept.ok() ? kept->find(key) : nullptr;
      return v && v->is_string() ? v->as_string() : std::string("null");
    };
    const json::Value* logs = kept.ok() ? kept->find("logs") : nullptr;
    const json::Value* lines = logs && logs->is_object() ? logs->find("lines") : nullptr;
    check(text_of("description") == "The title screen freezes after the intro." && text_of("area") == "library" &&
              text_of("repro") == "always" && text_of("game_title") == game && text_of("game_id") != "null" &&
              text_of("external_game_id") == "null",
          "the service kept the report with its text and game (" + bug_kept + ")");
    const char* home_dir = std::getenv("HOME");
    check(had_lines && lines && lines->is_number() && lines->as_number().as_f64() >= 3 &&
              bug_kept.find("signed in as <email>") != std::string::npos &&
              bug_kept.find("no cover in <home>/Games/cover.png") != std::string::npos &&
              bug_kept.find("Bearer <token>") != std::string::npos &&
              bug_kept.find("ada@example.com") == std::string::npos &&
              bug_kept.find("abc123def456") == std::string::npos &&
              (!home_dir || bug_kept.find(std::string(home_dir) + "/Games") == std::string::npos),
          "the service unpacked the log sample, masked on this PC (" + bug_kept + ")");
    check(bug_kept.find("\"os\"") != std::string::npos && bug_kept.find("\"build\"") != std::string::npos,
          "the system description went with it (" + bug_kept + ")");
    check(hint == "Requested — waiting to start." || hint == "Preparing your archive…" ||
              hint.rfind("Ready to download", 0) == 0,
          "the export request shows its state in Privacy (" + hint + ")");
    // The dialog opens in Documents, else in the home folder.
    const char* home = std::getenv("HOME");
    const std::filesystem::path profile = home ? home : "";
    const std::string prefix = "saved Saved to ";
    const std::filesystem::path archive =
        save_state.rfind(prefix, 0) == 0 ? std::filesystem::path(save_state.substr(prefix.size())) : "";
    const std::filesystem::path folder = archive.parent_path();
    check((folder == profile / "Documents" || folder == profile) &&
              archive.filename().string().rfind("pylora-export-", 0) == 0,
          "the export was saved into the folder the dialog chose (" + save_state + ")");
    std::error_code ec;
    check(std::filesystem::is_regular_file(archive, ec) && !std::filesystem::exists(archive.string() + ".part", ec),
          "the archive is whole under its final name (" + archive.string() + ")");
    std::size_t zips = 0;
    for (auto it = std::filesystem::recursive_directory_iterator(folder / "saves", ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
      zips += it->path().extension() == ".zip" ? 1 : 0;
    check(zips > 0, "the cloud-save versions landed below saves (" + std::to_string(zips) + " files)");
  } else if (stage == "external") {
    external_stage.finish();
  } else if (stage == "emulators") {
    check(message.find("RetroArch") != std::string::npos, "RetroArch's folder was added (" + message + ")");
    check(installed_title == "retroarch:Star Courier|mgba:Lantern Knight",
          "the Emulators tab lists the saved game and the ROM-only game (" + installed_title + ")");
    check(hint.find("Lantern Knight.gba") != std::string::npos,
          "Play started the emulator's program with the game's ROM (" + hint + ")");
    check(title_running == "Running|true",
          "the ROM's button said Running while the launcher watched its emulator, then Play (" + title_running + ")");
  } else if (stage == "first-run") {
    check(message.rfind("found scanning>", 0) == 0 && message.find(">found | ") != std::string::npos,
          "the first run scanned by itself, then discovered (" + message + ")");
    for (const char* title : {"Hollow Tide", "Lumen Drift", "Star Pilot"})
      check(message.find(title) != std::string::npos,
            std::string("discovery found the prefix's ") + title + " (" + message + ")");
    check(refused == "refused", "\"Not a game\" took Star Pilot off for good (" + refused + ")");
    check(installed_title == "added Lumen Drift | Add 1 game",
          "\"Add 1 game\" added Lumen Drift to the library's list (" + installed_title + ")");
    check(hint.rfind("Lumen Drift |", 0) == 0, "the added game's page opened (" + hint + ")");
  } else if (stage == "collections") {
    // "<n> | <the editor's count>": n is the publisher's owned games.
    const std::string n = message.substr(0, message.find(" | "));
    check(message.rfind("no publisher", 0) != 0 && n != "0" && message.find(" | " + n + " ") != std::string::npos,
          "the editor counts the publisher's games as the rule matches (" + message + ")");
    check(hint.rfind("saved ", 0) == 0 && hint.find(" | " + n + " ") != std::string::npos,
          "the saved smart collection's card counts its games (" + hint + ")");
    const auto at = installed_title.find(" expected ");
    const std::string shown = installed_title.substr(0, at);
    check(at != std::string::npos && !shown.empty() && shown == installed_title.substr(at + 10),
          "\"Filter library\" lists exactly the games the rule picks (" + installed_title + ")");
  } else if (stage == "routes") {
    routes_stage.checks();
    std::string late;
    for (const auto& f : routes_stage.log_faults()) late += "\n       " + f;
    check(late.empty(), "the logs gained no fault after the last page" + late);
  } else if (stage == "install-folder") {
    const std::string first = install_folder;
    check(first.find("\"exists\":true") != std::string::npos, "the stand-in game is installed (" + first + ")");
    auto parsed = json::parse(first);
    const std::string where =
        parsed.ok() && parsed->find("path") ? parsed->find("path")->as_string() : std::string("?");
    check(hint == where + "|exists",
          "after the install folder changed, the game is still where its files are (" + hint + ")");
    check(message.rfind(where + "|true|", 0) == 0 && message.find("uninstall the game") != std::string::npos,
          "its page names that folder, and Move install folder is disabled with its reason (" + message + ")");
    check(profile_answer == where + "|exists", "back on the default folder, the same (" + profile_answer + ")");
  } else if (stage == "download-offline") {
    check(message.find("Waiting for the network") != std::string::npos,
          "the cut download says it waits for the network (" + message + ")");
    check(!profile_answer.empty() && std::stoi(profile_answer) < 20,
          "it went on by itself " + profile_answer + " s after the network came back (" + hint + ")");
  } else if (stage == "link-closed") {
    check(addresses.development && addresses.api_url.rfind("http://127.0.0.1:", 0) == 0,
          "the launcher the link started took the demo's service from dev-service.json (" + addresses.api_url + ")");
    check(!linked_title.empty() && message == "Launch " + linked_title + "?",
          "the link was kept through the sign-in and asked to launch " + linked_title + " (" + message + ")");
  } else if (stage == "link-service-down") {
    check(message == "The development service at " + addresses.auth_url +
                         " is not running. Start it with scripts/run --demo-service, then sign in: a link you "
                         "opened waits here until you are signed in.",
          "the sign-in page says the development service does not run (" + message + ")");
  } else if (stage == "unreachable") {
    // The service is a development one on loopback: the page says which and
    // how to start it (the plain "Can't reach" text is for other addresses).
    check(message == "The development service at " + addresses.auth_url +
                         " is not running. Start it with scripts/run --demo-service, then sign in: a link you "
                         "opened waits here until you are signed in.",
          "the sign-in page shows the humanised error (" + message + ")");
  }
  return check.finish();
}
