#pragma once

namespace quorvel::app {

// Makes screen readers see the window's controls for what they are: the plot as a
// chart, and the port and channel lists under their own names rather than under
// their current entry (which is what Qt names an editable list by on this system).
// Safe to call more than once.
void InstallAccessibility();

} // namespace quorvel::app
