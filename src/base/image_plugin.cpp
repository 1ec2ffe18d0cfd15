// The shared object that holds the image library (see image_plugin.hpp).
// Built on its own, linked with the image library only, and embedded in the
// program; nothing else of the program is linked into it.

#include "base/image_plugin.hpp"

#include <OpenImageIO/filesystem.h>
#include <OpenImageIO/imageio.h>

#include <memory>
#include <string>
#include <string_view>

namespace {

struct Reader {
  // The proxy outlives the input that reads through it.
  OIIO::Filesystem::IOMemReader proxy;
  std::unique_ptr<OIIO::ImageInput> input;

  Reader(const char* bytes, std::size_t size) : proxy(bytes, size) {}
};

void tell(VelkImageErrorSink sink, void* context, const std::string& text) {
  if (sink) sink(context, text.data(), text.size());
}

void* open_picture(const char* bytes, std::size_t size, const char* name, int only_named,
                   VelkImageHeader* header, VelkImageErrorSink sink, void* context) {
  try {
    auto reader = std::make_unique<Reader>(bytes, size);
    if (only_named) {
      // The reader of the name's extension only, asked for by the bare
      // format name: given the bytes (or a file name), the library would
      // probe them and try every other reader.
      const std::string_view whole(name);
      const std::size_t dot = whole.rfind('.');
      reader->input = OIIO::ImageInput::create(
          std::string(dot == std::string_view::npos ? whole : whole.substr(dot + 1)));
    } else {
      // The extension's reader if it recognises the bytes, else any that does.
      reader->input = OIIO::ImageInput::create(name, false, nullptr, &reader->proxy);
    }
    if (!reader->input) {
      tell(sink, context, OIIO::geterror());
      return nullptr;
    }
    // Choosing the reader may have probed the bytes through the proxy.
    reader->proxy.seek(0);
    OIIO::ImageSpec found;
    if (!reader->input->set_ioproxy(&reader->proxy) || !reader->input->open(name, found)) {
      tell(sink, context, reader->input->geterror());
      return nullptr;
    }
    header->width = found.width;
    header->height = found.height;
    header->channels = found.nchannels;
    return reader.release();
  } catch (const std::exception& e) {
    tell(sink, context, e.what());
    return nullptr;
  } catch (...) {
    tell(sink, context, "the picture reader stopped unexpectedly");
    return nullptr;
  }
}

int read_uint8(void* opened, int channels, void* pixels, std::ptrdiff_t pixel_stride,
               VelkImageErrorSink sink, void* context) {
  auto* reader = static_cast<Reader*>(opened);
  try {
    const OIIO::stride_t xstride = pixel_stride > 0 ? pixel_stride : OIIO::AutoStride;
    if (reader->input->read_image(0, 0, 0, channels, OIIO::TypeDesc::UINT8, pixels, xstride))
      return 1;
    tell(sink, context, reader->input->geterror());
  } catch (const std::exception& e) {
    tell(sink, context, e.what());
  } catch (...) {
    tell(sink, context, "the picture reader stopped unexpectedly");
  }
  return 0;
}

void close_picture(void* opened) { delete static_cast<Reader*>(opened); }

constexpr VelkImagePluginTable kTable = {velk::image_plugin::kVersion, &open_picture, &read_uint8,
                                         &close_picture};

}  // namespace

extern "C" __attribute__((visibility("default"))) const VelkImagePluginTable*
velk_image_plugin_table() {
  return &kTable;
}
