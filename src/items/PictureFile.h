// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>

class QFile;

// Reading the bytes of a picture's file: always through the regular-file
// check (RegularFile), and never more of it than asked for, a chunk at a
// time, so that a file far larger than the picture it holds costs no more
// than what was asked. The reads block while the file does not answer: they
// belong on the decoding queue's read threads (DecodeQueue::read), or
// wherever a wait is meant. Reentrant.
class PictureFile
{
public:
    // The first bytes of a file, and its size as the file system tells it
    // (0 when it does not, as for a pipe put in place by setOpener).
    struct Head
    {
        bool opened = false;
        QByteArray bytes;
        qint64 size = 0;
        // The bytes are the whole file.
        bool whole = false;
    };
    static Head readHead(const QString &path, qint64 maxBytes);
    // The first maxBytes of the file (all of it when shorter); nothing when
    // it cannot be opened or read.
    static std::optional<QByteArray> readAtMost(const QString &path, qint64 maxBytes);
    // The whole file; nothing when it is larger than maxBytes, or cannot be
    // opened or read.
    static std::optional<QByteArray> readWhole(const QString &path, qint64 maxBytes);
    // The parts of a Photoshop document its merged picture is read from:
    // its header, its colour data, empty resource and layer sections, and
    // the merged picture's data, at most maxPictureBytes of it (a document
    // of its own, without the layers that make most of a large one).
    // Nothing when it is no such document or cannot be read.
    static std::optional<QByteArray> readPsdPicture(const QString &path, qint64 maxPictureBytes);

    // How the files are opened: the regular-file check, or what a test puts
    // in its place (a file that stops answering); an empty function brings
    // the check back. Set while no read runs.
    using Opener = std::function<bool(QFile &file, const QString &path)>;
    static void setOpener(Opener opener);
    static bool open(QFile &file, const QString &path);
};
