/*
 * Owns a libqrencode QRcode and frees it with QRcode_free.
 */
#pragma once

#include <qrencode.h>

#include <memory>

namespace print {

struct QrCodeDeleter
{
    void operator()(QRcode* code) const { QRcode_free(code); }
};
using QrCodePtr = std::unique_ptr<QRcode, QrCodeDeleter>;

} // namespace print
