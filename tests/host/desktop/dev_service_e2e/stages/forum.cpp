// The forum stage:
//   forum        the forum search finds seeded forums, two are followed and
//                the hub lists them; a forum opens with its threads and one
//                thread with its posts; the game's guides page in the store
//                features the guide of every block kind, whose video plays in
//                its frame at the video host's embed page; the editor opens a
//                new draft and saves an edit by itself;
#include "dev_service_e2e/stage.hpp"

namespace pq::e2e {
namespace {

// What the steps saw, for the checks after the run.
std::string video_src;
// Text of the editor's save indicator as the last step accepted it, without its "state " tag. It
// stays empty if that step never finishes, and the check in verify then fails.
std::string save_state;

// Each step pairs a page script with a predicate on the string the script returns, and "waiting"
// makes no predicate here return true. A script can run many times, so its clicks and edits are
// guarded by a mark on the element (pqClicked, pqTyped) or a field of window.__pq. That object
// also carries values between steps: forum-hub creates it, forum-thread stores the last path
// segment as game, and game-guides and editor-open build their routes from it. Moving by pushState
// keeps the object, where a page reload would lose it.
void fill(StageContext& c) {
  auto& main_poll = c.main_poll;
  auto& steps = c.steps;
  // Routes change as the router sees a link followed: a new history entry and a popstate.
  static const std::string go =
      "const go = (p) => { if (location.pathname + location.search === p) return;"
      " history.pushState(history.state, '', p);"
      " dispatchEvent(new PopStateEvent('popstate', { state: history.state })); };";
  // The order matters, as each step starts from the page the one before it left. The search for
  // 'e' must show at least two cards before forum-hub follows the first two. The hub then clears
  // the search box on a later poll and wants exactly two cards under its heading, so an account
  // that already follows other forums would not pass. In the steps that use go, the call is
  // repeated on each poll but does nothing once path and query match, so only one history entry is
  // added.
  steps->steps = {
      c.shell_step("forum-shell"),
      // The account is completed first (an adult's date of birth), so its dialog
      // leaves the pages in view; it comes a moment after the shell, or not at all.
      c.account_step("account-complete"),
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
                                  // rfind with position 0 is a prefix test: it matches only at the
                                  // start of the string. The script sends "src " only when more
                                  // than 4000 ms have passed since the poll that first saw the
                                  // frame and scrolled it into view; until then it answers
                                  // "waiting".
                                  if (r.rfind("src ", 0) != 0) return false;
                                  // Drops the four characters of "src ", so only the frame's
                                  // address is kept for verify.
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
                   // The script makes one edit per poll, with q.edited going 1, 2, 3, so the page
                   // can draw the new section and block before the next poll looks for them. After
                   // that it counts polls in a row whose label starts with "Saved" and goes back
                   // to 0 on any other label. Labels read as Saved, Saved, other, Saved, Saved,
                   // Saved count 1, 2, 0, 1, 2, 3 and pass on the sixth. A "Saved" still showing
                   // from before the last edit is therefore not enough on a single poll.
                   if (r.rfind("state ", 0) != 0) return false;
                   // The tag "state " is six characters long; the rest is the label as the page
                   // shows it.
                   save_state = r.substr(6);
                   return true;
                 })},
  };
}

// Only the two recorded strings are judged here. The search, hub, thread and guide steps record
// nothing, so their proof is that their predicates came true.
void verify(StageContext&) {
  // A prefix is compared, so query parameters after the embed path are accepted. The frame's src
  // property gives the resolved absolute address, which is why the expected text starts with the
  // scheme.
  check(video_src.rfind("https://videos.pylora-quenfel.com/embed/pq-demo-trailer", 0) == 0,
        "the guide's video plays in a frame at the video host's embed page (" + video_src + ")");
  // Also a prefix, so anything the label adds after "Saved" does not matter. An empty string, left
  // when the step did not finish, fails.
  check(save_state.rfind("Saved", 0) == 0, "the editor saved the draft by itself (" + save_state + ")");
}

// Nothing else in this file refers to fill or verify; they are reached through this object. It
// sets no limit of its own, so the default of the struct applies. Designated initializers must
// keep the order in which the members are declared.
const Registered kRegistered{{.name = "forum", .fill = fill, .verify = verify}};

}  // namespace
}  // namespace pq::e2e
