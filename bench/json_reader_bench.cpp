// Reads and writes a 16 MiB state-like document with the strict reader and
// with nlohmann's parser, and prints the times and the ratio of the strict
// reader's parse time to nlohmann::json::parse's (goal: at most 1.0).
//
// Usage: json_reader_bench [runs]   (default 7; each figure is the best run)

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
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
    for (const Value& preset : p->items) {
      if (const Value* o = preset.find("options")) presets += to_nlohmann(*o).size();
    }
  }
  return library.size() + history.size() + presets;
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
        g_sink = g_sink + (v ? v->items.size() + v->members.size() : 0);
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
  double ratio = strict / nl;
  fmt::print("ratio strict parse / nlohmann::json::parse = {:.3f} ({})\n", ratio,
             ratio <= 1.0 ? "goal met" : "goal missed");
  return ratio <= 1.0 ? 0 : 2;
}
