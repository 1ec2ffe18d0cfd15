/*
 * Serves single preview frames by cutting them out of the atlas's segment pictures. A request
 * turns its time into a frame index, finds the segment that holds it, takes that segment's RGBA
 * picture from the caller's cache or reads and decodes the file, then copies one grid cell out.
 * The front of the cache's entries is the most recently used picture and eviction works from the
 * back. total_bytes has to equal the sum of the entries' bytes, so an insertion or eviction must
 * change both together. No lock is taken here, so calls sharing a cache must not overlap.
 */
#include "previews/scrub_tiles.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "base/file_ops.hpp"
#include "base/image_decoder.hpp"

namespace velk::previews {

namespace {

// Decodes `bytes` (a picture of any format the decoder recognises) to 8-bit
// RGBA after checking its header against the cache's limits.
Result<ScrubPicture> decode_segment(const std::string& bytes, const fs::path& path,
                                    ScrubTileCache& cache) {
  Result<image_decoder::Picture> opened =
      image_decoder::open_picture(bytes, path.string(), image_decoder::Readers::any);
  if (!opened) return fail(std::move(opened).error());
  const image_decoder::Header header = opened->header();
  // Must come before the casts below, which would turn a negative side into a huge unsigned one.
  if (header.width <= 0 || header.height <= 0 || header.channels <= 0)
    return fail(std::string("picture header gives no size"));
  const auto w = static_cast<std::uint64_t>(header.width);
  const auto h = static_cast<std::uint64_t>(header.height);
  // Both sides are below 2^31, so the product fits 64 bits.
  const std::uint64_t area = w * h;
  // An area below 2^62 keeps the multiplication by 4 within 64 bits, so the budget test compares a
  // true byte count.
  if (area >> 62) return fail(scrub_tile_text::kSizeError);
  const std::uint64_t needed = area * 4;
  if (needed > cache.byte_budget) return fail(scrub_tile_text::kMemoryLimit);

  // Room before the decode: at most one other segment stays.
  while (cache.entries.size() >= 2 ||
         (cache.entries.size() == 1 && cache.total_bytes + needed > cache.byte_budget)) {
    // Eviction happens before the remaining checks and the decode, so a failure after this point
    // leaves the cache smaller but its total still correct.
    cache.total_bytes -= cache.entries.back().bytes;
    cache.entries.pop_back();
  }

  if (w > kScrubDecodeSideLimit || h > kScrubDecodeSideLimit)
    return fail(scrub_tile_text::kDecoderSideLimit);
  const int channels = header.channels;
  // The decoded channels themselves are also bounded by the budget.
  if (area * static_cast<unsigned>(channels) > cache.byte_budget)
    return fail(scrub_tile_text::kMemoryLimit);
  ScrubPicture picture;
  picture.width = static_cast<std::uint32_t>(w);
  picture.height = static_cast<std::uint32_t>(h);
  // Four channels already match the output layout and decode straight into the result; other
  // counts need a second buffer and the widening loop below.
  if (channels == 4) {
    picture.pixels.resize(needed);
    if (Result<void> read = opened->read_uint8(4, picture.pixels.data()); !read)
      return fail(std::move(read).error());
    return picture;
  }
  std::vector<std::uint8_t> raw(static_cast<std::size_t>(area) * channels);
  if (Result<void> read = opened->read_uint8(channels, raw.data()); !read)
    return fail(std::move(read).error());
  picture.pixels.resize(needed);
  const std::size_t n = static_cast<std::size_t>(area);
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t* src = raw.data() + i * channels;
    std::uint8_t* dst = picture.pixels.data() + i * 4;
    // One or two channels are grey, repeated into red, green and blue; a second channel is alpha.
    // The pair (90, 128) becomes (90, 90, 90, 128).
    if (channels >= 3) {
      dst[0] = src[0];
      dst[1] = src[1];
      dst[2] = src[2];
    } else {
      dst[0] = dst[1] = dst[2] = src[0];
    }
    dst[3] = channels == 2 ? src[1] : 255;
  }
  return picture;
}

// Cells run row by row from the top left. With a 1600x900 picture, 5 columns, 5 rows and
// first_frame 25, frame 32 gives k = 7, so its 320x180 cell starts at x = 640, y = 180. The caller
// must have ruled out zero columns or rows and a frame before first_frame.
Result<std::optional<ScrubTile>> cut_tile(const ScrubPicture& picture, const atlas::Segment& seg,
                                          std::uint64_t frame, double interval) {
  constexpr std::uint64_t kU32Max = std::numeric_limits<std::uint32_t>::max();
  // With both counts within 32 bits, columns * rows below cannot overflow 64 bits.
  if (seg.columns > kU32Max) return fail(scrub_tile_text::kColumnError);
  if (seg.rows > kU32Max) return fail(scrub_tile_text::kRowError);
  const std::uint64_t W = picture.width;
  const std::uint64_t H = picture.height;
  if (W % seg.columns != 0 || H % seg.rows != 0) return fail(scrub_tile_text::kBadTileSize);
  const std::uint64_t tw = W / seg.columns;
  const std::uint64_t th = H / seg.rows;
  const std::uint64_t k = frame - seg.first_frame;
  if (W < seg.columns || H < seg.rows || k >= seg.columns * seg.rows)
    return fail(scrub_tile_text::kTileRange);
  const std::uint64_t x = std::min((k % seg.columns) * tw, W);
  const std::uint64_t y = std::min((k / seg.columns) * th, H);
  const std::uint64_t cw = std::min(W - x, tw);
  const std::uint64_t ch = std::min(H - y, th);
  ScrubTile tile;
  tile.frame = frame;
  // This is the frame's own grid time, which can differ from the time requested.
  tile.time = static_cast<double>(frame) * interval;
  tile.width = static_cast<std::uint32_t>(tw);
  tile.height = static_cast<std::uint32_t>(th);
  tile.pixels.resize(cw * ch * 4);
  for (std::uint64_t row = 0; row < ch; ++row) {
    // Source rows are W pixels apart, while the tile's rows are packed without gaps.
    const std::uint8_t* src = picture.pixels.data() + ((y + row) * W + x) * 4;
    std::copy(src, src + cw * 4, tile.pixels.data() + row * cw * 4);
  }
  return std::optional<ScrubTile>(std::move(tile));
}

}  // namespace

