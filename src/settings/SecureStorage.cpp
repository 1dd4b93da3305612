// SPDX-License-Identifier: MIT
#include "settings/SecureStorage.h"

#include <QCoreApplication>
#include <QDebug>
#include <QEventLoop>
#include <QPointer>

#include <utility>

#include <qt6keychain/keychain.h>
#include <sodium.h>

namespace {

const QString Service = QStringLiteral("Vesk");

// Runs a prepared job to its end. The job lives on the caller's stack, so its
// own deletion after completion must stay off; onFinished runs exactly once.
template <typename Job, typename OnFinished> void runJob(Job &job, const QString &key, OnFinished onFinished)
{
    job.setAutoDelete(false);
    // A plain-text file in place of the credential store is never acceptable
    // for these secrets.
    job.setInsecureFallback(false);
    job.setKey(key);

    QEventLoop loop;
    bool done = false;
    QObject::connect(
        &job, &QKeychain::Job::finished, &loop,
        [&](QKeychain::Job *) {
            onFinished();
            done = true;
            loop.quit();
        },
        Qt::DirectConnection);
    job.start();
    // Completion is reported from the event loop, but a backend that reports
    // from inside start() must not leave the loop waiting forever.
    if (!done)
        loop.exec(QEventLoop::AllEvents);
}

} // namespace

bool SecureStorage::storeKey(const QString &key, const QByteArray &data)
{
    bool result = false;
    QKeychain::WritePasswordJob job(Service);
    job.setBinaryData(data);
    runJob(job, key, [&] {
        if (job.error() != QKeychain::NoError) {
            qWarning() << "SecureStorage: Failed to store key:" << job.errorString();
            return;
        }
        result = true;
    });
    return result;
}

SecureStorage::Lookup SecureStorage::lookupKey(const QString &key)
{
    Lookup result;
    QKeychain::ReadPasswordJob job(Service);
    runJob(job, key, [&] {
        if (job.error() == QKeychain::NoError) {
            result.state = KeyState::Found;
            result.data = job.binaryData();
        } else if (job.error() == QKeychain::EntryNotFound) {
            result.state = KeyState::Missing;
        } else {
            qWarning() << "SecureStorage: Failed to retrieve key:" << job.errorString();
        }
    });
    return result;
}

bool SecureStorage::retrieveKey(const QString &key, QByteArray &data)
{
    Lookup found = lookupKey(key);
    if (found.state != KeyState::Found)
        return false;
    data = std::move(found.data);
    return true;
}

bool SecureStorage::deleteKey(const QString &key)
{
    bool result = false;
    QKeychain::DeletePasswordJob job(Service);
    runJob(job, key, [&] {
        if (job.error() == QKeychain::NoError || job.error() == QKeychain::EntryNotFound) {
            result = true;
            return;
        }
        qWarning() << "SecureStorage: Failed to delete key:" << job.errorString();
    });
    return result;
}

void SecureStorage::lookupKeyLater(
    const QString &key, QObject *context, std::function<void(KeyState state, const QByteArray &data)> done)
{
    // A read job is never deleted while the store works on it (the
    // credential library would write its answer into a job that is gone):
    // it lives until it has finished, or with the application.
    auto *job = new QKeychain::ReadPasswordJob(Service, QCoreApplication::instance());
    job->setAutoDelete(false);
    job->setInsecureFallback(false);
    job->setKey(key);
    const QPointer<QObject> receiver(context);
    QObject::connect(job, &QKeychain::Job::finished, job, [job, receiver, done = std::move(done)](QKeychain::Job *) {
        KeyState state = KeyState::Unreachable;
        QByteArray data;
        if (job->error() == QKeychain::NoError) {
            state = KeyState::Found;
            data = job->binaryData();
        } else if (job->error() == QKeychain::EntryNotFound) {
            state = KeyState::Missing;
        } else {
            qWarning() << "SecureStorage: Failed to retrieve key:" << job->errorString();
        }
        if (receiver)
            done(state, data);
        // data shares its bytes with the job's copy: wiped in place, both are.
        if (!data.isEmpty())
            sodium_memzero(const_cast<char *>(data.constData()), size_t(data.size()));
        job->deleteLater();
    });
    job->start();
}
