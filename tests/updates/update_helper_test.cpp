// The update helper process mode and the desktop start-up gate, run through
// copies of the built executable placed where an operation would put them,
// and the restart acknowledgement.
#include "updates/update_helper.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/platform.hpp"
#include "support/test_support.hpp"
#include "updates/app_install.hpp"

namespace {

namespace fs = std::filesystem;
using namespace velk::updates;
using velk::platform::FileLock;
using velk::testing::quote;
using velk::testing::read_file;
using velk::testing::ScopedEnv;
using velk::testing::TempFolder;

// The built executable itself. Tests run it either from here or from a copy, because the place it
// runs from decides whether a plan is accepted.
const fs::path kVelk = fs::path(VELK_BINARY_DIR) / "velk";
const std::string kRefusal(install_text::kInstallUnsupported);

struct Ran {
  int status;
  std::string out;
  std::string err;
};

// Runs the program through the shell and returns once it has ended. `env` goes in unquoted so it
// can hold assignments or a whole `env -u ...` prefix; the program and its arguments are quoted,
// since the bundle paths contain spaces. Each run overwrites `out` and `err` in `scratch`, so both
// are read back before returning. Input comes from /dev/null, so a child that reads it sees the
// end at once instead of waiting.
Ran run(const std::string& env, const fs::path& program, const std::vector<std::string>& args,
        const fs::path& scratch) {
  std::string command = env + " " + quote(program);
  for (const std::string& a : args) command += " " + quote(a);
  const int status = velk::testing::sh(command + " >" + quote(scratch / "out") + " 2>" +
                                       quote(scratch / "err") + " </dev/null");
  return {status, read_file(scratch / "out"), read_file(scratch / "err")};
}

void write_file(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  velk::testing::write_file(p, bytes);
}

// A staged operation: the state's app-updates, an installed bundle and the
// helper copy of the executable in operations/op-t1.
class UpdateHelperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Resolved first, because every other path is built from it and goes into the plan as text; a
    // temporary folder reached through a link would otherwise leave that link in the plan.
    root_ = fs::canonical(tmp_.path());
    app_updates_ = root_ / "state" / "app-updates";
    operation_ = app_updates_ / "operations" / "op-t1";
    target_ = root_ / "Apps" / std::string(kAppBundleName);
    fs::create_directories(operation_);
    fs::create_directories(target_);
    fs::create_directories(root_ / "Apps" / ".velk-app-backup-1" / std::string(kAppBundleName));
    fs::copy_file(kVelk, operation_ / "helper");
    write_plan(operation_ / "plan.json", "install");
  }

  // Uses the members as they are at the time of the call, so a test can change `target_` and write
  // the plan again. The `operation` entry names `operation_` wherever the plan is put, which is
  // how the misplaced plans below come to disagree with their own folder. The token equals the
  // operation folder's name, op-t1.
  void write_plan(const fs::path& where, const std::string& action) {
    nlohmann::ordered_json plan = {
        {"schema", 1},
        {"state", app_updates_.string()},
        {"target", target_.string()},
        {"candidate", (root_ / "Apps" / ".velk-app-backup-1" / "VELK Zedodar.app").string()},
        {"operation", operation_.string()},
        {"previous_version", "2.0.7"},
        {"version", "2.0.8"},
        {"previous_sha256", "aa"},
        {"native_sha256", "bb"},
        {"action", action},
        {"parent_pid", 1},
        {"restart", false},
        {"token", "op-t1"}};
    write_file(where, plan.dump(2));
  }

  // Takes program and plan separately so that a test can pair them wrongly. The output files land
  // in `root_`, outside app-updates, and so add nothing to the operation folder.
  Ran helper(const fs::path& program, const fs::path& plan) {
    return run("", program, {"--apply-update-helper", plan.string()}, root_);
  }

  TempFolder tmp_;
  fs::path root_, app_updates_, operation_, target_;
};

