#pragma once
// The interface between the picture decoder (base/image_decoder) and the
// shared object that holds the image library. The decoding library and the
// some two hundred and sixty libraries it needs are loaded only when the
// first picture is decoded, not at every start of the program: they cost
// about 0.4 s to load and bind. The object is built beside the program and
// embedded in it, so the program stays one file (see image_decoder.cpp).
//
// Plain C types only: the two sides meet through one exported function.

#include <cstddef>
#include <cstdint>

extern "C" {

// Width, height and channel count of a picture's first subimage.
struct VelkImageHeader {
  int width;
  int height;
  int channels;
};

// Receives an error text (not zero-terminated; may be empty).
typedef void (*VelkImageErrorSink)(void* context, const char* text, std::size_t length);

struct VelkImagePluginTable {
  std::uint32_t version;
  // Opens `size` bytes at `bytes`, which must outlive the reader, as a
  // picture named `name` (zero-terminated; its extension picks the reader).
  // With `only_named` non-zero no other reader is tried. Fills `header` and
  // returns the reader, or null after telling `sink` why.
  void* (*open)(const char* bytes, std::size_t size, const char* name, int only_named,
                VelkImageHeader* header, VelkImageErrorSink sink, void* context);
  // Reads the first subimage's first `channels` channels as 8-bit values,
  // pixels `pixel_stride` bytes apart (0: packed). Returns non-zero on
  // success, else zero after telling `sink` why.
  int (*read_uint8)(void* reader, int channels, void* pixels, std::ptrdiff_t pixel_stride,
                    VelkImageErrorSink sink, void* context);
  // Closes and frees a reader `open` returned.
  void (*close)(void* reader);
};

// The one symbol the object exports, and the layout version both sides
// agree on.
typedef const VelkImagePluginTable* (*VelkImagePluginEntry)();
}

namespace velk::image_plugin {
inline constexpr const char* kEntrySymbol = "velk_image_plugin_table";
inline constexpr std::uint32_t kVersion = 1;
}  // namespace velk::image_plugin
