#pragma once
// View tests of the Reference screen: a booted state on the Reference tab
// with tools found and an existing output folder, and the steps that make a
// link valid and a segment's edit preview ready.

#include <string>

#include "shell/app_state.hpp"
#include "support/test_support.hpp"
#include "support/view_fixture.hpp"

namespace velk::testing {

inline const std::string kReferenceLink = "https://www.youtube.com/watch?v=dQw4w9WgXcQ";

struct ReferenceFixture : ViewFixture {
  TempFolder out;

  ReferenceFixture() {
    s().nav.tab = shell::Tab::Reference;
    s().nav.active_mode = shell::WorkflowMode::Reference;
    s().tools.tool_paths = tools::ToolPaths{"/usr/bin/ffmpeg", "/usr/bin/ffprobe"};
    s().form.explicit_output_dir = out.path();
  }
  // A valid link in the field, looked up by the preview.
  void link(const std::string& text = kReferenceLink) {
    s().form.reference_link_text = text;
    s().preview.reference_preview.link_text = text;
  }
  // Segment mode with the edit source of the link in the field probed.
  void ready(double duration = 12) {
    link();
    s().form.reference_output_mode = 1;
    MediaInfo media;
    media.path = "/cache/reference/proxy.mp4";
    media.duration = duration;
    media.fps = 24;
    media.width = 1280;
    media.height = 720;
    s().preview.reference_editor_media = media;
  }
};

}  // namespace velk::testing
