#include "errorline.h"

QByteArray ErrorLine(const QByteArray& message) {
    return "vortane: " + message + '\n';
}
