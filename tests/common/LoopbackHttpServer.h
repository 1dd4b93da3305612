// SPDX-License-Identifier: MIT
#pragma once

// A small HTTP/1.1 server on 127.0.0.1 (port chosen by the system) for tests
// of code that fetches from the web. Every connection carries one request and
// is closed after the answer. Answers are set per path; unknown paths get 404.

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPair>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

#include <functional>
#include <memory>
#include <utility>

class LoopbackHttpServer
{
public:
    struct Response
    {
        int status = 200;
        QByteArray reason = "OK";
        QList<QPair<QByteArray, QByteArray>> headers;
        QByteArray body;
        // Answer only after this long (to keep fetches running side by side).
        int delayMs = 0;
        // Answer only once releaseHeld() is called, however long that takes.
        bool held = false;
        // No Content-Length: the body ends when the connection closes.
        bool omitLength = false;
        // Announce this Content-Length instead of the body's, send the body
        // and keep the connection open (the client has to give up by itself).
        qint64 claimedLength = -1;
    };

    struct Request
    {
        QByteArray method;
        QByteArray path;
        QHash<QByteArray, QByteArray> headers; // names in lower case
    };

    LoopbackHttpServer()
        : m_server(std::make_unique<QTcpServer>())
    {
        // The socket is the context, so this handler goes away with the server. The loop drains
        // every pending connection, because one signal may stand for several.
        QObject::connect(m_server.get(), &QTcpServer::newConnection, m_server.get(), [this]() {
            while (QTcpSocket *socket = m_server->nextPendingConnection())
                serve(socket);
        });
    }

    // Port 0 lets the system pick a free port. url() gives a usable address only after this has
    // returned true.
    bool listen() { return m_server->listen(QHostAddress::LocalHost, 0); }

    QUrl url(const QString &path) const
    {
        return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_server->serverPort()).arg(path));
    }

    // The key is matched against the request line's path exactly, query included. Routing the same
    // path again replaces the earlier answer.
    void route(const QByteArray &path, const Response &response) { m_routes.insert(path, response); }

    // Sends the answers held so far.
    void releaseHeld()
    {
        // The list is emptied before any answer goes out, so a second call sends nothing twice.
        // Answers whose socket has gone are skipped by their own guard.
        const QList<std::function<void()>> held = std::exchange(m_held, {});
        for (const std::function<void()> &send : held)
            send();
    }

    static Response ok(const QByteArray &contentType, const QByteArray &body)
    {
        Response response;
        if (!contentType.isEmpty())
            response.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray(contentType)));
        response.body = body;
        return response;
    }

    static Response redirect(const QByteArray &location, int status = 302)
    {
        Response response;
        response.status = status;
        // The reason stays "Found" whatever status is passed, so 301 goes out as "301 Found".
        response.reason = "Found";
        response.headers.append(qMakePair(QByteArray("Location"), QByteArray(location)));
        return response;
    }

    static Response page(const QByteArray &html) { return ok("text/html; charset=utf-8", html); }

    const QList<Request> &requests() const { return m_requests; }
    QList<QByteArray> requestedPaths() const
    {
        QList<QByteArray> paths;
        for (const Request &request : m_requests)
            paths.append(request.path);
        return paths;
    }

private:
    void serve(QTcpSocket *socket)
    {
        // Each connection has its own buffer, shared with the handler so it lives as long as the
        // handler does.
        auto buffer = std::make_shared<QByteArray>();
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer]() {
            buffer->append(socket->readAll());
            const int end = int(buffer->indexOf("\r\n\r\n"));
            // The head is complete at the first blank line; any body is never read. The "answered"
            // property keeps later data on the same connection from causing a second answer.
            if (end < 0 || socket->property("answered").toBool())
                return;
            socket->setProperty("answered", true);
            answer(socket, parse(buffer->left(end)));
        });
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }

    static Request parse(const QByteArray &head)
    {
        Request request;
        const QList<QByteArray> lines = head.split('\n');
        // A first line of "GET /x HTTP/1.1" gives method "GET" and path "/x". Splitting on '\n'
        // and trimming also removes the '\r'.
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        request.method = first.value(0);
        request.path = first.value(1);
        for (int i = 1; i < lines.size(); ++i) {
            const int colon = int(lines.at(i).indexOf(':'));
            // Lines with no colon, or one in the first place, are skipped. A repeated header name
            // keeps its last value.
            if (colon > 0)
                request.headers.insert(
                    lines.at(i).left(colon).trimmed().toLower(), lines.at(i).mid(colon + 1).trimmed());
        }
        return request;
    }

    void answer(QTcpSocket *socket, const Request &request)
    {
        // Every request is recorded in the order it arrives, the ones answered 404 included.
        m_requests.append(request);
        Response response;
        const auto found = m_routes.constFind(request.path);
        if (found != m_routes.cend()) {
            response = found.value();
        } else {
            response.status = 404;
            response.reason = "Not Found";
            response.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("text/plain")));
            response.body = "not found";
        }
        // A held or delayed answer may run after the disconnect has deleted the socket; the guard
        // then finds it null and sends nothing.
        QPointer<QTcpSocket> guarded(socket);
        auto send = [guarded, response]() {
            if (!guarded)
                return;
            QByteArray out = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + response.reason + "\r\n";
            for (const auto &header : response.headers)
                out += header.first + ": " + header.second + "\r\n";
            // A claimed length wins over omitLength. Without either, the body's real size is sent.
            if (response.claimedLength >= 0)
                out += "Content-Length: " + QByteArray::number(response.claimedLength) + "\r\n";
            else if (!response.omitLength)
                out += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
            out += "Connection: close\r\n\r\n";
            out += response.body;
            guarded->write(out);
            // With a claimed length the connection stays open, so the client sees the body fall
            // short and must give up by itself.
            if (response.claimedLength < 0)
                guarded->disconnectFromHost();
        };
        if (response.held)
            m_held.append(send);
        else if (response.delayMs > 0)
            QTimer::singleShot(response.delayMs, socket, send);
        else
            send();
    }

    std::unique_ptr<QTcpServer> m_server;
    QHash<QByteArray, Response> m_routes;
    // Answers waiting for releaseHeld(), in the order their requests arrived.
    QList<std::function<void()>> m_held;
    QList<Request> m_requests;
};
