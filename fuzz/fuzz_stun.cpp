// SPDX-License-Identifier: MIT
// Feeds arbitrary bytes to the STUN client as a server's answer to a Binding
// Request. The request's transaction id is the one the answer carries (bytes
// 8-19), so that a matching answer is read through; the same answer to
// another request must be refused. Every input must end in no address or in
// a usable IPv4 or IPv6 address and port, without a sanitizer report, a leak
// or a crash.
#include "FuzzSupport.h"
#include "network/STUNClient.h"

#include <QByteArray>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

using FuzzSupport::fail;

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    qInstallMessageHandler(FuzzSupport::quiet);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray response(reinterpret_cast<const char *>(data), qsizetype(size));
    QByteArray transactionId = response.mid(8, STUNClient::TransactionIdSize);
    transactionId.append(STUNClient::TransactionIdSize - transactionId.size(), '\0');

    const std::optional<STUNClient::MappedAddress> mapped = STUNClient::parseResponse(response, transactionId);
    if (mapped) {
        if (response.size() < STUNClient::HeaderSize)
            fail("an address out of a response shorter than its header");
        const QAbstractSocket::NetworkLayerProtocol family = mapped->address.protocol();
        if (family != QAbstractSocket::IPv4Protocol && family != QAbstractSocket::IPv6Protocol)
            fail("an address of no family");
    }

    // The answer to another request is never taken.
    QByteArray otherId = transactionId;
    otherId[0] = char(otherId.at(0) ^ 0x5a);
    if (STUNClient::parseResponse(response, otherId))
        fail("an answer taken for another transaction");
    return 0;
}
