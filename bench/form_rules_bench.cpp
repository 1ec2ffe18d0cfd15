// Times can_start_job, which the views call on every pass, on fake services
// over a temporary folder: the Convert screen with one probed input and an
// automatic single-file name (one folder look-up and one name look-up), and
// the Grid screen with 100 probed inputs.
// Goals: Convert <= 20 us median, Grid with 100 inputs <= 40 us median.
//
// Usage: form_rules_bench [rounds]   (default 15; the median round counts)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "shell/app_boot.hpp"
#include "shell/form_rules.hpp"
#include "shell/shell_services.hpp"

namespace {

using namespace velk::shell;
using Clock = std::chrono::steady_clock;

std::unique_ptr<AppState> fake_state() {
  ShellServices s = default_services();
  s.resolve_tools = [] {
    return velk::Result<velk::tools::ToolPaths>(velk::tools::ToolPaths{"/t/ffmpeg", "/t/ffprobe"});
  };
  s.state_dir = [] { return fs::path("/nonexistent"); };
  s.load_state = [](const fs::path&) -> velk::Result<velk::state::StateStore> {
    return velk::fail("no store");
  };
  s.find_ocio_config = [] { return fs::path("/ocio/config.ocio"); };
  s.read_ocio_colorspaces = [](const fs::path&) {
    return velk::Result<std::vector<velk::OcioColorSpace>>(std::vector<velk::OcioColorSpace>{});
  };
  s.getenv = [](const char*) { return std::optional<std::string>{}; };
  return app_boot(std::make_shared<const ShellServices>(std::move(s))).state;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Microseconds per call over `n` calls; false answers are counted in `off`.
double us_per_call(const AppState& s, int n, int& off) {
  const auto t = Clock::now();
  for (int i = 0; i < n; ++i) off += can_start_job(s) ? 0 : 1;
  return std::chrono::duration<double, std::micro>(Clock::now() - t).count() / n;
}

velk::MediaInfo probed(const fs::path& p) {
  velk::MediaInfo m;
  m.path = p;
  m.duration = 10;
  m.width = 1920;
  m.height = 1080;
  return m;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
  const fs::path root =
      fs::temp_directory_path() / ("form_rules_bench_" + std::to_string(::getpid()));
  fs::create_directories(root / "Halvorix_Converted");

  auto convert = fake_state();
  convert->form.inputs = {InputItem{root / "shot.mov"}};
  convert->preview.reference_editor_media = probed(root / "shot.mov");

  auto grid = fake_state();
  grid->nav.tab = Tab::Grid;
  for (int i = 0; i < 100; ++i) {
    const fs::path p = root / ("in" + std::to_string(i) + ".mov");
    grid->form.inputs.push_back(InputItem{p});
    grid->preview.input_thumbnails[p] = Thumbnail{"", std::nullopt, probed(p)};
  }

  int off = 0;
  std::vector<double> convert_us, grid_us;
  for (int r = 0; r < rounds; ++r) {
    convert_us.push_back(us_per_call(*convert, 2000, off));
    grid_us.push_back(us_per_call(*grid, 2000, off));
  }
  fs::remove_all(root);
  if (off != 0) {
    std::fprintf(stderr, "can_start_job answered false %d times\n", off);
    return 1;
  }
  std::printf("Convert, one input, automatic name  %8.3f us   goal <= 20 us\n", median(convert_us));
  std::printf("Grid, 100 inputs                    %8.3f us   goal <= 40 us\n", median(grid_us));
  return 0;
}
