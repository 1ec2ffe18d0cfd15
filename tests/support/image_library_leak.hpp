#pragma once
// Included once by a test program that decodes cut-short PNG files: the
// image library's PNG reader leaves one error text behind when libpng jumps
// out of such a file (the library's leak, not the decoder's). The slow
// unwinder sees through the library's frames to name it.

extern "C" const char* __lsan_default_suppressions() {
  return "leak:OpenImageIO_v2_4::ImageInput::geterror";
}
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }
