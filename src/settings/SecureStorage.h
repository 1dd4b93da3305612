// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <functional>

// Small secrets (the device's private key) in the operating system's
// credential store, under the service "Vesk". Each call runs one credential
// job to completion in a local event loop and returns a plain result, so
// timers, input and network events are processed while it waits: callers on
// the GUI thread must tolerate that re-entry. Values never go to a file or a
// log: when no credential store is usable the calls fail.
class SecureStorage : public QObject
{
    Q_OBJECT

public:
    // What a read found. Missing means the store answered and holds no such
    // entry; Unreachable means it gave no answer (no usable credential
    // store, access refused, any other error), so the entry may still exist.
    enum class KeyState { Found, Missing, Unreachable };

    struct Lookup
    {
        KeyState state = KeyState::Unreachable;
        QByteArray data; // the entry's bytes when found, else empty
    };

    // Reads the entry and says which of the three it is. Callers that would
    // replace a missing entry must not take an unanswered read for a missing
    // one. A missing entry gives no message; any other failure a warning.
    static Lookup lookupKey(const QString &key);

    // True when the entry was written.
    static bool storeKey(const QString &key, const QByteArray &data);

    // True when the entry was read into data; on false data is untouched. A
    // missing entry fails without a message.
    static bool retrieveKey(const QString &key, QByteArray &data);

    // True when the entry was removed or did not exist.
    static bool deleteKey(const QString &key);

    // Reads the entry without waiting for the store: done runs later on the
    // calling thread, once the store has answered (never from inside this
    // call), with what lookupKey would give; nothing runs when context is
    // destroyed first (the read itself still runs to its end). The bytes handed to done are wiped when it returns:
    // done copies what it keeps.
    static void lookupKeyLater(
        const QString &key, QObject *context, std::function<void(KeyState state, const QByteArray &data)> done);

private:
    SecureStorage() = delete;
};
