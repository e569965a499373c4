#pragma once

#include <QString>

namespace platform {

enum class MessageIcon { Information, Stop };

// A box with a text, a caption, one icon and a single OK button. It is
// application-modal: every other window is disabled while it is up, and the
// window that was active before is active again afterwards.
void MessageBox(const QString& text, const QString& caption, MessageIcon icon);

} // namespace platform
