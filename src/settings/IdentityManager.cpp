// SPDX-License-Identifier: MIT
#include "settings/IdentityManager.h"

#include "settings/AtomicFile.h"
#include "settings/DamagedFile.h"
#include "settings/UserFile.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QStandardPaths>
#include <QUuid>

// Created on first call; the private constructor only sets the path, so the fields stay empty
// until initialize() or load() runs.
IdentityManager *IdentityManager::instance()
{
    static IdentityManager manager;
    return &manager;
}

// profile.json in the application data folder; the folder is made by save(), not here.
IdentityManager::IdentityManager()
    : m_filePath(QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation))
                     .filePath(QStringLiteral("profile.json")))
{
}

IdentityManager::IdentityManager(const QString &filePath, QObject *parent)
    : QObject(parent)
    , m_filePath(filePath)
{
}

// load() leaving m_userId empty (a missing or unreadable file) is the only case that makes and
// saves a new profile.
void IdentityManager::initialize()
{
    load();
    if (!m_userId.isEmpty())
        return;
    m_userId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    // Example: an id starting "3f2a" gives the name "User_3F2A" and the initials "US", since that
    // name has no space.
    m_userName = defaultUserName(m_userId);
    m_initials = computeInitials(m_userName);
    save();
}

// On failure the fields keep their earlier values; load() never empties them.
void IdentityManager::load()
{
    const UserFile::Contents file = UserFile::read(m_filePath);
    if (file.status == UserFile::Status::Missing)
        return;
    if (file.status == UserFile::Status::Damaged) {
        setDamagedFileAside(file.error);
        return;
    }
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(file.bytes, &error);
    if (error.error != QJsonParseError::NoError) {
        setDamagedFileAside(error.errorString());
        return;
    }
    // A top-level array yields an empty object, so it fails the id check and is reported as not a
    // JSON object.
    const QJsonObject profile = document.object();
    const QString userId = profile.value(QStringLiteral("userId")).toString();
    // Without an id a new profile is made and written over this one.
    if (userId.isEmpty()) {
        setDamagedFileAside(document.isObject() ? QStringLiteral("no user id") : QStringLiteral("not a JSON object"));
        return;
    }
    m_userId = userId;
    m_userName = profile.value(QStringLiteral("username")).toString();
    m_initials = profile.value(QStringLiteral("initials")).toString();
    if (m_initials.isEmpty())
        m_initials = computeInitials(m_userName);
}

void IdentityManager::setDamagedFileAside(const QString &why)
{
    // The user's id and name may still be recovered from the kept file.
    const QString aside = DamagedFile::setAside(m_filePath);
    if (aside.isEmpty()) {
        qWarning() << "IdentityManager: profile.json could not be read:" << why << "- nor moved aside:" << m_filePath;
        return;
    }
    qWarning() << "IdentityManager: profile.json could not be read:" << why << "- kept it as" << aside;
}

void IdentityManager::save()
{
    // Makes the folder first, since neither constructor creates it.
    QDir().mkpath(QFileInfo(m_filePath).absolutePath());
    QJsonObject profile;
    profile.insert(QStringLiteral("userId"), m_userId);
    profile.insert(QStringLiteral("username"), m_userName);
    profile.insert(QStringLiteral("initials"), m_initials);
    profile.insert(QStringLiteral("version"), 1);
    // An unwritable profile keeps the in-memory one in force for this run.
    QString error;
    if (!AtomicFile::write(
            m_filePath, QJsonDocument(profile).toJson(QJsonDocument::Indented), &error, AtomicFile::Access::OwnerOnly))
        qWarning() << "IdentityManager: could not write profile.json:" << error;
}

void IdentityManager::setUsername(const QString &name)
{
    // An unchanged name neither writes nor signals; profileChanged is emitted even when save()
    // only warned.
    if (name == m_userName)
        return;
    m_userName = name;
    m_initials = computeInitials(name);
    save();
    Q_EMIT profileChanged();
}

bool IdentityManager::hasChosenName() const
{
    const QString name = m_userName.trimmed();
    // Comparison is exact after trimming: "user_3f2a" differs from "User_3F2A" and counts as
    // chosen; "Anonymous" is the name SettingsManager::username() falls back to.
    return !name.isEmpty() && name != QLatin1String("Anonymous") && name != defaultUserName(m_userId);
}

QString IdentityManager::defaultUserName(const QString &userId)
{
    // An id shorter than four characters is used whole; an empty id gives "User_".
    return QStringLiteral("User_") + userId.left(4).toUpper();
}

QString IdentityManager::computeInitials(const QString &name)
{
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty())
        return QStringLiteral("??");
    // Only spaces separate words, so a tab-joined name is one word. Examples: "Mary Ann Smith"
    // gives "MS" (first and last word), "bob" gives "BO".
    const QStringList parts = trimmed.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (parts.size() < 2)
        return trimmed.left(2).toUpper();
    return (parts.first().left(1) + parts.last().left(1)).toUpper();
}
