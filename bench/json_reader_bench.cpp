// The strict reader against nlohmann's parser on three documents: a 16 MiB
// state-like record, a 16 MiB flat array of integers and an 8 MiB
// ffprobe-shaped report (and, shown without a goal, a dense array of small
// integers). For each: the median of paired rounds of the parse
// time ratio (strict / nlohmann::json::parse; goal at most 1.0 on the flat
// array and the state), and the peak memory of one parse (resident growth of
// a forked child, input excluded) as a multiple of the input bytes (goal at
// most 8). Writing times of the state are printed beside them.
//
// Usage: json_reader_bench [runs]   (default 7)

#include <fmt/format.h>
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_reader.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using velk::json::Value;

constexpr std::size_t kTargetBytes = 16u << 20;

nlohmann::ordered_json library_item(std::size_t i) {
  nlohmann::ordered_json item;
  item["path"] = fmt::format("/home/artist/프로젝트/shots/sq{:03}/shot_{:04}/render_v{:03}.mp4",
                             i % 97, i, i % 13);
  if (i % 3 == 0) {
    item["source"] = nullptr;
  } else {
    item["source"] = fmt::format("/mnt/plates/sq{:03}/plate_{:04}.mov", i % 97, i);
  }
  item["created_at"] = 1'700'000'000u + i * 37;
  item["kind"] = i % 5 == 0 ? "directory" : "mp4";
  return item;
}

nlohmann::json preset_options(std::size_t i) {
  // A sorted-key value tree, as a saved preset's options are written.
  return {
      {"all_planes", false},
      {"cell_height", "360"},
      {"cell_width", "640"},
      {"codec", "H264"},
      {"color_purpose", "custom"},
      {"columns", "4"},
      {"config", nullptr},
      {"crf", 18 + i % 10},
      {"first", "1001"},
      {"fps", i % 2 ? "24" : "23.976"},
      {"frame_number", false},
      {"gif_fps", "15"},
      {"gif_loop", true},
      {"gif_quality", "Balanced"},
      {"grid_background", "black"},
      {"grid_filename", false},
      {"grid_sizing", "원본 기준"},
      {"height", ""},
      {"image_format", "Png"},
      {"input_space", "ACES - ACEScg"},
      {"jpeg_quality", "90"},
      {"minimum", "0.5"},
      {"operation", "Video"},
      {"output_space", "Output - Rec.709"},
      {"plane", "beauty"},
      {"prores_profile", 2},
      {"quality", "best"},
      {"retries", "1"},
      {"rows", "5"},
      {"threshold", 0.32 + static_cast<double>(i) * 1e-6},
      {"timecode", false},
      {"tool", "Convert"},
      {"version", 1},
      {"width", ""},
      {"workers", "2"},
  };
}

nlohmann::ordered_json make_state(std::size_t items) {
  nlohmann::ordered_json state;
  state["schema"] = 1;
  state["library"] = nlohmann::ordered_json::array();
  state["history"] = nlohmann::ordered_json::array();
  state["presets"] = nlohmann::ordered_json::array();
  for (std::size_t i = 0; i < items; ++i) state["library"].push_back(library_item(i));
  for (std::size_t i = 0; i < items / 2; ++i) state["history"].push_back(library_item(i + items));
  for (std::size_t i = 0; i < items / 50 + 1; ++i) {
    nlohmann::ordered_json preset;
    preset["name"] = fmt::format("프리셋 {}", i);
    preset["options"] = preset_options(i);
    state["presets"].push_back(std::move(preset));
  }
  nlohmann::ordered_json settings;
  settings["language"] = "ko";
  settings["theme"] = "pro-dark";
  settings["background_image"] = nullptr;
  settings["crf"] = 18;
  settings["output_dir"] = "/home/artist/출력";
  settings["ocio_config"] = nullptr;
  settings["workers"] = 2;
  settings["retries"] = 1;
  settings["auto_copy_gif"] = true;
  settings["error_reporting_enabled"] = false;
  state["settings"] = settings;
  state["library_undo"] = nullptr;
  return state;
}

