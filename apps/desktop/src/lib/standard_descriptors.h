#pragma once
// A program started with standard input, output or error closed
// (`quillset-desktop 2>&-`) would hand the lowest free descriptors to the
// first files it opens: the daily log file would become descriptor 2 and get
// every line twice, a socket could receive log lines. The process entry fills
// any closed one of 0, 1 and 2 with /dev/null before it opens anything.

namespace quillset_desktop {

// Opens /dev/null on each of descriptors 0-2 that is closed; the open ones
// are left alone. Should /dev/null be missing, the gaps stay.
void make_standard_descriptors_safe() noexcept;

}  // namespace quillset_desktop
