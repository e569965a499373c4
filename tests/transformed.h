#pragma once

#include "transform.h"

#include <QByteArray>

// `data` as the program writes it when protected with `key`.
inline QByteArray Transformed(QByteArray data, std::uint8_t key) {
    TransformBlock(reinterpret_cast<std::uint8_t*>(data.data()), std::size_t(data.size()), key);
    return data;
}
