// SPDX-License-Identifier: MIT
#include "settings/SettingsManager.h"

#include "platform/Logging.h"
#include "settings/AtomicFile.h"
#include "settings/DamagedFile.h"
#include "settings/UserFile.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QStandardPaths>

namespace {

// addRecentFile keeps at most this many paths, dropping the oldest.
constexpr int MaxRecentFiles = 10;
// Shared default of the link, gizmo and pulse colours.
const char *const DefaultBlue = "#4285F4";

} // namespace

// The first call also reads settings.json, through the constructor.
SettingsManager *SettingsManager::instance()
{
    // Function-local static: created on first use, destroyed at process exit.
    static SettingsManager manager;
    return &manager;
}

// The folder is made up front so that later saves have somewhere to write; load() runs here, so
// values come from the file from the first access.
SettingsManager::SettingsManager()
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    QDir().mkpath(folder);
    m_filePath = QDir(folder).filePath(QStringLiteral("settings.json"));
    load();
}

// Loads the given file at once; its folder is not created.
SettingsManager::SettingsManager(const QString &filePath, QObject *parent)
    : QObject(parent)
    , m_filePath(filePath)
{
    load();
}

// On any failure m_settings keeps what it held, which at start-up is empty, so every getter
// returns its default. A readable object replaces the settings whole, with no check of the keys or
// their types.
void SettingsManager::load()
{
    const UserFile::Contents file = UserFile::read(m_filePath);
    if (file.status == UserFile::Status::Missing) {
        qCDebug(lcVesk) << "No settings.json found, using defaults.";
        return;
    }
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
    // Valid JSON that is an array or a plain value holds no settings.
    if (!document.isObject()) {
        setDamagedFileAside(QStringLiteral("not a JSON object"));
        return;
    }
    m_settings = document.object();
}

void SettingsManager::setDamagedFileAside(const QString &why)
{
    // The next change rewrites the file: keep what could not be read, so the
    // user's themes, colours, recent files and trust lists can be recovered.
    // The settings in memory stay as they were (the defaults at start-up).
    const QString aside = DamagedFile::setAside(m_filePath);
    if (aside.isEmpty()) {
        qWarning() << "SettingsManager: settings.json could not be read:" << why << "- nor moved aside:" << m_filePath;
        return;
    }
    qWarning() << "SettingsManager: settings.json could not be read:" << why << "- kept it as" << aside;
}

// m_unsaved records whether the last write failed; addTrust uses it to retry a write for an entry
// that is already in memory.
bool SettingsManager::save()
{
    QString error;
    // Recent paths and the trust list are the user's business.
    m_unsaved = !AtomicFile::write(
        m_filePath, QJsonDocument(m_settings).toJson(QJsonDocument::Indented), &error, AtomicFile::Access::OwnerOnly);
    if (m_unsaved)
        qWarning() << "Could not open settings.json for writing." << error;
    return !m_unsaved;
}

QVariant SettingsManager::value(const QString &key, const QVariant &defaultValue) const
{
    // A present key returns its stored value, even a null one; the default is used only for an
    // absent key.
    const auto it = m_settings.constFind(key);
    if (it == m_settings.constEnd())
        return defaultValue;
    return it->toVariant();
}

// Equal values are skipped without a write or a signal. Any other change rewrites the whole file
// and emits settingsChanged, whether or not the write succeeded.
void SettingsManager::setValue(const QString &key, const QVariant &value)
{
    const auto it = m_settings.constFind(key);
    if (it != m_settings.constEnd() && it->toVariant() == value)
        return;
    m_settings.insert(key, QJsonValue::fromVariant(value));
    save();
    Q_EMIT settingsChanged();
}

QString SettingsManager::username() const
{
    // An absent name reads as "Anonymous", which IdentityManager::hasChosenName treats as no
    // chosen name.
    return value(QStringLiteral("username"), QStringLiteral("Anonymous")).toString();
}

void SettingsManager::setUsername(const QString &name) { setValue(QStringLiteral("username"), name); }

bool SettingsManager::linkPaletteOpacity() const { return value(QStringLiteral("linkPaletteOpacity"), true).toBool(); }

void SettingsManager::setLinkPaletteOpacity(bool enabled) { setValue(QStringLiteral("linkPaletteOpacity"), enabled); }

int SettingsManager::maxPaletteColors() const { return value(QStringLiteral("maxPaletteColors"), 24).toInt(); }

void SettingsManager::setMaxPaletteColors(int count)
{
    // Clamped on write: 0 is stored as 1 and 100 as 62; a hand-edited value in the file is
    // returned unclamped.
    setValue(QStringLiteral("maxPaletteColors"), qBound(1, count, 62));
}

// Defaults apply only while the key is absent: dark mode and local discovery start on,
// glassmorphism off.
bool SettingsManager::darkMode() const { return value(QStringLiteral("darkMode"), true).toBool(); }

void SettingsManager::setDarkMode(bool enabled) { setValue(QStringLiteral("darkMode"), enabled); }

bool SettingsManager::glassmorphism() const { return value(QStringLiteral("glassmorphism"), false).toBool(); }

void SettingsManager::setGlassmorphism(bool enabled) { setValue(QStringLiteral("glassmorphism"), enabled); }

bool SettingsManager::localDiscovery() const { return value(QStringLiteral("localDiscovery"), true).toBool(); }

void SettingsManager::setLocalDiscovery(bool enabled) { setValue(QStringLiteral("localDiscovery"), enabled); }

QColor SettingsManager::colorValue(const QString &key, const QString &defaultText) const
{
    // An unparsable stored text gives an invalid colour; the default is not substituted.
    return QColor::fromString(value(key, defaultText).toString());
}

