// The emulators stage:
//   emulators    the Emulators tab: "Add an emulator folder" (RetroArch's)
//                and mGBA's "Add another" ROM folder, each answered in the
//                native folder chooser, list RetroArch's saved game and
//                mGBA's ROM-only game; "Play" on the latter starts mGBA's
//                program with its ROM;
#include "dev_service_e2e/stage.hpp"

namespace pq::e2e {
namespace {

// What the steps saw, for the checks after the run.
std::string message;
std::string installed_title;
std::string title_running;  // an emulator title's button while its emulator ran
std::string hint;

void fill(StageContext& c) {
  auto& main_poll = c.main_poll;
  auto& steps = c.steps;
  const auto& work = c.work;
  // The fixture prefix's RetroArch folder and ROM folder, each picked in
  // the native folder chooser from the Emulators tab; its titles listed,
  // and one played through the emulator's program, which the stand-in
  // "wine" hands to a stand-in recording what it was asked to run.
  static const char* prefix = std::getenv("WINEPREFIX");
  static const std::filesystem::path users = std::filesystem::path(prefix ? prefix : "") / "drive_c" / "users" / "demo";
  static const std::filesystem::path emulator_root = users / "AppData" / "Roaming" / "RetroArch";
  static const std::filesystem::path rom_folder = users / "ROMs";
  static const std::filesystem::path launched = work / "emulator-launched.txt";
  static const std::filesystem::path stand_in = work / "emulator-stand-in";
  static std::error_code ec;
  std::filesystem::remove(launched, ec);
  (void)write_file_atomic(stand_in, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + launched.string() + "'\n");
  std::filesystem::permissions(stand_in, std::filesystem::perms::owner_all, ec);
  ::setenv("PQ_DEV_STAND_IN_GAME", stand_in.c_str(), 1);
  // Presses a button of the tab once: `id` is its test id.
  static auto press = [](const std::string& id) {
    return " { const b = document.querySelector('[data-testid=\"" + id +
           "\"]'); if (b && !b.disabled && !b.dataset.pqClicked) { b.dataset.pqClicked = '1'; b.click(); } }";
  };
  // Every emulator's titles, as "<emulator>:<title>|...", in page order.
  static const std::string titles =
      " const titles = [...document.querySelectorAll('[data-testid^=emulator-titles-]')].flatMap(t =>"
      " [...t.querySelectorAll('tr[data-testid^=emulator-title-]')].map(r =>"
      " t.dataset.testid.slice('emulator-titles-'.length) + ':' +"
      " r.querySelector('.pq-emulators__open')?.textContent.trim()));";
  steps->steps = {
      c.shell_step("emulators-shell"),
      c.account_step("emulators-account"),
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
                 [&](const std::string& r) {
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
                 [&](const std::string& r) {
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
                 [&](const std::string& r) {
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
}

void verify(StageContext&) {
  check(message.find("RetroArch") != std::string::npos, "RetroArch's folder was added (" + message + ")");
  check(installed_title == "retroarch:Star Courier|mgba:Lantern Knight",
        "the Emulators tab lists the saved game and the ROM-only game (" + installed_title + ")");
  check(hint.find("Lantern Knight.gba") != std::string::npos,
        "Play started the emulator's program with the game's ROM (" + hint + ")");
  check(title_running == "Running|true",
        "the ROM's button said Running while the launcher watched its emulator, then Play (" + title_running + ")");
}

const Registered kRegistered{{.name = "emulators", .fill = fill, .verify = verify}};

}  // namespace
}  // namespace pq::e2e