// A typed read in the manner of the state reader: every record opened, every
// field converted, so the figure covers what a real client pays.
constexpr std::array<std::string_view, 4> kItemFields = {"path", "source", "created_at", "kind"};
constexpr std::array<std::string_view, 6> kStateFields = {"schema",  "library",  "history",
                                                          "presets", "settings", "library_undo"};

struct Item {
  std::string path;
  std::string source;
  std::uint64_t created_at = 0;
  std::string kind;
};

bool read_items(const Value* list, std::vector<Item>& out) {
  if (list == nullptr) return true;
  auto items = velk::json::get_array(*list);
  if (!items) return false;
  out.reserve(items->size());
  for (const Value& v : *items) {
    auto view = velk::json::StructView::open(v, "LibraryItem", kItemFields);
    if (!view) return false;
    auto path = view->require("path");
    auto created = view->require("created_at");
    auto kind = view->require("kind");
    if (!path || !created || !kind) return false;
    Item item;
    auto p = velk::json::get_string(**path);
    auto c = velk::json::get_u64(**created);
    auto k = velk::json::get_string(**kind);
    if (!p || !c || !k) return false;
    item.path = std::move(*p);
    item.created_at = *c;
    item.kind = std::move(*k);
    if (const Value* s = view->field("source"); s != nullptr && !s->is_null()) {
      auto st = velk::json::get_string(*s);
      if (!st) return false;
      item.source = std::move(*st);
    }
    out.push_back(std::move(item));
  }
  return true;
}

std::size_t typed_read(std::string_view text) {
  auto root = velk::json::parse(text);
  if (!root) return 0;
  auto state = velk::json::StructView::open(*root, "State", kStateFields);
  if (!state) return 0;
  std::vector<Item> library, history;
  if (!read_items(state->field("library"), library)) return 0;
  if (!read_items(state->field("history"), history)) return 0;
  std::size_t presets = 0;
  if (const Value* p = state->field("presets")) {
    for (const Value& preset : p->items()) {
      if (const Value* o = preset.find("options")) presets += to_nlohmann(*o).size();
    }
  }
  return library.size() + history.size() + presets;
}

// A flat array of counting integers, as a list of frame numbers or
// offsets is written: "[0,1,2,...]"; with `modulo`, the count restarts there.
std::string make_flat_array(std::size_t bytes, std::size_t modulo = 0) {
  std::string out = "[";
  out.reserve(bytes + 16);
  for (std::size_t i = 0; out.size() < bytes; ++i) {
    if (i > 0) out += ',';
    out += std::to_string(modulo == 0 ? i : i % modulo);
  }
  out += ']';
  return out;
}

// An ffprobe -show_streams -show_format -show_frames style report: many
// small objects of short keys, numbers as strings, a few nested tags.
std::string make_probe_report(std::size_t bytes) {
  nlohmann::ordered_json doc;
  doc["frames"] = nlohmann::ordered_json::array();
  for (std::size_t i = 0;; ++i) {
    nlohmann::ordered_json f;
    f["media_type"] = i % 3 == 0 ? "audio" : "video";
    f["stream_index"] = i % 3 == 0 ? 1 : 0;
    f["key_frame"] = i % 25 == 0 ? 1 : 0;
    f["pts"] = i * 512;
    f["pts_time"] = fmt::format("{:.6f}", static_cast<double>(i) * 0.04);
    f["pkt_dts"] = i * 512;
    f["best_effort_timestamp_time"] = fmt::format("{:.6f}", static_cast<double>(i) * 0.04);
    f["pkt_duration"] = 512;
    f["pkt_pos"] = std::to_string(48 + i * 4093);
    f["pkt_size"] = std::to_string(1000 + i % 3000);
    f["width"] = 1920;
    f["height"] = 1080;
    f["pix_fmt"] = "yuv420p";
    f["pict_type"] = i % 25 == 0 ? "I" : "P";
    f["side_data_list"] = {{{"side_data_type", "H.26[45] User Data Unregistered SEI message"}}};
    doc["frames"].push_back(std::move(f));
    if (i % 512 == 0 && doc.dump(4).size() >= bytes) break;
  }
  doc["format"] = {{"filename", "/mnt/plates/clip.mov"},
                   {"nb_streams", 2},
                   {"format_name", "mov,mp4,m4a,3gp,3g2,mj2"},
                   {"duration", "60.000000"},
                   {"tags", {{"major_brand", "qt  "}, {"encoder", "Lavf59.27.100"}}}};
  return doc.dump(4);
}

