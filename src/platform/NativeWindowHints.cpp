// SPDX-License-Identifier: MIT
#include "platform/NativeWindowHints.h"

#include <QGuiApplication>
#include <QWindow>

#include <cstdlib>
#include <cstring>
#include <memory>

#include <xcb/xcb.h>

namespace {

// Null when there is no application object or the platform is not X11. Every function below then
// answers false or Unknown without sending anything, which is how they change nothing off X11.
xcb_connection_t *x11Connection()
{
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

// Checks handle() rather than calling winId(), because winId() would create a native window that
// does not exist yet. These calls then never make one as a side effect.
bool hasNativeWindow(const QWindow *window) { return window && window->handle(); }

// xcb replies are malloc'd buffers that the caller must free. This deleter lets unique_ptr release
// them on every early return.
struct FreeReply
{
    void operator()(void *reply) const { std::free(reply); }
};

// The root window of the first screen listed in the connection setup.
xcb_window_t rootWindow(xcb_connection_t *connection)
{
    return xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
}

// The window that the window manager names as its own (_NET_SUPPORTING_WM_CHECK).
xcb_window_t windowManagerWindow(xcb_connection_t *connection)
{
    static const char Name[] = "_NET_SUPPORTING_WM_CHECK";
    // only_if_exists is 1, so a missing atom is not created. The server answers XCB_ATOM_NONE, and
    // no window manager window is reported.
    const std::unique_ptr<xcb_intern_atom_reply_t, FreeReply> atom(
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 1, sizeof(Name) - 1, Name), nullptr));
    if (!atom || atom->atom == XCB_ATOM_NONE)
        return XCB_WINDOW_NONE;
    // Asks for a single 32-bit item (long_length 1) of type WINDOW on the root window.
    const std::unique_ptr<xcb_get_property_reply_t, FreeReply> value(xcb_get_property_reply(connection,
        xcb_get_property(connection, 0, rootWindow(connection), atom->atom, XCB_ATOM_WINDOW, 0, 1), nullptr));
    // Fewer than 4 bytes of value cannot hold a window id.
    if (!value || value->type != XCB_ATOM_WINDOW || xcb_get_property_value_length(value.get()) < 4)
        return XCB_WINDOW_NONE;
    xcb_window_t window = XCB_WINDOW_NONE;
    // Copies rather than casts, so no alignment of the reply's value is assumed.
    std::memcpy(&window, xcb_get_property_value(value.get()), sizeof window);
    return window;
}

} // namespace

bool NativeWindowHints::setTransientParent(QWindow *dialog, QWindow *parent)
{
    // A window cannot own itself. In every refused case Qt is not told either.
    if (!hasNativeWindow(dialog) || !hasNativeWindow(parent) || dialog == parent)
        return false;
    // Qt's own bookkeeping first: which window the dialog keeps from input.
    dialog->setTransientParent(parent);
    // Past this point Qt already knows the parent, so a false here still leaves Qt's transient
    // parent changed.
    xcb_connection_t *connection = x11Connection();
    if (!connection)
        return false;
    const auto owner = static_cast<xcb_window_t>(parent->winId());
    // Replaces the whole property with one 32-bit item: the owner's present native window id.
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, static_cast<xcb_window_t>(dialog->winId()),
        XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 32, 1, &owner);
    // Sends the request now instead of waiting for Qt's next flush.
    xcb_flush(connection);
    return true;
}

bool NativeWindowHints::takeKeys(QWindow *window)
{
    xcb_connection_t *connection = x11Connection();
    if (!connection || !hasNativeWindow(window))
        return false;
    const auto native = static_cast<xcb_window_t>(window->winId());
    // The event mask is per client and XCB_CW_EVENT_MASK replaces it whole. The present mask is
    // therefore read first and the key bits are OR-ed in, keeping every event Qt already selects.
    const std::unique_ptr<xcb_get_window_attributes_reply_t, FreeReply> attributes(
        xcb_get_window_attributes_reply(connection, xcb_get_window_attributes(connection, native), nullptr));
    if (!attributes)
        return false;
    const uint32_t mask = attributes->your_event_mask | XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE;
    xcb_change_window_attributes(connection, native, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(connection);
    return true;
}

bool NativeWindowHints::activateFromTaskbar(QWindow *window)
{
    xcb_connection_t *connection = x11Connection();
    if (!connection || !hasNativeWindow(window))
        return false;
    static const char Name[] = "_NET_ACTIVE_WINDOW";
    // only_if_exists is 0, so the atom is made if the server does not know it yet.
    const std::unique_ptr<xcb_intern_atom_reply_t, FreeReply> atom(
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, sizeof(Name) - 1, Name), nullptr));
    if (!atom || atom->atom == XCB_ATOM_NONE)
        return false;
    xcb_client_message_event_t message {};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = static_cast<xcb_window_t>(window->winId());
    message.type = atom->atom;
    message.data.data32[0] = 2; // the source: a pager
    message.data.data32[1] = XCB_CURRENT_TIME;
    message.data.data32[2] = XCB_WINDOW_NONE;
    // A client message to the window manager goes to the root window with substructure redirect
    // and notify, with propagate off.
    xcb_send_event(connection, 0, rootWindow(connection),
        XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
        reinterpret_cast<const char *>(&message));
    xcb_flush(connection);
    return true;
}

NativeWindowHints::KeyboardHolder NativeWindowHints::keyboardHolder(QWindow *window)
{
    xcb_connection_t *connection = x11Connection();
    if (!connection)
        return KeyboardHolder::Unknown;
    const std::unique_ptr<xcb_get_input_focus_reply_t, FreeReply> focus(
        xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    if (!focus)
        return KeyboardHolder::Unknown;
    const xcb_window_t holder = focus->focus;
    // The checks run in order and stop at the first match. The window manager's window, which
    // costs two more round trips, is asked for only when the focus is none of the others.
    if (holder == XCB_WINDOW_NONE || holder == XCB_INPUT_FOCUS_POINTER_ROOT || holder == rootWindow(connection)
        || holder == windowManagerWindow(connection))
        return KeyboardHolder::Nobody;
    // Only the window's own native window counts. Focus on any other window, a child of it
    // included, is Another.
    if (hasNativeWindow(window) && holder == static_cast<xcb_window_t>(window->winId()))
        return KeyboardHolder::Window;
    return KeyboardHolder::Another;
}

bool NativeWindowHints::focusNow(QWindow *window)
{
    xcb_connection_t *connection = x11Connection();
    if (!connection || !hasNativeWindow(window))
        return false;
    // With revert_to PARENT, the focus moves to the window's parent if the window stops being
    // viewable.
    xcb_set_input_focus(
        connection, XCB_INPUT_FOCUS_PARENT, static_cast<xcb_window_t>(window->winId()), XCB_CURRENT_TIME);
    xcb_flush(connection);
    return true;
}
