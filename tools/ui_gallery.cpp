// ui_gallery: the desktop's look of record. Without arguments it shows every
// element kind and style status in a window; "--screens OUT_DIR [AREA]"
// renders the gallery and the window's scenes as PNG files.

#include "ui_gallery/ui_gallery.hpp"

int main(int argc, char** argv) { return velk::desktop::run_ui_gallery(argc, argv); }
