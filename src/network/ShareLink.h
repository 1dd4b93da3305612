// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

// The share link that invites a peer to a board: "vesk://share/" followed by
// the URL-safe base64 (no padding) of the compact JSON text
//   {"fid":"<project file id>","ip":"<host address>","pid":"<host device id>",
//    "port":<TCP port>,"ts":<creation time, seconds since the epoch>}
// (keys in this order). A link is valid for 24 hours after "ts".
//
// Decoding checks what a hostile or mangled link could carry: the prefix
// (exact case, white space around the link ignored), a JSON object, a UUID
// file id, a device id of the "VESK-XXXX-XXXX-XXXX" form, a port from 1 to
// 65535 and a time stamp neither older than 24 hours nor ahead of the clock
// by more than the allowed clock skew. The address is handed back as text:
// whether it is an address is the caller's check.
class ShareLink
{
public:
    static constexpr qint64 LifetimeSeconds = 86400;
    // How far a link's time may lie ahead of this clock: the clocks of two
    // machines rarely agree to the second.
    static constexpr qint64 AllowedClockSkewSeconds = 300;

    enum class Status {
        Valid,
        BadPrefix, // does not start with "vesk://share/"
        Malformed, // not a link this program makes
        Expired, // older than 24 hours
        NotYetValid, // dated further ahead than the allowed clock skew
    };

    struct Content
    {
        QString fileId;
        QString deviceId;
        QString address;
        quint16 port = 0;
        qint64 timestamp = 0;
    };

    struct Decoded
    {
        Status status = Status::Malformed;
        Content content;
    };

    static QString prefix() { return QStringLiteral("vesk://share/"); }

    static QString encode(
        const QString &fileId, const QString &deviceId, const QString &address, quint16 port, qint64 nowSeconds);
    static Decoded decode(const QString &link, qint64 nowSeconds);

private:
    ShareLink() = delete;
};
