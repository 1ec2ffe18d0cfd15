// test-labels: tools
// A velk killed outright (SIGKILL) at a random moment of a run leaves no
// process of its tree behind: the built binary, each front end with tools
// whose own children (a downloader's ffmpeg, an encoder wrapper's encoder, a
// tool check's helper) would otherwise live on, and the next run in the
// folder clears what the killed one staged.

#include "base/process_keeper.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/process.hpp"
#include "support/child_processes.hpp"
#include "support/test_support.hpp"

extern char** environ;

namespace velk {
namespace {

namespace fs = std::filesystem;
using testing::catches;
using testing::quote;
using testing::read_file;
using testing::ScopedEnv;
using testing::TempFolder;

const fs::path kVelkBinary = fs::path(VELK_BINARY_DIR) / "velk";

struct TreeProcess {
  int pid;
  int ppid;
  std::string name;
};

// The live (not zombie) processes whose environment holds `mark`: velk,
// its keeper, its tools and whatever they started.
std::vector<TreeProcess> tree_of(const std::string& mark) {
  std::vector<TreeProcess> out;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return out;
  while (dirent* e = ::readdir(proc)) {
    const std::string id = e->d_name;
    if (id.empty() || id.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string environment = read_file("/proc/" + id + "/environ");
    if (environment.find(std::string("\0", 1) + mark + '\0') == std::string::npos &&
        environment.rfind(mark + '\0', 0) != 0) {
      continue;
    }
    std::ifstream stat_file("/proc/" + id + "/stat");
    std::string stat;
    std::getline(stat_file, stat);
    const auto open = stat.find('(');
    const auto close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || stat.size() < close + 4)
      continue;
    if (stat[close + 2] == 'Z') continue;
    out.push_back({std::stoi(id), std::stoi(stat.substr(close + 4)),
                   stat.substr(open + 1, close - open - 1)});
  }
  ::closedir(proc);
  return out;
}

std::string describe(const std::vector<TreeProcess>& tree) {
  std::string s;
  for (const TreeProcess& p : tree) s += p.name + "(" + std::to_string(p.pid) + ") ";
  return s;
}

// Starts velk with the current environment, output into files of `dir`.
pid_t spawn_velk(const std::vector<std::string>& args, const fs::path& dir) {
  std::vector<std::string> argv = {kVelkBinary.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  return testing::spawn_logged(std::move(argv), dir);
}

bool wait_for(const std::function<bool()>& done, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// The leftovers of a run in `folder`: hidden program entries but the lock.
std::vector<std::string> staging_in(const fs::path& folder) {
  std::vector<std::string> out;
  for (const std::string& n : testing::names_if_present(folder)) {
    if (n.rfind(".velk-", 0) == 0 && n != ".velk-cli.lock") out.push_back(n);
  }
  return out;
}

// A closed terminal (SIGHUP) or SIGQUIT once killed serve and the desktop
// without their clean-up; both now end as on Ctrl-C, by exiting.
TEST(StopSignals, ServeAndTheDesktopEndByExitingOnHangupAndQuit) {
  TempFolder tmp;
  ScopedEnv platform("QT_QPA_PLATFORM", "offscreen");
  ScopedEnv state("VELK_STATE_DIR", (tmp / "state").string());
  struct Case {
    const char* name;
    std::vector<std::string> args;
  };
  const Case cases[] = {{"serve", {"serve", "--port", "0", "--root", (tmp / "root").string()}},
                        {"desktop", {}}};
  for (const Case& c : cases) {
    for (int sig : {SIGHUP, SIGQUIT}) {
      SCOPED_TRACE(std::string(c.name) + " " + std::to_string(sig));
      TempFolder logs;
      const pid_t pid = spawn_velk(c.args, logs.path());
      ASSERT_GT(pid, 0);
      const bool ready = wait_for([&] { return catches(pid, sig); }, std::chrono::seconds(60));
      if (ready) ::kill(pid, sig);
      if (!ready) ::kill(pid, SIGKILL);
      int status = 0;
      ::waitpid(pid, &status, 0);
      ASSERT_TRUE(ready) << read_file(logs / "stderr");
      EXPECT_TRUE(WIFEXITED(status))
          << "ended by signal " << WTERMSIG(status) << ": " << read_file(logs / "stderr");
    }
  }
}

// The keeper holds nothing of the program but its socket (no lock, no
// listening socket, no tool's pipe) and is out of reach of the terminal's
// signals to the program's group.
TEST(ProcessKeeper, HoldsOnlyItsSocketInAGroupOfItsOwn) {
  ASSERT_TRUE(run_tool("/bin/true", {}, CancelFlag(), std::chrono::seconds(10), 1024));
  const int keeper = platform::keeper_pid();
  ASSERT_GT(keeper, 0);
  EXPECT_EQ(::getpgid(keeper), keeper);
  // The keeper closes what it inherited just after the fork, on its own time.
  const std::string fds = "/proc/" + std::to_string(keeper) + "/fd";
  EXPECT_TRUE(
      wait_for([&] { return testing::names_in(fds).size() == 1; }, std::chrono::seconds(10)))
      << testing::names_in(fds).size() << " descriptors";
  // Started once for the whole run.
  ASSERT_TRUE(run_tool("/bin/true", {}, CancelFlag(), std::chrono::seconds(10), 1024));
  EXPECT_EQ(platform::keeper_pid(), keeper);
}

class KilledRun : public ::testing::Test {
 protected:
  // The clips and stand-in tools, made once for the suite.
  static void SetUpTestSuite() {
    if (!testing::have_tool("ffmpeg") || !testing::have_tool("ffprobe")) return;
    tmp_ = new TempFolder;
    const fs::path real_ffmpeg = testing::which("ffmpeg");
    // Long enough that no encode of it ends before the kill.
    clip_ = *tmp_ / "clip.mp4";
    short_ = *tmp_ / "short.mp4";
    for (const auto& [file, seconds] : {std::pair{clip_, "12"}, std::pair{short_, "0.4"}}) {
      testing::sh("ffmpeg -v error -nostdin -y -f lavfi -i testsrc2=size=1920x1080:rate=25 -t " +
                  std::string(seconds) + " -c:v libx264 -preset ultrafast -pix_fmt yuv420p " +
                  quote(file));
    }
    // Encodes (and conversions) run the real encoder as a child of a
    // shell, so the encoder is velk's grandchild; everything else goes
    // straight to the real tool.
    wrapper_ = testing::write_script(*tmp_ / "ffmpeg-wrapper",
                                     "case \"$*\" in *.velk-*) " + quote(real_ffmpeg) +
                                         " \"$@\"; exit $?;; esac\nexec " + quote(real_ffmpeg) +
                                         " \"$@\"\n");
    // A downloader that starts a real ffmpeg writing into its output folder.
    ytdlp_ = testing::write_script(
        *tmp_ / "yt-dlp",
        "case \"${1-}\" in --version) echo 2023.03.04; exit 0;; --help) echo Usage; exit 0;; esac\n"
        "dir=.; prev=; for a in \"$@\"; do [ \"$prev\" = --output ] && dir=\"${a%/*}\"; "
        "prev=\"$a\"; "
        "done\n" +
            quote(real_ffmpeg) +
            " -nostdin -v error -re -f lavfi -i testsrc2=size=320x240:rate=25 -t 1000 -y "
            "\"$dir/partial.mp4\"\n");
  }
  static void TearDownTestSuite() {
    delete tmp_;
    tmp_ = nullptr;
  }
  void SetUp() override {
    VELK_REQUIRE_TOOL("ffmpeg");
    VELK_REQUIRE_TOOL("ffprobe");
    ASSERT_TRUE(fs::exists(clip_) && fs::exists(short_));
  }

  // Runs velk with `args` under a fresh mark, waits until a grandchild of
  // its tools runs, kills velk with SIGKILL after a random pause, and
  // expects every process of its tree gone.
  void kill_mid_run(const std::vector<std::string>& args, const std::string& grandchild,
                    const std::function<void(const fs::path& logs)>& started = {}) {
    static std::mt19937 random(std::random_device{}());
    const std::string mark = "VELK_TREE_MARK=" + std::to_string(random());
    ScopedEnv marked("VELK_TREE_MARK", mark.substr(mark.find('=') + 1));
    TempFolder logs;
    const pid_t pid = spawn_velk(args, logs.path());
    ASSERT_GT(pid, 0);
    if (started) started(logs.path());
    const bool running = wait_for(
        [&] {
          for (const TreeProcess& p : tree_of(mark)) {
            if (p.name == grandchild && p.ppid != pid) return true;
          }
          return false;
        },
        std::chrono::seconds(60));
    std::this_thread::sleep_for(
        std::chrono::milliseconds(std::uniform_int_distribution<>(0, 250)(random)));
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    ASSERT_TRUE(running) << "no " << grandchild << " ran: " << read_file(logs / "stderr");
    const bool gone = wait_for([&] { return tree_of(mark).empty(); }, std::chrono::seconds(5));
    const std::vector<TreeProcess> left = tree_of(mark);
    for (const TreeProcess& p : left) ::kill(p.pid, SIGKILL);
    EXPECT_TRUE(gone) << "outlived the killed run: " << describe(left);
  }

  // A later conversion into `out` leaves only its own output there.
  void expect_next_run_clears(const fs::path& out) {
    TempFolder logs;
    const pid_t pid = spawn_velk({"convert", "--type", "video-to-mp4", "--input", short_.string(),
                                  "--out-dir", out.string(), "--json"},
                                 logs.path());
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << read_file(logs / "stdout");
    EXPECT_EQ(staging_in(out), std::vector<std::string>{})
        << ::testing::PrintToString(testing::names_in(out));
  }

  static inline TempFolder* tmp_ = nullptr;
  static inline fs::path clip_, short_, wrapper_, ytdlp_;
  TempFolder work_;
};

TEST_F(KilledRun, CommandLineRunsLeaveNothingRunningAndTheNextRunClearsTheirStaging) {
  ScopedEnv ffmpeg("VELK_FFMPEG", wrapper_.string());
  ScopedEnv ytdlp("VELK_YT-DLP", ytdlp_.string());
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* grandchild;
  };
  const fs::path out = work_ / "out";
  const Case cases[] = {
      {"download",
       {"download", "--url", "https://www.youtube.com/watch?v=abcdefghijk", "--out-dir",
        out.string()},
       "ffmpeg"},
      {"convert",
       {"convert", "--type", "video-to-mp4", "--input", clip_.string(), "--out-dir", out.string()},
       "ffmpeg"},
      {"batch",
       {"convert", "--type", "video-to-mp4", "--input", clip_.string(), "--input", clip_.string(),
        "--out-dir", out.string()},
       "ffmpeg"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = c.args;
    args.push_back("--json");
    kill_mid_run(args, c.grandchild);
    ASSERT_FALSE(staging_in(out).empty()) << "the killed run staged nothing";
    expect_next_run_clears(out);
  }
}

TEST_F(KilledRun, ServeWithAJobRunningLeavesNothingRunning) {
  VELK_REQUIRE_TOOL("curl");
  ScopedEnv ffmpeg("VELK_FFMPEG", wrapper_.string());
  const fs::path root = work_ / "root";
  kill_mid_run({"serve", "--port", "0", "--root", root.string()}, "ffmpeg",
               [&](const fs::path& logs) {
                 // The job: a conversion of the long clip, posted once serve listens.
                 const std::string banner = "VELK Zedodar Strale API http://127.0.0.1:";
                 int port = 0;
                 wait_for(
                     [&] {
                       const std::string err = read_file(logs / "stderr");
                       const auto at = err.find(banner);
                       if (at == std::string::npos || err.find('\n', at) == std::string::npos)
                         return false;
                       port = std::stoi(err.substr(at + banner.size()));
                       return true;
                     },
                     std::chrono::seconds(30));
                 ASSERT_GT(port, 0) << read_file(logs / "stderr");
                 ScopedEnv unmarked("VELK_TREE_MARK", std::nullopt);
                 ASSERT_EQ(testing::sh("curl -s -o /dev/null -F files=@" + quote(clip_) +
                                       " -F conversionType=video-to-mp4 http://127.0.0.1:" +
                                       std::to_string(port) + "/convert >/dev/null 2>&1 &"),
                           0);
               });
}

TEST_F(KilledRun, DesktopWithAToolRunningLeavesNothingRunning) {
  // The desktop checks its tools as it starts; this ffmpeg's check starts
  // a helper of its own and waits for it.
  const fs::path checker = testing::write_script(work_ / "ffmpeg-checker", "sleep 1000 &\nwait\n");
  ScopedEnv ffmpeg("VELK_FFMPEG", checker.string());
  ScopedEnv platform("QT_QPA_PLATFORM", "offscreen");
  ScopedEnv state("VELK_STATE_DIR", (work_ / "state").string());
  kill_mid_run({}, "sleep");
}

}  // namespace
}  // namespace velk
