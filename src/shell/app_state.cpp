/*
 * Flattens the form into one Options value by plain copying: texts go over as typed, with no
 * parsing or range check here. app_boot calls it last, after the colour config path and the
 * workers and retries texts are set, because the snapshot would otherwise miss them.
 */
#include "shell/app_state.hpp"

namespace velk::shell {

Options options_from_form(const AppState& s) {
  const FormRecord& f = s.form;
  Options o;
  // Follows form_mode, not active_mode; a mode other than Grid gives "Convert".
  o.tool = s.nav.form_mode == WorkflowMode::Grid ? "Grid" : "Convert";
  o.operation = std::string(conversion_kind_name(f.conversion_kind));
  o.codec = f.codec;
  o.crf = f.crf;
  o.width = f.width_text;
  o.height = f.height_text;
  o.fps = f.fps_text;
  o.first = f.first_frame_text;
  o.timecode = f.timecode;
  o.frame_number = f.frame_number;
  o.gif_fps = f.gif_fps_text;
  o.gif_loop = f.gif_loop;
  o.gif_quality = f.gif_quality;
  o.prores_profile = f.prores_profile;
  o.image_format = f.image_format;
  o.jpeg_quality = f.jpeg_quality_text;
  o.columns = f.columns_text;
  o.rows = f.rows_text;
  o.cell_width = f.cell_width_text;
  o.cell_height = f.cell_height_text;
  o.grid_sizing = f.grid_sizing_text;
  o.grid_background = f.grid_background_text;
  o.grid_filename = f.grid_filename;
  o.color_purpose = f.color_purpose;
  o.config = f.ocio_config_path;
  o.input_space = f.input_space_text;
  o.output_space = f.output_space_text;
  o.plane = f.plane_text;
  o.all_planes = f.all_planes;
  o.threshold = f.threshold_text;
  o.minimum = f.minimum_text;
  // Already text: app_boot turns a count of 2 into "2" first.
  o.workers = f.workers_text;
  o.retries = f.retries_text;
  o.quality = f.quality_text;
  return o;
}

}  // namespace velk::shell
