// SPDX-License-Identifier: MIT
#include "platform/NativePressWatch.h"

#include <QCoreApplication>
#include <QGuiApplication>

#include <cstdlib>
#include <cstring>
#include <memory>

#include <xcb/xcb.h>

namespace {

struct FreeReply
{
    // Deleter for unique_ptr: xcb replies are allocated with malloc and must be released with
    // free.
    void operator()(void *reply) const { std::free(reply); }
};

// The X input extension's device press, and where its fields lie.
constexpr quint16 InputButtonPress = 4;
constexpr int InputEventTypeOffset = 8;
constexpr int InputDetailOffset = 16;
constexpr int InputWindowOffset = 24;

} // namespace

NativePressWatch::NativePressWatch(QObject *parent)
    : QObject(parent)
{
    // Without a Qt GUI application on X11 there is no connection, so the filter is never installed
    // and pressed is never emitted.
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t *connection = x11 ? x11->connection() : nullptr;
    if (!connection)
        return;
    // Qt takes the pointer through the X input extension where the server
    // has it: its presses come as that extension's events.
    static const char Name[] = "XInputExtension";
    // Blocks until the server answers. The major opcode is what the extension's generic events
    // carry in their extension field.
    const std::unique_ptr<xcb_query_extension_reply_t, FreeReply> reply(
        xcb_query_extension_reply(connection, xcb_query_extension(connection, sizeof(Name) - 1, Name), nullptr));
    // When the extension is absent, m_inputExtension keeps its default, and generic events are
    // skipped below.
    if (reply && reply->present)
        m_inputExtension = reply->major_opcode;
    QCoreApplication::instance()->installNativeEventFilter(this);
}

NativePressWatch::~NativePressWatch()
{
    if (QCoreApplication::instance())
        QCoreApplication::instance()->removeNativeEventFilter(this);
}

bool NativePressWatch::nativeEventFilter(const QByteArray &eventType, void *message, qintptr *)
{
    // Nothing is watched until m_window is set; events that are not xcb events are left alone.
    if (!m_window || eventType != "xcb_generic_event_t")
        return false;
    const auto *event = static_cast<const xcb_generic_event_t *>(message);
    // Clearing the high bit, which marks events sent by another client, lets those events match as
    // well.
    const int type = event->response_type & ~0x80;
    if (type == XCB_BUTTON_PRESS) {
        const auto *press = reinterpret_cast<const xcb_button_press_event_t *>(event);
        if (press->event == m_window)
            Q_EMIT pressed(press->detail);
    } else if (type == XCB_GE_GENERIC && m_inputExtension) {
        const auto *generic = static_cast<const xcb_ge_generic_event_t *>(message);
        if (generic->extension != m_inputExtension)
            return false;
        const auto *bytes = static_cast<const uchar *>(message);
        quint16 inputType = 0;
        quint32 detail = 0;
        quint32 window = 0;
        // memcpy reads the fields at their byte offsets without assuming any alignment or struct
        // layout.
        std::memcpy(&inputType, bytes + InputEventTypeOffset, sizeof inputType);
        std::memcpy(&detail, bytes + InputDetailOffset, sizeof detail);
        std::memcpy(&window, bytes + InputWindowOffset, sizeof window);
        if (inputType == InputButtonPress && window == m_window)
            Q_EMIT pressed(int(detail));
    }
    // Always false, so Qt still handles every event and the watch only observes.
    return false;
}