// Picks the nearest frame, not the one before: at interval 0.5, time 1.3 gives 2.6 and so frame 3,
// or frame 2 if there are only 3 frames. Negative times give frame 0.
std::optional<std::uint64_t> scrub_frame_at(double time, std::uint64_t frame_count,
                                            double interval) {
  if (!std::isfinite(time) || frame_count == 0 || !std::isfinite(interval) || !(interval > 0))
    return std::nullopt;
  const double q = std::round(std::max(time, 0.0) / interval);
  // 2^64 as a double: anything at or above saturates.
  constexpr double kTwo64 = 18446744073709551616.0;
  // A tiny interval can push q to infinity, and casting a value outside the 64-bit range is
  // undefined, so the test comes first.
  std::uint64_t frame =
      !(q < kTwo64) ? std::numeric_limits<std::uint64_t>::max() : static_cast<std::uint64_t>(q);
  return std::min(frame, frame_count - 1);
}

// An empty optional means only that memory_only was set and the segment is not cached; bad times,
// bad plans and cancellation are errors in both modes.
Result<std::optional<ScrubTile>> load_scrub_tile(ScrubTileCache& cache,
                                                 const atlas::AtlasResult& atlas, double time,
                                                 const CancelFlag& cancel, bool memory_only) {
  if (cancel.is_set()) return fail(process_text::kCancelled);
  const atlas::AtlasProfile& plan = atlas.plan;
  const auto frame = scrub_frame_at(time, plan.frame_count, plan.interval);
  if (!frame) return fail(scrub_tile_text::kBadTime);
  const auto seg = std::find_if(plan.segments.begin(), plan.segments.end(), [&](const auto& s) {
    // The first comparison guards the unsigned subtraction from wrapping.
    return s.first_frame <= *frame && *frame - s.first_frame < s.frame_count;
  });
  if (seg == plan.segments.end()) return fail(scrub_tile_text::kNoSegment);
  // Zero columns or rows would make cut_tile divide by zero.
  if (seg->file_name != atlas::segment_file_name(seg->index) || seg->columns == 0 || seg->rows == 0)
    return fail(scrub_tile_text::kBadSegment);
  if (!atlas.sprite_path.has_parent_path()) return fail(scrub_tile_text::kNoFolder);
  const fs::path path = atlas.sprite_path.parent_path() / seg->file_name;

  std::shared_ptr<const ScrubPicture> picture;
  const auto hit = std::find_if(cache.entries.begin(), cache.entries.end(),
                                [&](const auto& e) { return e.path == path; });
  if (hit != cache.entries.end()) {
    // Moves the entry to the front; total_bytes stays as it is because the same bytes go back in.
    ScrubTileCache::Entry entry = std::move(*hit);
    cache.entries.erase(hit);
    picture = entry.picture;
    cache.entries.push_front(std::move(entry));
  } else {
    if (memory_only) return std::optional<ScrubTile>();
    // One open without following a link; the size is known before a byte is read.
    auto read = file_ops::read_regular_bounded(path, kScrubSegmentFileLimit);
    if (!read) return fail(read.error());
    if (read->kind != file_ops::RegularReadKind::Read) return fail(scrub_tile_text::kBadFile);
    auto decoded = decode_segment(read->bytes, path, cache);
    if (!decoded) return fail(decoded.error());
    // A cancel during the decode is noticed only here, and the picture is dropped before it
    // reaches the cache.
    if (cancel.is_set()) return fail(process_text::kCancelled);
    const std::uint64_t bytes = decoded->pixels.size();
    if (bytes > cache.byte_budget) return fail(scrub_tile_text::kMemoryLimit);
    while (cache.total_bytes + bytes > cache.byte_budget && !cache.entries.empty()) {
      cache.total_bytes -= cache.entries.back().bytes;
      cache.entries.pop_back();
    }
    picture = std::make_shared<const ScrubPicture>(std::move(*decoded));
    cache.total_bytes += bytes;
    cache.entries.push_front({path, picture, bytes});
  }

  auto tile = cut_tile(*picture, *seg, *frame, plan.interval);
  if (!tile) return tile;
  // The picture stays cached even when the tile is discarded, so a later request can skip the
  // decode.
  if (cancel.is_set()) return fail(process_text::kCancelled);
  return tile;
}

Result<std::optional<ScrubTile>> cached_scrub_tile(ScrubTileCache& cache,
                                                   const atlas::AtlasResult& atlas, double time,
                                                   const CancelFlag& cancel) {
  return load_scrub_tile(cache, atlas, time, cancel, true);
}

Result<ScrubTile> load_or_decode_scrub_tile(ScrubTileCache& cache, const atlas::AtlasResult& atlas,
                                            double time, const CancelFlag& cancel) {
  auto got = load_scrub_tile(cache, atlas, time, cancel, false);
  if (!got) return fail(got.error());
  // With memory_only false a miss is decoded instead of reported as empty, so this only guards the
  // dereference below.
  if (!*got) return fail(scrub_tile_text::kNoCachedTile);
  return std::move(**got);
}

}  // namespace velk::previews
