#pragma once
// The look of record of the desktop. `gallery_view` is one page showing every
// element kind live and every style role in each of its statuses (drawn from
// the style records); the scene table names states of the real window (a
// function filling an AppState booted offline on a fixed clock) that
// `write_screens` renders through the root view and the reconciler at their
// sizes in the three themes, one PNG per (scene, theme, size). The program
// `ui_gallery` shows the gallery in a window, or with `--screens OUT_DIR`
// writes every picture. GUI thread only, after the QApplication exists.

#include <QImage>
#include <QSize>
#include <array>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "shell/app_state.hpp"
#include "shell/ui_element.hpp"

namespace velk::desktop {

namespace fs = std::filesystem;

// The three themes, by their setting names.
inline constexpr std::array<std::string_view, 3> kGalleryThemes = {"pro-dark", "dark", "light"};
inline constexpr QSize kWindowSize{1440, 900};
inline constexpr QSize kMinimumWindowSize{1040, 700};
// The gallery page is rendered whole: 1440 wide, as high as its content.
inline constexpr QSize kGallerySize{1440, 0};

// What the gallery page shows that the user can change.
struct GalleryState {
  std::string theme = "pro-dark";
  std::string input = "clip_0420.mov";
  bool checked = true;
  float slider = 0.3f;
  std::string pick = "h264";
  // Two offline states for the clip marker tiles: frames captured and time
  // in seconds; no frames and time in frames.
  std::shared_ptr<const shell::AppState> framed;
  std::shared_ptr<const shell::AppState> unframed;
};

// The gallery page for `g`, in a scrollable when `scrolling`.
shell::Element gallery_view(const GalleryState& g, bool scrolling = true);
// Applies a message a gallery control published (theme, input, check box,
// slider, pick list); anything else changes nothing.
void gallery_update(GalleryState& g, const shell::Message& m);
// A gallery state in `theme`, its tile states booted offline on the fixed clock.
GalleryState make_gallery_state(std::string theme);

// What a scene's fill function gets.
struct SceneContext {
  // A fresh folder for files the scene needs on disk; removed after the run.
  // Never shown: pictures must not depend on its name.
  fs::path work;
  // The state's clock reads this instant on every pass.
  shell::Clock::time_point now;
};

// One state of the window. Pictures go to <area>/<name>-<theme>.png, with
// "-<W>x<H>" appended when the scene has several sizes.
struct Scene {
  std::string area;
  std::string name;
  std::vector<QSize> sizes;
  std::function<void(shell::AppState&, const SceneContext&)> fill;
  // Every scrolling area shown at its end (what lies below the first screen).
  bool scrolled_to_end = false;
  // The view drawn in place of the root view, for the size drawn; none draws
  // the whole window.
  std::function<shell::Element(const shell::AppState&, QSize)> view;
  // The focus target given the keyboard focus before the picture is taken.
  std::string focus;
  // The key of a widget whose tooltip (the first at or under it) is shown the
  // way the pointer resting there shows it and drawn where it stands; empty:
  // none.
  std::string tooltip_of;
  // The key of a pick list drawn with its pop-up list open; empty: none.
  std::string open_list;
};

// Every scene, area by area. A new screen's pictures are a new area: a
// function returning its scenes, appended in screen_scenes().
const std::vector<Scene>& screen_scenes();
std::vector<Scene> root_scenes();
std::vector<Scene> settings_scenes();
std::vector<Scene> workflow_scenes();
std::vector<Scene> timeline_scenes();
std::vector<Scene> library_scenes();

// A state booted on offline services (no tool search, an in-memory state
// store under `ctx.work`, nothing saved, the clock at `ctx.now`), filled by
// `fill` when given.
std::unique_ptr<shell::AppState> scene_state(
    const SceneContext& ctx,
    const std::function<void(shell::AppState&, const SceneContext&)>& fill = {});

// A generated picture: a colour field with bars and a frame, different for
// each `seed`, as RGBA bytes with a fresh id. Deterministic.
shell::ImageHandle scene_picture(std::uint32_t width, std::uint32_t height, unsigned seed);

// Renders `view` in `theme` at `size` through the reconciler, after a second
// pass so responsive nodes see their laid-out size. A height of 0 takes the
// height the content wants at that width. `focus` names a focus target to
// give the keyboard focus first; `tooltip_of` the key of a widget whose
// tooltip joins the picture (Scene::tooltip_of), `open_list` the key of a
// pick list whose open pop-up does (Scene::open_list). The application takes
// the theme's palette, as the window gives it.
QImage render_view(const std::function<shell::Element()>& view, std::string_view theme, QSize size,
                   bool scrolled_to_end = false, std::string_view focus = {},
                   std::string_view tooltip_of = {}, std::string_view open_list = {});
// Renders a scene in its theme at `size`; `ctx.work` must exist.
QImage render_scene(const Scene& scene, std::string_view theme, QSize size,
                    const SceneContext& ctx);
// The file name of a scene's picture, relative to the output folder.
fs::path scene_file(const Scene& scene, std::string_view theme, QSize size);

// Writes the gallery (gallery/gallery-<theme>.png) and every scene whose area
// starts with `area_filter` (all when empty) under `out_dir`; one line per
// file to `log`. The number of files, or the first failure.
Result<std::size_t> write_screens(const fs::path& out_dir, std::string_view area_filter,
                                  const std::function<void(const std::string&)>& log);

// The program: no argument shows the gallery window; "--screens OUT_DIR
// [AREA]" writes the pictures. Returns the exit status.
int run_ui_gallery(int argc, char** argv);

}  // namespace velk::desktop
