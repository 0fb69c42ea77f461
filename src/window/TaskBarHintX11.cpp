#include "window/TaskBarHint.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <QGuiApplication>
#include <QWidget>

#include <xcb/xcb.h>

namespace pelmatic {

namespace {

xcb_atom_t internAtom(xcb_connection_t* connection, const char* name) {
    const auto cookie = xcb_intern_atom(connection, 0, std::uint16_t(std::strlen(name)), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    if (!reply) return XCB_ATOM_NONE;
    const xcb_atom_t atom = reply->atom;
    std::free(reply);
    return atom;
}

// The atoms already in the window's _NET_WM_STATE, so that adding one keeps the others.
std::vector<xcb_atom_t> currentStates(xcb_connection_t* connection, xcb_window_t window,
                                      xcb_atom_t netWmState) {
    std::vector<xcb_atom_t> states;
    const auto cookie = xcb_get_property(connection, 0, window, netWmState, XCB_ATOM_ATOM, 0, 1024);
    xcb_get_property_reply_t* reply = xcb_get_property_reply(connection, cookie, nullptr);
    if (!reply) return states;
    if (reply->type == XCB_ATOM_ATOM && reply->format == 32) {
        const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply));
        states.assign(atoms, atoms + xcb_get_property_value_length(reply) / 4);
    }
    std::free(reply);
    return states;
}

}  // namespace

// The _NET_WM_STATE_SKIP_TASKBAR state, which Qt sets only for tool and utility windows. It
// must be on the native window before the window is mapped, hence just before it is shown.
// Under another platform plugin (Wayland, offscreen) there is no X11 connection and nothing
// happens.
void requestSkipTaskBar(QWidget* window) {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->connection()) return;
    xcb_connection_t* connection = x11->connection();

    const xcb_atom_t netWmState = internAtom(connection, "_NET_WM_STATE");
    const xcb_atom_t skipTaskBar = internAtom(connection, "_NET_WM_STATE_SKIP_TASKBAR");
    if (netWmState == XCB_ATOM_NONE || skipTaskBar == XCB_ATOM_NONE) return;

    // Creates the native window if it does not exist yet; it is not mapped before show().
    const auto id = static_cast<xcb_window_t>(window->winId());
    std::vector<xcb_atom_t> states = currentStates(connection, id, netWmState);
    for (xcb_atom_t state : states)
        if (state == skipTaskBar) return;
    states.push_back(skipTaskBar);
    // Qt merges its own states into what it finds here when it maps the window.
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, netWmState, XCB_ATOM_ATOM, 32,
                        std::uint32_t(states.size()), states.data());
    xcb_flush(connection);
}

}  // namespace pelmatic
