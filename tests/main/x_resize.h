// Gives a window of another client a new size from outside, as a window
// manager does when the user drags its edge. Kept apart from the tests
// because Xlib's macros clash with everything else. Test thread only.
#pragma once

namespace vorn_test {

// Answers whether the X server took the request.
bool resize_window_from_outside(unsigned long window, unsigned width, unsigned height);

}  // namespace vorn_test
