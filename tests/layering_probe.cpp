// Compiled only by the layering test, which expects it to fail: code without
// windows must not even see a header of the window code, ours or Qt's.
#include PROBE_HEADER
