/*
 * Checks how a folder or file request becomes dialog settings and how the user's answer comes back
 * as a path, with fakes in place of real dialogs. The BuildFileDialog tests call build_file_dialog
 * directly, while the Pick tests run the pick functions as tasks on a runtime. ScriptedFileDialogs
 * is given its answer before the pick starts and records what it was asked to show. HeldDialogs
 * instead passes the completion callback to the test, which can then decide when the dialog ends.
 */
#include "folder_dialog/folder_dialog.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "fakes/scripted_file_dialogs.hpp"
#include "support/run_task.hpp"
#include "support/temp_dir.hpp"

namespace pq::folder_dialog {
namespace {

namespace fs = std::filesystem;
using platform::DialogAnswer;
using platform::KnownFolders;
using platform::PickKind;
using platform::ScriptedFileDialogs;
using Kind = DialogAnswer::Kind;

// The order is the given folder, then Documents if it exists, then the profile folder, then none.
// Only Documents is tested for existence; the other two are taken as they are.
TEST(BuildFileDialog, StartingFolderFallsBackFromGivenToDocumentsToProfile) {
  pq::testing::TempDir tmp;
  const fs::path docs = tmp.path() / "Documents";
  // Neither this folder nor the missing one is created on disk, so the cases that expect them
  // would fail if an existence check were added for the given folder or the profile.
  const fs::path profile = tmp.path() / "home";
  fs::create_directories(docs);
  const fs::path missing = tmp.path() / "gone" / "saves";

  struct Case {
    const char* name;
    std::optional<fs::path> given;
    KnownFolders known;
    std::optional<fs::path> expected;
  };
  const Case cases[] = {
      {"given folder wins", tmp.path(), {docs, profile}, tmp.path()},
      {"given folder is kept even when missing", missing, {docs, profile}, missing},
      {"documents when it exists", std::nullopt, {docs, profile}, docs},
      {"profile when documents was removed", std::nullopt, {tmp.path() / "NoDocs", profile}, profile},
      {"profile when the system names no documents", std::nullopt, {std::nullopt, profile}, profile},
      {"profile is not checked for existence", std::nullopt, {std::nullopt, missing}, missing},
      {"nothing known", std::nullopt, {}, std::nullopt},
  };
  for (const auto& c : cases) {
    // A fresh fake for each case keeps the known folders of one case out of the next.
    ScriptedFileDialogs dialogs;
    dialogs.set_known_folders(c.known);
    auto settings = build_file_dialog(dialogs, "Add a ROM folder", c.given);
    EXPECT_EQ(settings.start_folder, c.expected) << c.name;
    EXPECT_EQ(settings.title, "Add a ROM folder") << c.name;
  }
}

TEST(BuildFileDialog, ParentIsTheMainWindowOnlyWhileItIsOpen) {
  ScriptedFileDialogs dialogs;
  // Another window is open first, to show that the parent isn't simply whichever window exists.
  // The settings are built anew after each change, so they follow the main window as it opens and
  // closes.
  dialogs.open_window("login");
  EXPECT_EQ(build_file_dialog(dialogs, "t", std::nullopt).parent, std::nullopt);
  dialogs.open_window("main");
  EXPECT_EQ(build_file_dialog(dialogs, "t", std::nullopt).parent, std::optional<std::string>("main"));
  dialogs.close_window("main");
  EXPECT_EQ(build_file_dialog(dialogs, "t", std::nullopt).parent, std::nullopt);
}

// A file URL counts when its host is empty or localhost, in any letter case. Its path is
// percent-decoded, and query and fragment are dropped: "file:/games/a?x=1#frag" gives "/games/a".
// Another host, another scheme even on localhost, a relative path or an encoded NUL gives no path.
TEST(Pick, AnswersMapToAPathOrNone) {
  struct Case {
    DialogAnswer answer;
    std::optional<fs::path> expected;
  };
  const Case cases[] = {
      {{Kind::Cancelled, ""}, std::nullopt},
      {{Kind::Failed, "no display"}, std::nullopt},
      {{Kind::Path, "/games/My Game"}, fs::path("/games/My Game")},
      {{Kind::Url, "file:///games/My%20Game"}, fs::path("/games/My Game")},
      {{Kind::Url, "FILE://LocalHost/games/a"}, fs::path("/games/a")},
      {{Kind::Url, "file:/games/a?x=1#frag"}, fs::path("/games/a")},
      {{Kind::Url, "file://nas/share/game"}, std::nullopt},
      {{Kind::Url, "smb://nas/share/game"}, std::nullopt},
      {{Kind::Url, "sftp://localhost/games"}, std::nullopt},
      {{Kind::Url, "file:///games/a%00b"}, std::nullopt},
      {{Kind::Url, "file:relative"}, std::nullopt},
  };
  rt::Runtime runtime({.worker_threads = 2});
  for (const auto& c : cases) {
    ScriptedFileDialogs dialogs;
    dialogs.answer_next(c.answer);
    // Cancelling and failing both come back as no path, so a caller can't tell them apart from the
    // result.
    EXPECT_EQ(pq::testing::run_task(runtime, pick_folder(dialogs, {std::nullopt, "Add a game folder"})), c.expected)
        << c.answer.value;
  }
}

TEST(Pick, FolderAndFileDialogsGetTheirKindTitleAndFilter) {
  rt::Runtime runtime({.worker_threads = 2});
  ScriptedFileDialogs dialogs;
  dialogs.open_window("main");
  const fs::path start = "/data/emulators";
  // The answer is for the first pick. The results of the two later picks are ignored, since just
  // the settings they were shown with matter.
  dialogs.answer_next({Kind::Path, "/data/emulators/emu.exe"});
  auto emulator = pq::testing::run_task(
      runtime, pick_file(dialogs, {start, std::string(kTitleEmulatorApp), std::string(kApplicationsFilterName),
                                   kApplicationsFilterExtensions}));
  EXPECT_EQ(emulator, fs::path("/data/emulators/emu.exe"));
  // Extensions without a filter name add no filter.
  pq::testing::run_task(runtime, pick_file(dialogs, {std::nullopt, std::string(kTitleGameApp), std::nullopt, {"exe"}}));
  pq::testing::run_task(runtime, pick_folder(dialogs, {start, std::string(kTitleRomFolder)}));

  auto shown = dialogs.shown();
  // Fatal on purpose: the lines below index the list and would read past its end if a dialog were
  // missing.
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_EQ(shown[0].kind, PickKind::File);
  EXPECT_EQ(shown[0].settings.title, "Choose the emulator app");
  EXPECT_EQ(shown[0].settings.parent, std::optional<std::string>("main"));
  EXPECT_EQ(shown[0].settings.start_folder, start);
  // Also fatal, because the filter is dereferenced next.
  ASSERT_TRUE(shown[0].settings.filter);
  EXPECT_EQ(shown[0].settings.filter->name, "Applications");
  EXPECT_EQ(shown[0].settings.filter->extensions, (std::vector<std::string>{"exe", "bat", "cmd"}));
  EXPECT_EQ(shown[1].kind, PickKind::File);
  EXPECT_FALSE(shown[1].settings.filter);
  EXPECT_EQ(shown[2].kind, PickKind::Folder);
  EXPECT_FALSE(shown[2].settings.filter);
}

// Holds every dialog open until the test answers it from its own thread.
class HeldDialogs final : public platform::FileDialogs {
 public:
  bool window_exists(std::string_view) const override { return false; }
  KnownFolders known_folders() const override { return {}; }
  void show(PickKind, platform::DialogSettings, std::function<void(DialogAnswer)> done) override {
    // Returns at once without answering, which leaves the pick suspended. A promise can be
    // fulfilled just once, so one HeldDialogs serves a single dialog.
    opened.set_value(std::move(done));
  }
  std::promise<std::function<void(DialogAnswer)>> opened;
};

TEST(Pick, WaitingForTheUserHoldsNoWorker) {
  // With a single worker, a pick that blocked its thread would leave none for the second task, and
  // the test would hang at run_task.
  rt::Runtime runtime({.worker_threads = 1});
  HeldDialogs dialogs;
  auto answered = dialogs.opened.get_future();
  std::promise<std::optional<fs::path>> picked;
  // The references are parameters and not captures: parameters live in the coroutine frame,
  // whereas captures would be gone with the temporary lambda at the end of this statement, while
  // the task may still be running.
  runtime.spawn([](HeldDialogs& d, std::promise<std::optional<fs::path>>& out) -> rt::Task<void> {
    PickRequest request{std::nullopt, "Scan a folder for games"};
    out.set_value(co_await pick_folder(d, std::move(request)));
  }(dialogs, picked));
  // Blocks until show has been called, so the dialog is certainly open when the second task is
  // started.
  auto done = answered.get();
  // The one worker still runs other tasks while the dialog is open.
  auto other = []() -> rt::Task<int> { co_return 7; };
  EXPECT_EQ(pq::testing::run_task(runtime, other()), 7);
  // The answer comes from a thread that is not the runtime's, and the suspended pick must still
  // resume and deliver its path.
  std::thread user([&] { done({Kind::Path, "/games"}); });
  user.join();
  EXPECT_EQ(picked.get_future().get(), fs::path("/games"));
}

}  // namespace
}  // namespace pq::folder_dialog
