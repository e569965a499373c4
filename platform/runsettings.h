#pragma once

namespace platform {

// The program keeps nothing between runs: whatever Qt would store in the
// user's settings (the file dialogs' history and last folder, say) goes to a
// private folder of this run instead, in $XDG_RUNTIME_DIR or else the
// temporary folder, which is removed with the application object. Called
// once, right after the application object is made.
void KeepSettingsForThisRun();

} // namespace platform