// Peak resident growth, in bytes, of running `f` once in a forked child.
long peak_growth(const std::function<void()>& f) {
  int fds[2];
  if (::pipe(fds) != 0) return -1;
  pid_t pid = ::fork();
  if (pid == 0) {
    auto field = [](const char* name) {
      std::ifstream in("/proc/self/status");
      std::string line;
      while (std::getline(in, line)) {
        if (line.rfind(name, 0) == 0) return std::atol(line.c_str() + std::strlen(name));
      }
      return -1L;
    };
    ::malloc_trim(0);  // what earlier rounds freed must not serve this parse unseen
    { std::ofstream("/proc/self/clear_refs") << "5"; }  // resets the high-water mark
    const long before = field("VmRSS:");
    f();
    const long grown = (field("VmHWM:") - before) * 1024;
    ssize_t w = ::write(fds[1], &grown, sizeof grown);
    ::_exit(w == sizeof grown ? 0 : 1);
  }
  ::close(fds[1]);
  long grown = -1;
  if (::read(fds[0], &grown, sizeof grown) != sizeof grown) grown = -1;
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return grown;
}

double median_of(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

template <class F>
double best_ms(int runs, F&& f) {
  double best = 1e300;
  for (int r = 0; r < runs; ++r) {
    auto t0 = Clock::now();
    f();
    double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    best = std::min(best, ms);
  }
  return best;
}

// Keeps the optimiser from dropping a result.
volatile std::size_t g_sink = 0;

}  // namespace

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;

  // Grow the document until its dump(2) text reaches 16 MiB.
  std::size_t items = 1000;
  std::string text = make_state(items).dump(2);
  items = items * kTargetBytes / text.size() + 1;
  nlohmann::ordered_json record = make_state(items);
  text = record.dump(2);
  double mib = static_cast<double>(text.size()) / (1u << 20);
  fmt::print("document: {} bytes ({:.2f} MiB), {} library items, dump(2) layout\n", text.size(),
             mib, items);

  // Correctness first: the strict tree prints back byte for byte.
  {
    auto v = velk::json::parse(text);
    if (!v) {
      fmt::print("strict parse failed: {}\n", v.error());
      return 1;
    }
    if (velk::json::to_ordered_json(*v).dump(2) != text) {
      fmt::print("round trip differs\n");
      return 1;
    }
  }

  // The readers take turns in every round, so that allocator state (heap
  // growth, the mmap threshold) weighs on each alike; each figure is the best.
  std::vector<std::function<void()>> readers = {
      [&] {
        auto v = velk::json::parse(text);
        g_sink = g_sink + (v ? v->items().size() + v->members().size() : 0);
      },
      [&] { g_sink = g_sink + nlohmann::json::parse(text).size(); },
      [&] { g_sink = g_sink + nlohmann::ordered_json::parse(text).size(); },
      [&] {
        auto v = velk::json::parse(text);
        if (v) g_sink = g_sink + velk::json::to_nlohmann(std::move(*v)).size();
      },
      [&] { g_sink = g_sink + typed_read(text); },
  };
  std::vector<double> best(readers.size(), 1e300);
  for (int r = 0; r < runs; ++r) {
    for (std::size_t i = 0; i < readers.size(); ++i)
      best[i] = std::min(best[i], best_ms(1, readers[i]));
  }
  double strict = best[0], nl = best[1], nl_ordered = best[2], strict_tree = best[3],
         strict_typed = best[4];

  nlohmann::json tree = nlohmann::json::parse(text);
  double dump_tree = best_ms(runs, [&] { g_sink = g_sink + tree.dump(2).size(); });
  double dump_record = best_ms(runs, [&] { g_sink = g_sink + record.dump(2).size(); });
  double dump_compact = best_ms(runs, [&] { g_sink = g_sink + record.dump().size(); });

  auto line = [&](std::string_view what, double ms) {
    fmt::print("  {:<52} {:9.2f} ms  {:8.1f} MiB/s\n", what, ms, mib / (ms / 1000.0));
  };
  fmt::print("reading (best of {} runs, parse and free):\n", runs);
  line("strict reader: velk::json::parse", strict);
  line("nlohmann::json::parse", nl);
  line("nlohmann::ordered_json::parse", nl_ordered);
  line("strict reader + to_nlohmann (value tree)", strict_tree);
  line("strict reader + typed records (state-style read)", strict_typed);
  fmt::print("writing (best of {} runs):\n", runs);
  line("nlohmann::json dump(2) (byte-ordered tree)", dump_tree);
  line("nlohmann::ordered_json dump(2) (field-ordered record)", dump_record);
  line("nlohmann::ordered_json dump() (compact)", dump_compact);

  // Paired rounds and peak memory on each document.
  struct Doc {
    std::string name;
    std::string text;
    bool speed_goal;
    bool memory_goal;
  };
  std::vector<Doc> docs;
  docs.push_back({"state-like record, 16 MiB", text, true, true});
  docs.push_back({"flat integer array, 16 MiB", make_flat_array(kTargetBytes), true, true});
  // The densest common case: about 3 bytes a value. Shown, not a goal.
  docs.push_back({"flat array of integers below 100, 16 MiB", make_flat_array(kTargetBytes, 100),
                  false, false});
  docs.push_back(
      {"ffprobe-shaped report, 8 MiB", make_probe_report(kTargetBytes / 2), false, true});
  bool met = true;
  fmt::print("\nstrict reader against nlohmann::json::parse (median of {} paired rounds):\n", runs);
  for (const Doc& d : docs) {
    const std::string& t = d.text;
    if (auto v = velk::json::parse(t);
        !v || velk::json::to_nlohmann(*v) != nlohmann::json::parse(t)) {
      fmt::print("{}: the strict tree differs from nlohmann's\n", d.name);
      return 1;
    }
    std::vector<double> ours_ms, theirs_ms, ratios;
    for (int r = 0; r < runs; ++r) {
      auto strict_parse = [&] {
        auto v = velk::json::parse(t);
        g_sink = g_sink + (v ? v->items().size() + v->members().size() : 0);
      };
      auto nl_parse = [&] { g_sink = g_sink + nlohmann::json::parse(t).size(); };
      double a = 0, b = 0;
      if (r % 2 == 0) {
        a = best_ms(1, strict_parse);
        b = best_ms(1, nl_parse);
      } else {
        b = best_ms(1, nl_parse);
        a = best_ms(1, strict_parse);
      }
      ours_ms.push_back(a);
      theirs_ms.push_back(b);
      ratios.push_back(a / b);
    }
    const double bytes = static_cast<double>(t.size());
    const double ours_mem = static_cast<double>(peak_growth([&] {
                              auto v = velk::json::parse(t);
                              g_sink = g_sink + (v ? 1 : 0);
                            })) /
                            bytes;
    const double theirs_mem = static_cast<double>(peak_growth(
                                  [&] { g_sink = g_sink + nlohmann::json::parse(t).size(); })) /
                              bytes;
    const double ratio = median_of(ratios);
    const bool speed_ok = !d.speed_goal || ratio <= 1.0;
    const bool mem_ok = ours_mem <= 8.0;
    met = met && speed_ok && (mem_ok || !d.memory_goal);
    fmt::print("  {} ({} bytes)\n", d.name, t.size());
    fmt::print("    time   strict {:8.2f} ms  nlohmann {:8.2f} ms  ratio {:.3f}{}\n",
               median_of(ours_ms), median_of(theirs_ms), ratio,
               d.speed_goal ? (speed_ok ? " (goal met)" : " (goal missed)") : "");
    fmt::print("    peak   strict {:6.2f}x input     nlohmann {:6.2f}x input{}\n", ours_mem,
               theirs_mem, d.memory_goal ? (mem_ok ? " (goal met)" : " (goal missed)") : "");
  }
  return met ? 0 : 2;
}
