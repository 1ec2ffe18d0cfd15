#pragma once
// The two images compiled into the executable: the window icon (256 x 256
// RGBA8 PNG, decoded with Qt) and the studio logo, embedded as the pixels the
// sidebar shows (made from the artwork at build time). A broken image is a
// broken build: the loaders end the program with their message. GUI thread
// (or any thread before the window exists).

#include <QByteArray>
#include <QIcon>

#include "base/result.hpp"
#include "shell/app_state.hpp"
#include "views/studio.hpp"

namespace velk::desktop {

// Decodes PNG bytes into straight RGBA8 under the decoder's 512 MiB limit;
// `failure` when they do not decode.
Result<views::RgbaImage> decode_png_rgba(const QByteArray& png, std::string_view failure);

// The icon from PNG bytes: decoded and checked (kIconMustDecode, kIconDimensions).
Result<views::RgbaImage> window_icon_from(const QByteArray& png);
// The logo pair from the artwork's PNG bytes, as the build makes it (kLogoMustDecode).
Result<shell::StudioLogo> studio_logo_from(const QByteArray& png);

// The embedded icon; ends the program with its message when it is broken.
views::RgbaImage load_window_icon();
// The icon as the window takes it.
QIcon window_qicon(const views::RgbaImage& icon);
// The embedded logo, tinted; ends the program when broken.
shell::StudioLogo build_studio_logo();

// Prints "Error: " and the text to standard error and exits with status 1.
[[noreturn]] void fatal_exit(std::string_view text);

}  // namespace velk::desktop
