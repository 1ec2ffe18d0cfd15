#pragma once
// The HTTP API's scrub operations: the proxy video and scrub atlas of a
// local file, and the cached 360p preview of an online reference with the
// atlas of that preview, each answered with the URLs under which the file
// routes serve them. Both run on the media job's thread and block it.

#include <string_view>

#include "base/json_reader.hpp"
#include "engine/process.hpp"
#include "http/api_jobs.hpp"
#include "http/api_state.hpp"
#include "previews/atlas_records.hpp"

namespace velk::http {

namespace msg {
inline constexpr std::string_view kReuseSourceNotServed =
    "HTTP reuseSource requires a source under output or dev-samples.";
}  // namespace msg

// Sets each segment's `url` to the file route of the atlas entry (the
// parent of `spritePath`) joined with its file name; returns the first
// segment's URL, or "" for an atlas without segments.
std::string fill_atlas_segment_urls(const ApiState& state, atlas::AtlasResult& result);

// "prepare-edit-proxy": the atlas of the body's "sourcePath" in
// output/edit-proxy-cache (kind "local", the canonical path as label), with
// the options read as atlas options; "reuseSource" JSON true needs a source
// the file routes serve (kReuseSourceNotServed). Answers the atlas result
// with its segment URLs plus "proxyUrl" and "spriteUrl". The tool search,
// the source's probe and a cached entry's proxy probe run side by side, so
// a repeated request costs about one ffprobe run.
ApiJobResult run_prepare_edit_proxy(const ApiState& state, const json::Value& body,
                                    const CancelFlag& cancel, const ProgressSender& progress);

// "prepare-youtube-preview": the reference preview of the body's "url" in
// output/youtube-preview-cache (the whole options passed on), then the atlas
// cut from its proxy (reuse_source forced, kind "youtube", the link as
// label). Answers the preview's result (its "metadata" in field order, a
// null "thumbnail" as "") with "sprite" (the atlas, segment URLs filled),
// "proxyUrl" (the preview route of its id) and "spriteUrl". The preview
// cache stays locked until the preview's answer is made.
ApiJobResult run_prepare_youtube_preview(const ApiState& state, const json::Value& body,
                                         const CancelFlag& cancel, const ProgressSender& progress);

}  // namespace velk::http
