/*
 * Opens pictures and reads their pixels by forwarding to a function table in a shared object that
 * is embedded in the program and loaded on first use. open_picture takes the table from plugin(),
 * has it open the bytes and wraps the returned reader in a Picture, which owns it and closes it
 * through the same table. Error texts come back through the collect callback; an empty one is
 * replaced by a fixed message.
 */
#include "base/image_decoder.hpp"

#include <mutex>
#include <utility>

#include "base/image_plugin.hpp"
#include "base/platform.hpp"

// The image library's shared object, embedded in the program at build time
// (its bytes lie between these two symbols).
extern "C" const unsigned char velk_image_plugin_start[];
extern "C" const unsigned char velk_image_plugin_end[];

namespace velk::image_decoder {

namespace {

constexpr std::string_view kHeaderUnreadable = "could not read the picture header";
constexpr std::string_view kPixelsUnreadable = "could not read the picture's pixels";

struct Plugin {
  const VelkImagePluginTable* table = nullptr;
  std::string error;
};

// Loaded once for the process, on the first call; never unloaded.
const Plugin& plugin() {
  // The initialiser runs once even if several threads make the first call, and its result is kept,
  // a failure included: a failed load is not tried again.
  static const Plugin loaded = [] {
    Plugin p;
    const std::string_view image(
        reinterpret_cast<const char*>(velk_image_plugin_start),
        static_cast<std::size_t>(velk_image_plugin_end - velk_image_plugin_start));
    Result<void*> library = platform::load_library_image(image, "velk-image-decoder");
    if (!library) {
      p.error = "the picture decoder could not be loaded: " + library.error();
      return p;
    }
    auto entry = reinterpret_cast<VelkImagePluginEntry>(
        platform::library_symbol(*library, image_plugin::kEntrySymbol));
    const VelkImagePluginTable* table = entry ? entry() : nullptr;
    // The version is compared before any function pointer is taken from the table, since another
    // version may lay the table out differently.
    if (!table || table->version != image_plugin::kVersion) {
      p.error = "the picture decoder could not be loaded: it does not match this program";
      return p;
    }
    p.table = table;
    return p;
  }();
  return loaded;
}

// The length is passed on because the text has no terminating zero.
void collect(void* context, const char* text, std::size_t length) {
  static_cast<std::string*>(context)->assign(text, length);
}

}  // namespace

Picture::Picture(Picture&& other) noexcept
    : reader_(std::exchange(other.reader_, nullptr)), header_(other.header_) {}

Picture& Picture::operator=(Picture&& other) noexcept {
  if (this != &other) {
    // A non-null reader came from open_picture, which had checked the table, so the table is not
    // null here.
    if (reader_) plugin().table->close(reader_);
    reader_ = std::exchange(other.reader_, nullptr);
    header_ = other.header_;
  }
  return *this;
}

Picture::~Picture() {
  if (reader_) plugin().table->close(reader_);
}

Result<void> Picture::read_uint8(int channels, void* pixels, std::ptrdiff_t pixel_stride) {
  // A moved-from Picture has no reader.
  if (!reader_) return fail(std::string(kPixelsUnreadable));
  std::string error;
  if (plugin().table->read_uint8(reader_, channels, pixels, pixel_stride, &collect, &error))
    return ok();
  return fail(error.empty() ? std::string(kPixelsUnreadable) : std::move(error));
}

Result<Picture> open_picture(std::string_view bytes, const std::string& name, Readers readers) {
  const Plugin& p = plugin();
  if (!p.table) return fail(p.error);
  std::string error;
  VelkImageHeader header{};
  void* reader = p.table->open(bytes.data(), bytes.size(), name.c_str(),
                               readers == Readers::named_only ? 1 : 0, &header, &collect, &error);
  if (!reader) return fail(error.empty() ? std::string(kHeaderUnreadable) : std::move(error));
  return Picture(reader, Header{header.width, header.height, header.channels});
}

}  // namespace velk::image_decoder
