#pragma once
// The two images compiled into the executable, decoded with Qt: the window
// icon (256 x 256 RGBA8) and the studio logo's source artwork. A decoding
// failure is a broken build: the loaders end the program with their message.
// GUI thread (or any thread before the window exists).

#include <QByteArray>
#include <QIcon>
#include <functional>

#include "base/result.hpp"
#include "shell/app_state.hpp"
#include "views/studio.hpp"

namespace velk::desktop {

// Decodes PNG bytes into straight RGBA8 under the decoder's 512 MiB limit;
// `failure` when they do not decode.
Result<views::RgbaImage> decode_png_rgba(const QByteArray& png, std::string_view failure);

// The icon from PNG bytes: decoded and checked (kIconMustDecode, kIconDimensions).
Result<views::RgbaImage> window_icon_from(const QByteArray& png);
// The logo pair from PNG bytes (kLogoMustDecode).
Result<shell::StudioLogo> studio_logo_from(const QByteArray& png);

// The embedded icon; ends the program with its message when it is broken.
views::RgbaImage load_window_icon();
// The icon as the window takes it.
QIcon window_qicon(const views::RgbaImage& icon);
// The embedded logo, cropped, resampled and tinted; ends the program when broken.
shell::StudioLogo build_studio_logo();

// Starts build_studio_logo on a thread of its own and returns what waits
// for its result (the same pair on every call), so the logo is made while Qt
// and the fonts start. The thread ends when the logo is made.
std::function<shell::StudioLogo()> studio_logo_in_background();

// Prints "Error: " and the text to standard error and exits with status 1.
[[noreturn]] void fatal_exit(std::string_view text);

}  // namespace velk::desktop
