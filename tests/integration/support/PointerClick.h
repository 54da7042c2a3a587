#pragma once

namespace mirn::testing {

// Moves the display's pointer to desktop point (x, y) and clicks the first button there through
// the X server (XTEST), so input shapes and stacking decide who gets the click.
void clickOnDisplay(int x, int y);

// Waits until the X server has handled every request sent so far (a round trip) and the events
// it produced for this program have been dispatched.
void settleDisplay();

} // namespace mirn::testing