void SettingsManager::setColorValue(const QString &key, const QColor &color)
{
    // Stored as #AARRGGBB text, so the default blue, once set, is written as "#ff4285f4"; the
    // getters parse either form.
    setValue(key, color.name(QColor::HexArgb));
}

QColor SettingsManager::linkColor() const
{
    return colorValue(QStringLiteral("linkColor"), QLatin1String(DefaultBlue));
}
void SettingsManager::setLinkColor(const QColor &color) { setColorValue(QStringLiteral("linkColor"), color); }
QColor SettingsManager::gizmoColor() const
{
    return colorValue(QStringLiteral("gizmoColor"), QLatin1String(DefaultBlue));
}
void SettingsManager::setGizmoColor(const QColor &color) { setColorValue(QStringLiteral("gizmoColor"), color); }
QColor SettingsManager::pulseColor() const
{
    return colorValue(QStringLiteral("pulseColor"), QLatin1String(DefaultBlue));
}
void SettingsManager::setPulseColor(const QColor &color) { setColorValue(QStringLiteral("pulseColor"), color); }
QColor SettingsManager::unlinkColor() const
{
    return colorValue(QStringLiteral("unlinkColor"), QStringLiteral("#FF5252"));
}
void SettingsManager::setUnlinkColor(const QColor &color) { setColorValue(QStringLiteral("unlinkColor"), color); }
QColor SettingsManager::groupBgColor() const
{
    return colorValue(QStringLiteral("groupBgColor"), QStringLiteral("#2A000000"));
}
void SettingsManager::setGroupBgColor(const QColor &color) { setColorValue(QStringLiteral("groupBgColor"), color); }

bool SettingsManager::addTrust(const QString &fileId, const QString &peerId)
{
    // Trust lists live under "trust" as an object mapping each file id to an array of peer ids;
    // the copies are edited and written back.
    QJsonObject trust = m_settings.value(QStringLiteral("trust")).toObject();
    QJsonArray peers = trust.value(fileId).toArray();
    for (const QJsonValue &peer : std::as_const(peers)) {
        // Known already; in the file too, unless a save has failed since.
        if (peer.toString() == peerId)
            return !m_unsaved || save();
    }
    // A new peer is saved, then trustListChanged is emitted even if the save failed; the result
    // tells the caller whether the file has it.
    peers.append(peerId);
    trust.insert(fileId, peers);
    m_settings.insert(QStringLiteral("trust"), trust);
    const bool saved = save();
    Q_EMIT trustListChanged(fileId);
    return saved;
}

void SettingsManager::removeTrust(const QString &fileId, const QString &peerId)
{
    // Nothing is written or signalled when the file id has no list or the peer is not on it.
    QJsonObject trust = m_settings.value(QStringLiteral("trust")).toObject();
    if (!trust.contains(fileId))
        return;
    const QJsonArray peers = trust.value(fileId).toArray();
    QJsonArray kept;
    for (const QJsonValue &peer : peers) {
        // Every copy of the peer is dropped; a list left empty stays under its file id.
        if (peer.toString() != peerId)
            kept.append(peer);
    }
    if (kept.size() == peers.size())
        return;
    trust.insert(fileId, kept);
    m_settings.insert(QStringLiteral("trust"), trust);
    save();
    Q_EMIT trustListChanged(fileId);
}

bool SettingsManager::isTrusted(const QString &fileId, const QString &peerId) const
{
    // Builds the whole list on each call.
    return trustedPeers(fileId).contains(peerId);
}

QStringList SettingsManager::trustedPeers(const QString &fileId) const
{
    QStringList result;
    const QJsonArray peers = m_settings.value(QStringLiteral("trust")).toObject().value(fileId).toArray();
    // An entry that is not a string reads as an empty string.
    for (const QJsonValue &peer : peers)
        result.append(peer.toString());
    return result;
}

void SettingsManager::addRecentFile(const QString &path)
{
    if (path.isEmpty())
        return;
    // Absolute, so that an entry opens the same project whatever the
    // working folder of a later run.
    const QString absolute = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    // Moves an existing entry to the front rather than adding it twice: with [a, b, c], adding b
    // gives [b, a, c]; an 11th new path pushes out the last.
    QStringList paths = recentFiles();
    paths.removeAll(absolute);
    paths.prepend(absolute);
    while (paths.size() > MaxRecentFiles)
        paths.removeLast();
    m_settings.insert(QStringLiteral("recentFiles"), QJsonArray::fromStringList(paths));
    save();
    Q_EMIT recentFilesChanged();
}

void SettingsManager::removeRecentFile(const QString &path)
{
    if (path.isEmpty())
        return;
    // Stored as addRecentFile stores it.
    QStringList paths = recentFiles();
    // Nothing is saved or signalled when the path is not in the list.
    if (paths.removeAll(QDir::cleanPath(QFileInfo(path).absoluteFilePath())) == 0)
        return;
    m_settings.insert(QStringLiteral("recentFiles"), QJsonArray::fromStringList(paths));
    save();
    Q_EMIT recentFilesChanged();
}

QStringList SettingsManager::recentFiles() const
{
    // Newest first, in the order addRecentFile left them.
    QStringList result;
    const QJsonArray paths = m_settings.value(QStringLiteral("recentFiles")).toArray();
    for (const QJsonValue &path : paths)
        result.append(path.toString());
    return result;
}

void SettingsManager::clearRecentFiles()
{
    // Saves and signals even when the list was already empty.
    m_settings.remove(QStringLiteral("recentFiles"));
    save();
    Q_EMIT recentFilesChanged();
}
