#pragma once
// Decoding pictures held in memory: open to read the header, check it, then
// read the pixels as 8-bit values. The image library behind it is loaded on
// the first open of the process (about 0.4 s, once), not at start-up; every
// later open reuses it. Thread-safe: each Picture belongs to one thread.

#include <cstddef>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace velk::image_decoder {

// Size and channel count of a picture's first subimage, as its header says.
struct Header {
  int width = 0;
  int height = 0;
  int channels = 0;
};

// Which readers may try the bytes.
enum class Readers {
  named_only,  // only the reader the name's extension picks
  any,         // that one first, then any reader that recognises the bytes
};

// An opened picture whose pixels have not been read.
class Picture {
 public:
  Picture(Picture&& other) noexcept;
  Picture& operator=(Picture&& other) noexcept;
  Picture(const Picture&) = delete;
  Picture& operator=(const Picture&) = delete;
  ~Picture();

  const Header& header() const { return header_; }
  // Reads the first subimage's first `channels` channels (at most the
  // header's) as 8-bit values into `pixels`, each pixel `pixel_stride`
  // bytes after the one before it (0: packed, `channels` bytes). The buffer
  // holds width × height pixels at that stride.
  Result<void> read_uint8(int channels, void* pixels, std::ptrdiff_t pixel_stride = 0);

 private:
  friend Result<Picture> open_picture(std::string_view, const std::string&, Readers);
  Picture(void* reader, Header header) : reader_(reader), header_(header) {}
  void* reader_ = nullptr;
  Header header_;
};

// Opens `bytes` as the picture named `name` (its extension picks the
// reader) and reads its header. `bytes` must outlive the Picture. The error
// is the library's own text, or says the decoder could not be loaded.
Result<Picture> open_picture(std::string_view bytes, const std::string& name, Readers readers);

}  // namespace velk::image_decoder
