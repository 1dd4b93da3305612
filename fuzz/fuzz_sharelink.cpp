// SPDX-License-Identifier: MIT
// Feeds arbitrary bytes to the share link reader twice: as the text a user
// pastes, and as the JSON payload of a "vesk://share/" link (so that the
// JSON reading is reached without the fuzzer having to find valid base64).
// Every input must end in a status, without a sanitizer report, a leak or a
// crash; a link read as valid, encoded again from what it holds, must read
// as the same valid link.
#include "FuzzSupport.h"
#include "network/ShareLink.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

// The reader's clock: the seeds' links are dated around this time.
constexpr qint64 Now = 1800000000;

using FuzzSupport::fail;

void check(const QString &link)
{
    const ShareLink::Decoded decoded = ShareLink::decode(link, Now);
    if (decoded.status != ShareLink::Status::Valid)
        return;
    const ShareLink::Content &content = decoded.content;
    if (content.port == 0 || content.address.isEmpty())
        fail("a valid link without an address and port");
    const QString again
        = ShareLink::encode(content.fileId, content.deviceId, content.address, content.port, content.timestamp);
    const ShareLink::Decoded reread = ShareLink::decode(again, Now);
    if (reread.status != ShareLink::Status::Valid || reread.content.fileId != content.fileId
        || reread.content.deviceId != content.deviceId || reread.content.address != content.address
        || reread.content.port != content.port || reread.content.timestamp != content.timestamp)
        fail("a valid link that does not read back the same");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    qInstallMessageHandler(FuzzSupport::quiet);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    check(QString::fromUtf8(bytes));
    check(ShareLink::prefix()
        + QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)));
    return 0;
}
