#pragma once

namespace mirn::testing {

// Moves the display's pointer to desktop point (x, y) and clicks the first button there through
// the X server (XTEST), so input shapes and stacking decide who gets the click.
void clickOnDisplay(int x, int y);

// Gives the keyboard focus to the toplevel `window` (a GtkWindow) and `widget` in it, then
// presses and releases the key `keysym` (an X keysym), with the key `modifier` (a keysym such as
// Shift_L; none when 0) held, through the X server (XTEST), as a keyboard would.
void pressKeyOnDisplay(void* window, void* widget, unsigned long keysym,
                       unsigned long modifier = 0);

// Waits until the X server has handled every request sent so far (a round trip) and the events
// it produced for this program have been dispatched.
void settleDisplay();

} // namespace mirn::testing
