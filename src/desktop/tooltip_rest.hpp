#pragma once
// Tooltips that appear after their own rest time. Qt shows every tooltip after
// the style's wake-up delay; a tooltip node names its own (the Library card's
// 650 ms), so its widget swallows Qt's tooltip event and shows the text once
// the pointer has rested over it that long.

#include <QString>

class QWidget;

namespace velk::desktop {

// Where a rest tooltip appears: beside the pointer, where Qt puts it, or
// right below the widget's left edge, moved as little as needed to stay
// inside the widget's window.
enum class TooltipPlace { Pointer, BelowWidget };

// Gives `w` the tooltip `text`, shown after the pointer rests `delay_ms` over
// it (restarted by every move, cancelled by leaving or pressing) at `place`.
// A delay of 0 or less keeps Qt's own timing and place; an empty text shows
// nothing. Calling it again replaces text, delay and place.
void set_rest_tooltip(QWidget* w, const QString& text, int delay_ms,
                      TooltipPlace place = TooltipPlace::Pointer);

// The tooltip window on screen now, or null.
QWidget* shown_tooltip();

}  // namespace velk::desktop