// A failed operation still exits with 1 but leaves stderr empty: the outcome goes to stdout and to
// the two records. Only refusals that come before the operation starts use stderr.
TEST_F(UpdateHelperTest, ValidPlanIsRecordedAsFailedInBothRecords) {
  const Ran r = helper(operation_ / "helper", operation_ / "plan.json");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "");
  ASSERT_EQ(r.out.back(), '\n');
  EXPECT_EQ(r.out.find('\n'), r.out.size() - 1);  // one line
  const auto printed = nlohmann::json::parse(r.out);
  EXPECT_EQ(printed["status"], "failed");
  // Two messages joined by "; ". The first half depends on the plan's action, as the swap run in
  // the next test shows; the second half is the same for both.
  EXPECT_EQ(printed["error"], kRefusal + "; " + kRefusal);
  EXPECT_EQ(printed["backup"],
            (root_ / "Apps" / ".velk-app-backup-1" / "VELK Zedodar.app").string());

  const fs::path install_record = install_record_path(app_updates_, target_);
  const std::string result = read_file(operation_ / "result.json");
  // The two files must match byte for byte, while stdout is compared as parsed JSON, so its
  // one-line layout may differ from theirs.
  EXPECT_EQ(result, read_file(install_record));
  EXPECT_EQ(nlohmann::json::parse(result), printed);
}

TEST_F(UpdateHelperTest, PlanChecksAndTheLockComeBeforeAnyRecord) {
  // Both plans have the same content as the valid one; only the file name or the folder is wrong.
  write_plan(operation_ / "swap" / "plan.json", "install");
  write_plan(operation_ / "p.json", "install");
  struct Case {
    const char* what;
    fs::path program;
    fs::path plan;
    std::string err;
  };
  const std::string bad(helper_text::kBadHelperRecord);
  // The first three cases pair a readable plan with a wrong place or program and share one text.
  // The last has nothing to read and gives the system's own error text instead.
  const std::vector<Case> cases = {
      {"plan under another name", operation_ / "helper", operation_ / "p.json", bad},
      {"plan outside its operation folder", operation_ / "helper",
       operation_ / "swap" / "plan.json", bad},
      {"not the operation's helper", kVelk, operation_ / "plan.json", bad},
      {"no plan", operation_ / "helper", operation_ / "none" / "plan.json",
       velk::platform::os_error_text(ENOENT)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Ran r = helper(c.program, c.plan);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err + "\n");
  }
  {
    // Held by the test process while the helper runs as another one. The lock lies beside the
    // target bundle, not in the operation folder. The block ends before the swap run below, which
    // needs the lock free.
    FileLock holder;
    ASSERT_TRUE(FileLock::try_acquire(target_.parent_path() / std::string(kUpdateLockFile),
                                      FileLock::Mode::Exclusive, holder));
    const Ran r = helper(operation_ / "helper", operation_ / "plan.json");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, std::string(install_text::kLockBusy) + "\n");
  }
  // Has to be checked before the swap run, which passes the place checks and the lock and gets as
  // far as reporting a result.
  EXPECT_FALSE(fs::exists(operation_ / "result.json"));
  EXPECT_FALSE(fs::exists(install_record_path(app_updates_, target_)));

  write_plan(operation_ / "plan.json", "swap");
  const Ran swap = helper(operation_ / "helper", operation_ / "plan.json");
  EXPECT_EQ(nlohmann::json::parse(swap.out)["error"],
            std::string(helper_text::kBadSwapPlan) + "; " + kRefusal);

  // Exactly one plan path is accepted, so none and two both fail. The executable runs from its
  // build folder here, yet the text is about the missing plan: arguments are counted before the
  // program's place is looked at.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--apply-update-helper"},
        std::vector<std::string>{"--apply-update-helper", "a", "b"}}) {
    const Ran r = run("", kVelk, args, root_);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, std::string(helper_text::kPlanRequired) + "\n");
  }
}

