// The offline queue: its entries' exact JSON (tags, defaults, failures, key
// order), the replacement rules, removal, an unreadable file kept aside, and
// a file that survives the process being killed between appends.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "core/fs.hpp"
#include "framework/store.hpp"
#include "runtime/runtime.hpp"
#include "save_sync/queue/queue.hpp"
#include "save_sync/state.hpp"
#include "support/temp_dir.hpp"

// POSIX leaves this declaration to the program. The kill test copies the list, up to its null end,
// into the environment of the child it starts.
extern char** environ;

namespace pq::save_sync {
namespace {

// Writing goes through build_value, so the expected texts have their keys in byte order whatever
// order the input had. An error loses its position: the cut is made at the last " at line ", so
// the same words earlier in a message would stay.
std::string queue_read_write(std::string_view text) {
  auto r = json::from_text<QueueEntry>(text);
  if (!r.ok()) {
    std::string e = r.error();
    if (auto at = e.rfind(" at line "); at != std::string::npos) e.resize(at);
    return "error: " + e;
  }
  return json::to_compact(json::build_value(*r));
}

TEST(QueueEntryCodec, ReadsTheEntriesOfTheQueueFile) {
  struct Case {
    const char* input;
    const char* expected;
  };
  // A kind may be a name or its index in the list sync, backup, observe, playtime: 1 reads as
  // backup, 3 as playtime, and 4 is one past the end. A missing user_id or op_id becomes an empty
  // string, but a null op_id is refused, so missing and null are not the same here.
  const Case cases[] = {
      // The tag need not come first; an undeclared key is dropped.
      {R"({"user_id":"A","subject":"pylora:1","kind":"backup","note":1})",
       R"({"kind":"backup","subject":"pylora:1","user_id":"A"})"},
      {R"({"kind":"backup","subject":"s"})", R"({"kind":"backup","subject":"s","user_id":""})"},
      {R"({"user_id":"u","kind":"playtime","external_game_id":"g","seconds":61,"ended_at":"t"})",
       R"({"ended_at":"t","external_game_id":"g","kind":"playtime","op_id":"","seconds":61,"user_id":"u"})"},
      {R"({"user_id":"u","kind":3,"external_game_id":"g","seconds":1,"ended_at":"t","op_id":"o"})",
       R"({"ended_at":"t","external_game_id":"g","kind":"playtime","op_id":"o","seconds":1,"user_id":"u"})"},
      {R"({"user_id":"u","kind":1,"subject":"s"})", R"({"kind":"backup","subject":"s","user_id":"u"})"},
      {R"({"user_id":"u","kind":"sync","device_address":"d","device_label":"L","games":[]})",
       R"({"device_address":"d","device_label":"L","games":[],"kind":"sync","user_id":"u"})"},
      {R"({"user_id":"u","kind":"observe","subject":"s","os":"windows","observations":[]})",
       R"({"kind":"observe","observations":[],"os":"windows","subject":"s","user_id":"u"})"},
      {R"({"user_id":"u","kind":"Backup","subject":"s"})",
       "error: unknown variant `Backup`, expected one of `sync`, `backup`, `observe`, `playtime`"},
      {R"({"user_id":"u","subject":"s"})", "error: missing field `kind`"},
      {R"({"user_id":"u","kind":"backup","kind":"backup","subject":"s"})", "error: duplicate field `kind`"},
      {R"({"user_id":"u","kind":4,"subject":"s"})",
       "error: invalid value: integer `4`, expected variant index 0 <= i < 4"},
      {R"({"user_id":"u","kind":null,"subject":"s"})", "error: invalid type: null, expected variant identifier"},
      {R"({"user_id":"u","kind":"backup"})", "error: missing field `subject`"},
      {R"({"user_id":"u","kind":"playtime","external_game_id":"g","ended_at":"t"})", "error: missing field `seconds`"},
      {R"({"user_id":"u","kind":"playtime","external_game_id":"g","seconds":-5,"ended_at":"t"})",
       "error: invalid value: integer `-5`, expected u64"},
      {R"({"user_id":"u","kind":"playtime","external_game_id":"g","seconds":12.5,"ended_at":"t"})",
       "error: invalid type: floating point `12.5`, expected u64"},
      {R"({"user_id":"u","kind":"playtime","external_game_id":"g","seconds":1,"ended_at":"t","op_id":null})",
       "error: invalid type: null, expected a string"},
      {R"({"user_id":"u","user_id":"v","kind":"backup","subject":"s"})", "error: duplicate field `user_id`"},
      {R"(["u"])", "error: invalid type: sequence, expected struct QueueEntry"},
  };
  for (const auto& c : cases) EXPECT_EQ(queue_read_write(c.input), c.expected) << c.input;
}

TEST(QueueEntryCodec, VariantsInArrayFormNameTheirLength) {
  struct Case {
    std::string got;
    const char* expected;
  };
  // Generic because each case reads another type. The position stays in these messages: ["g",1] is
  // seven characters long and fails at its closing bracket, hence column 7. A read that succeeds
  // gives "ok", which matches no expected text.
  auto err = [](auto r) { return r.ok() ? std::string("ok") : r.error(); };
  const Case cases[] = {
      {err(json::from_text<QueuedBackup>("[]")),
       "invalid length 0, expected struct variant QueuedOp::Backup with 1 element at line 1 column 2"},
      {err(json::from_text<QueuedPlaytime>(R"(["g",1])")),
       "invalid length 2, expected struct variant QueuedOp::Playtime with 4 elements at line 1 column 7"},
      {err(json::from_text<QueuedPlaytime>(R"({"seconds":1})")),
       "missing field `external_game_id` at line 1 column 13"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.expected);
}

TEST(QueueEntryCodec, QueueStateAndPlaytimeBody) {
  for (const char* empty : {"{}", R"({"operations":[]})", "[]", R"({"other":1})"}) {
    auto q = json::from_text<QueueState>(empty);
    // The ASSERT stops before q-> is used on a failed read. The message after << is evaluated only
    // on failure, so error() is not called on a good result.
    ASSERT_TRUE(q.ok()) << empty << ": " << q.error();
    EXPECT_TRUE(q->operations.empty());
  }
  // One bad entry fails the whole queue.
  EXPECT_FALSE(json::from_text<QueueState>(R"({"operations":[{"kind":"backup","subject":"s"},{"subject":"t"}]})").ok());
  PlaytimeReportBody body{.seconds = 3600, .ended_at = "2026-01-01T00:00:00Z", .op_id = "o"};
  EXPECT_EQ(json::to_compact(json::build_value(body)),
            R"({"ended_at":"2026-01-01T00:00:00Z","op_id":"o","seconds":3600})");
}

TEST(QueueEntryCodec, EntriesCompareByTheirWrittenValues) {
  auto a = json::from_text<QueueEntry>(R"({"user_id":"u","kind":"backup","subject":"s"})");
  auto b = json::from_text<QueueEntry>(R"({"subject":"s","kind":"backup","user_id":"u"})");
  ASSERT_TRUE(a.ok() && b.ok());
  // The two inputs differ in key order alone. Comparing the built values shows that the order in
  // which an entry was written does not make it another entry.
  EXPECT_EQ(json::build_value(*a), json::build_value(*b));
}

QueuedOp backup(std::string subject) { return QueuedOp{QueuedBackup{std::move(subject)}}; }
// The address and the empty game list are fixed, so two of these differ by label alone. That lets
// a test see which of two syncs stayed in the queue.
QueuedOp sync(std::string label) { return QueuedOp{SyncRequest{"addr", std::move(label), {}}}; }
QueuedOp observe(std::string subject) { return QueuedOp{ObserveRequest{std::move(subject), "windows", {}}}; }

// Each entry as "user:kind:detail".
std::vector<std::string> names(const std::vector<QueueEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) {
    std::string detail;
    std::visit(
        [&](const auto& op) {
          using T = std::decay_t<decltype(op)>;
          // if constexpr is needed, not a plain if: the branch is compiled for each variant, and
          // the others need not have a device_label.
          if constexpr (std::is_same_v<T, SyncRequest>) detail = "sync:" + op.device_label;
          if constexpr (std::is_same_v<T, QueuedBackup>) detail = "backup:" + op.subject;
          if constexpr (std::is_same_v<T, ObserveRequest>) detail = "observe:" + op.subject;
          if constexpr (std::is_same_v<T, QueuedPlaytime>) detail = "playtime:" + op.external_game_id;
        },
        e.op.value);
    out.push_back(e.user_id + ":" + detail);
  }
  return out;
}

TEST(SaveQueue, AppendsReplaceWhatTheySupersede) {
  pq::testing::TempDir dir;
  rt::Runtime runtime;
  struct Step {
    std::optional<std::string> user;
    QueuedOp op;
  };
  struct Case {
    std::vector<Step> steps;
    std::vector<std::string> left;
  };
  // A backup replaces the one with the same user and subject, a sync replaces the user's earlier
  // sync whatever its label, and observes pile up. The replaced entry gives up its place: A:s1,
  // B:s1, A:s1 leaves B first and A last.
  const Case cases[] = {
      {{{"A", backup("s1")}, {"A", backup("s1")}}, {"A:backup:s1"}},
      {{{"A", backup("s1")}, {"A", backup("s2")}}, {"A:backup:s1", "A:backup:s2"}},
      {{{"A", backup("s1")}, {"B", backup("s1")}, {"A", backup("s1")}}, {"B:backup:s1", "A:backup:s1"}},
      {{{"A", sync("old")}, {"B", sync("b")}, {"A", backup("s")}, {"A", sync("new")}},
       {"B:sync:b", "A:backup:s", "A:sync:new"}},
      {{{"A", observe("s")}, {"A", observe("s")}}, {"A:observe:s", "A:observe:s"}},
      {{{std::nullopt, backup("s")}}, {}},  // nobody signed in: nothing queued
  };
  int n = 0;
  for (const auto& c : cases) {
    // Each case gets its own file (q0.json, q1.json and so on), so no entries carry over from the
    // case before.
    auto path = dir / ("q" + std::to_string(n++) + ".json");
    SaveSyncState state;
    SaveQueue queue(fw::Store::open(path, runtime));
    // The first queue is still open when the file is read again below, so an append must not wait
    // for the queue's destructor to become readable.
    for (const auto& s : c.steps) queue.enqueue_save_operation(s.user, s.op);
    // Read back through a fresh store: what the file holds.
    SaveQueue reread(fw::Store::open(path, runtime));
    EXPECT_EQ(names(reread.queued_operations()), c.left) << path;
  }
}

TEST(SaveQueue, RemovesEveryEqualEntry) {
  pq::testing::TempDir dir;
  rt::Runtime runtime;
  SaveSyncState state;
  SaveQueue queue(fw::Store::open(dir / "q.json", runtime));
  queue.enqueue_save_operation("A", observe("s"));
  queue.enqueue_save_operation("A", backup("x"));
  queue.enqueue_save_operation("A", observe("s"));
  // The entry is built afresh, so it can match only by value. Both observes go in one call, and
  // the backup between them stays.
  queue.remove_queued_operation(QueueEntry{"A", observe("s")});
  EXPECT_EQ(names(queue.queued_operations()), (std::vector<std::string>{"A:backup:x"}));
  queue.remove_queued_operation(QueueEntry{"B", backup("x")});  // no equal entry: nothing changes
  EXPECT_EQ(names(queue.queued_operations()), (std::vector<std::string>{"A:backup:x"}));
}

TEST(SaveQueue, AnUnreadableQueueIsKeptAsideAndTheNextAppendLosesNothing) {
  pq::testing::TempDir dir;
  rt::Runtime runtime;
  auto path = dir / "save-sync-queue.json";
  // The play-time entry lacks "seconds", so the whole queue does not read.
  const std::string original = R"({"operations":{"operations":[{"user_id":"A","kind":"backup","subject":"s1"},)"
                               R"({"user_id":"A","kind":"playtime","external_game_id":"g","ended_at":"t"}]}})";
  // The stream is a temporary, closed at the end of this statement. The text is therefore written
  // out before the store opens the file.
  std::ofstream(path) << original;
  SaveSyncState state;
  SaveQueue queue(fw::Store::open(path, runtime));
  EXPECT_TRUE(queue.queued_operations().empty());
  queue.enqueue_save_operation("A", backup("s2"));
  EXPECT_EQ(names(queue.queued_operations()), (std::vector<std::string>{"A:backup:s2"}));

  std::vector<std::filesystem::path> kept;
  for (const auto& e : std::filesystem::directory_iterator(dir.path()))
    if (e.path().filename().string().starts_with("save-sync-queue.json.unreadable-")) kept.push_back(e.path());
  // ASSERT, because the next line indexes kept[0].
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(read_file(kept[0]).value(), original);

  // Each later failure keeps its own copy, and only the newest three stay.
  for (int i = 0; i < 3; ++i) {
    std::ofstream(path) << original;
    // These rounds never append, so opening and reading must be enough to put a copy aside. One
    // copy from above and three from here make four, of which three may remain. The copies need
    // distinct names even when made in quick succession.
    SaveQueue again(fw::Store::open(path, runtime));
    EXPECT_TRUE(again.queued_operations().empty());
  }
  kept.clear();
  for (const auto& e : std::filesystem::directory_iterator(dir.path()))
    if (e.path().filename().string().starts_with("save-sync-queue.json.unreadable-")) kept.push_back(e.path());
  EXPECT_EQ(kept.size(), 3u);
}

TEST(SaveQueue, WrongKindsOfValueReadAsEmpty) {
  pq::testing::TempDir dir;
  rt::Runtime runtime;
  // The first two values are not objects at all. The third is an empty object, which QueueState
  // accepts as a queue with no operations. In each round the append must leave exactly the new
  // entry.
  for (const char* held : {R"({"operations":5})", R"({"operations":"x"})", R"({"operations":{}})"}) {
    auto path = dir / "q.json";
    std::ofstream(path) << held;
    SaveSyncState state;
    SaveQueue queue(fw::Store::open(path, runtime));
    queue.enqueue_save_operation("A", backup("s"));
    EXPECT_EQ(names(queue.queued_operations()), (std::vector<std::string>{"A:backup:s"})) << held;
    std::filesystem::remove(path);
  }
}

// The child half of the kill test: appends backups s0, s1, ... until killed.
TEST(SaveQueueKill, ChildAppendsUntilKilled) {
  // The variable is the switch between the two uses of this test. In an ordinary run it is unset
  // and the test skips; without that check the endless loop below would hang the run.
  const char* file = std::getenv("PQ_QUEUE_KILL_FILE");
  if (!file) GTEST_SKIP() << "runs as the child of SaveQueue.KilledWhileAppending";
  rt::Runtime runtime;
  SaveSyncState state;
  SaveQueue queue(fw::Store::open(file, runtime));
  // Each subject is new, so no append replaces an earlier one and the file grows in order. The
  // parent's check of s0, s1, s2 depends on this.
  for (int i = 0;; ++i) queue.enqueue_save_operation("A", backup("s" + std::to_string(i)));
}

TEST(SaveQueue, KilledWhileAppendingLeavesAPrefixThatReads) {
  pq::testing::TempDir dir;
  auto path = dir / "save-sync-queue.json";
  std::string env = "PQ_QUEUE_KILL_FILE=" + path.string();
  // The child is this same test binary, found through Linux's /proc, with a filter that selects
  // the appending test.
  std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  std::string filter = "--gtest_filter=SaveQueueKill.ChildAppendsUntilKilled";
  // argv and envp hold pointers into self, filter and env, so those strings must stay alive and
  // unchanged until the spawn. Both arrays end with a null pointer, as posix_spawn requires.
  char* argv[] = {self.data(), filter.data(), nullptr};
  std::vector<char*> envp;
  for (char** e = environ; *e; ++e) envp.push_back(*e);
  envp.push_back(env.data());
  envp.push_back(nullptr);
  pid_t child = 0;
  // This must be an ASSERT. After a failed spawn child could still be 0, and kill(0, SIGKILL)
  // signals the caller's whole process group, the test runner included.
  ASSERT_EQ(posix_spawn(&child, self.c_str(), nullptr, nullptr, argv, envp.data()), 0);
  // Let it get well into its appends, then kill it without warning.
  for (int i = 0; i < 500 && !std::filesystem::exists(path); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The loop above waits at most 500 times 10 ms, about five seconds, for the file to appear. This
  // extra pause gives the child time for more appends.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  // Fails if the child ended by itself, for example by skipping, since then nothing was
  // interrupted.
  ASSERT_TRUE(WIFSIGNALED(status));

  rt::Runtime runtime;
  auto text = read_file(path);
  ASSERT_TRUE(text.ok());
  // The raw text is parsed before the queue opens the file, because the queue answers an
  // unreadable file with an empty list. A torn write thus shows up here together with its text.
  auto parsed = json::parse(*text);
  ASSERT_TRUE(parsed.ok()) << *text;
  SaveSyncState state;
  SaveQueue queue(fw::Store::open(path, runtime));
  auto entries = queue.queued_operations();
  ASSERT_FALSE(entries.empty());
  // Entry i must be exactly s followed by i, so a gap, a repeat or a changed order fails. How many
  // entries the child managed is left open, apart from there being at least one.
  for (std::size_t i = 0; i < entries.size(); ++i)
    EXPECT_EQ(names({entries[i]}), (std::vector<std::string>{"A:backup:s" + std::to_string(i)}));
}

}  // namespace
}  // namespace pq::save_sync