TEST_F(UpdateHelperTest, StartUpGateHoldsTheDesktopWhileTheLockIsHeld) {
  const fs::path bundle = root_ / "X" / std::string(kAppBundleName);
  // Laid out like a real bundle, in a folder of its own, so the lock beside it is separate from
  // the one beside `target_`.
  const fs::path exe = bundle / "Contents" / "MacOS" / "velk";
  fs::create_directories(exe.parent_path());
  fs::copy_file(kVelk, exe);
  const fs::path lock_file = bundle.parent_path() / std::string(kUpdateLockFile);
  // Past the gate the desktop starts; without a display it stops with its
  // own error line, never the gate's text.
  const auto start = [&](const std::string& env) {
    return run("env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM " + env, exe, {}, root_);
  };
  // The status cannot tell the two outcomes apart, because a held start also exits with 1; the
  // error text decides.
  const auto passed_gate = [](const Ran& r) {
    return r.status == 1 && r.err.find("Error: ") != std::string::npos &&
           r.err.find(helper_text::kUpdateInProgress) == std::string::npos;
  };

  // No lock file: the start passes, and the test creates none.
  EXPECT_TRUE(passed_gate(start("")));
  // Checked before the test takes the lock itself, which may create the file: a start that finds
  // no lock must not leave one behind.
  EXPECT_FALSE(fs::exists(lock_file));

  FileLock holder;
  ASSERT_TRUE(FileLock::try_acquire(lock_file, FileLock::Mode::Exclusive, holder));
  const Ran held = start("");
  EXPECT_EQ(held.status, 1);
  EXPECT_EQ(held.err, std::string(helper_text::kUpdateInProgress) + "\n");

  // The application the operation restarts passes while its helper holds the lock.
  target_ = bundle;
  // Written again so that the plan's target is the bundle being started; the plan from SetUp names
  // the one in Apps.
  write_plan(operation_ / "plan.json", "install");
  const std::string ack =
      "VELK_UPDATE_ACK=" + quote(operation_ / "ready.json") + " VELK_UPDATE_TOKEN=op-t1";
  EXPECT_TRUE(passed_gate(start(ack)));
  // The same path with a token that is not the folder's name counts as an ordinary start and is
  // held.
  EXPECT_EQ(
      start("VELK_UPDATE_ACK=" + quote(operation_ / "ready.json") + " VELK_UPDATE_TOKEN=op-t2").err,
      std::string(helper_text::kUpdateInProgress) + "\n");
  holder.release();
  EXPECT_TRUE(passed_gate(start("")));
}

// Runs inside the test process, so the variables are set here and not on a command line. Inner
// scopes put the earlier value back when they end, which lets each step change one variable at a
// time.
TEST_F(UpdateHelperTest, RestartAcknowledgementWritesOnlyIntoItsOperationFolder) {
  ScopedEnv state("VELK_STATE_DIR", (root_ / "state").string());
  {
    // Without the variable this is an ordinary start: success, with nothing to acknowledge.
    ScopedEnv no_ack("VELK_UPDATE_ACK", std::nullopt);
    EXPECT_TRUE(verify_restarted_app());
  }
  ScopedEnv ack("VELK_UPDATE_ACK", (operation_ / "ready.json").string());
  {
    ScopedEnv no_token("VELK_UPDATE_TOKEN", std::nullopt);
    EXPECT_EQ(verify_restarted_app().error(), helper_text::kNoAckToken);
  }
  {
    ScopedEnv other("VELK_UPDATE_TOKEN", "op-t2");
    EXPECT_EQ(verify_restarted_app().error(), helper_text::kAckOtherUpdate);
  }
  ScopedEnv token("VELK_UPDATE_TOKEN", "op-t1");
  ASSERT_TRUE(verify_restarted_app());
  const auto record = nlohmann::ordered_json::parse(read_file(operation_ / "ready.json"));
  // The ordered parser keeps the order of the file, so the first key shows the order in which the
  // record was written.
  EXPECT_EQ(record.begin().key(), "token");
  EXPECT_EQ(record["token"], "op-t1");
  EXPECT_EQ(record["pid"], velk::platform::process_id());
  EXPECT_EQ(record["version"], "2.0.8");

  {
    // Folder and token are right here; the file name alone is wrong, as only ready.json is
    // accepted.
    ScopedEnv renamed("VELK_UPDATE_ACK", (operation_ / "ack.json").string());
    EXPECT_EQ(verify_restarted_app().error(), helper_text::kAckOtherUpdate);
  }
  // An operation folder that is a link would send the record elsewhere.
  const fs::path outside = root_ / "outside";
  fs::create_directories(outside);
  fs::create_directory_symlink(outside, app_updates_ / "operations" / "op-t3");
  // File name and token both fit op-t3, so neither of them explains the refusal. The empty folder
  // checked at the end shows that nothing was written through the link.
  ScopedEnv linked_ack("VELK_UPDATE_ACK",
                       (app_updates_ / "operations" / "op-t3" / "ready.json").string());
  ScopedEnv linked_token("VELK_UPDATE_TOKEN", "op-t3");
  EXPECT_EQ(verify_restarted_app().error(), helper_text::kAckOtherUpdate);
  EXPECT_TRUE(fs::is_empty(outside));
}

}  // namespace
